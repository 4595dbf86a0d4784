/*
 * Builds a tree of panes from a tagged resource stream and links listeners to the controls in it.
 * Each record's class id picks a creator from the session's registry, and the new object finds its
 * surroundings in the session's default view, commander and attachable, which the reader moves as
 * it enters and leaves nested groups. Those defaults are shared by the whole process, so every
 * path out, exceptions included, puts the view and commander back.
 */
#include "platform/powerplant/UReanimator.h"

#include "platform/carbon/Failures.h"
#include "platform/carbon/Resources.h"
#include "platform/powerplant/LCommander.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LStream.h"
#include "platform/powerplant/LView.h"

using pp::detail::Current;

// A later registration under the same id replaces the earlier one.
void URegistrar::RegisterClass(ClassIDT id, pp::detail::ClassCreator creator) { Current().creators[id] = creator; }
bool URegistrar::IsRegistered(ClassIDT id) { return Current().creators.count(id) != 0; }

namespace {

// Takes the bytes from the highest down: 0x70757368 gives 'push'.
std::string ClassText(ClassIDT id) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(id >> (24 - 8 * i));
  return "'" + s + "'";
}

// Lists a control before the controls inside it; a pane that is both control and view is added and
// also searched.
void CollectControls(LView* view, std::vector<LControl*>& out) {
  for (LPane* p : view->GetSubPanes()) {
    if (auto* c = dynamic_cast<LControl*>(p)) out.push_back(c);
    if (auto* v = dynamic_cast<LView*>(p)) CollectControls(v, out);
  }
}

}  // namespace

LPane* UReanimator::ReadObjects(ResType type, ResIDT id) {
  Handle h = GetResource(type, id);
  if (!h) return nullptr;
  LDataStream s(h);
  auto& session = Current();
  LView* savedView = session.defaultView;
  LCommander* savedCommander = session.defaultCommander;
  // Both stacks grow at each 'begs', even if the object before it is no view or commander, so each
  // 'ends' restores the matching pair.
  std::vector<LView*> views;       // the enclosing views of 'begs'
  std::vector<LCommander*> commanders;
  LPane* root = nullptr;
  LPane* last = nullptr;
  std::vector<LPane*> created;
  std::string where = ClassText(type) + " " + std::to_string(id);
  try {
    while (!s.AtEnd()) {
      UInt32 tag = 0;
      s >> tag;
      if (tag == FourCC("end.")) break;
      if (tag == FourCC("begs")) {
        views.push_back(session.defaultView);
        commanders.push_back(session.defaultCommander);
        // After a skipped record last is null and both casts fail, so its subobjects go into the
        // view that encloses it.
        if (auto* v = dynamic_cast<LView*>(last)) session.defaultView = v;
        if (auto* c = dynamic_cast<LCommander*>(last)) session.defaultCommander = c;
        continue;
      }
      if (tag == FourCC("ends")) {
        if (views.empty()) {
          carbon::ReportFailure(where + ": 'ends' without 'begs'");
          break;
        }
        session.defaultView = views.back();
        session.defaultCommander = commanders.back();
        views.pop_back();
        commanders.pop_back();
        continue;
      }
      if (tag != FourCC("objd")) {
        carbon::ReportFailure(where + ": unknown tag " + ClassText(tag));
        break;
      }
      SInt32 length = 0;
      ClassIDT cls = 0;
      s >> length >> cls;
      // The length counts the class id, already read here, hence the 4: a length of 20 leaves 16
      // bytes of fields.
      SInt32 end = s.GetMarker() + length - 4;
      if (length < 4 || end > s.GetLength()) {
        carbon::ReportFailure(where + ": record of " + ClassText(cls) + " runs past the resource");
        break;
      }
      auto it = session.creators.find(cls);
      if (it == session.creators.end()) {
        carbon::ReportFailure(where + ": no class registered under " + ClassText(cls));
        s.SetMarker(end);
        last = nullptr;
        continue;
      }
      LPane* obj = it->second(&s);
      if (s.GetMarker() != end)
        carbon::ReportFailure(where + ": " + ClassText(cls) + " read " + std::to_string(s.GetMarker() - (end - length + 4)) +
                              " bytes of its " + std::to_string(length - 4));
      // Goes on at the record's end however much the class read, so the next tag is read from the
      // right place.
      s.SetMarker(end);
      // An attachment comes back as null, so last and the default attachable stay with its host,
      // ready for a further attachment.
      if (obj) {
        created.push_back(obj);
        if (!root) root = obj;
        last = obj;
        LAttachable::SetDefaultAttachable(obj);
      }
    }
  } catch (...) {
    session.defaultView = savedView;
    session.defaultCommander = savedCommander;
    delete root;
    throw;
  }
  session.defaultView = savedView;
  session.defaultCommander = savedCommander;
  // Runs once the whole tree exists, so an object can look up others here that its constructor
  // could not. Objects read before a malformed record stopped the loop are finished and returned
  // too.
  for (LPane* p : created) p->FinishCreate();
  return root;
}

LPane* UReanimator::CreateViewImpl(ResIDT id, LView* super, LCommander* commander) {
  auto& session = Current();
  LView* savedView = session.defaultView;
  LCommander* savedCommander = session.defaultCommander;
  // The root has no enclosing 'begs', so these defaults are what place it inside super and under
  // commander.
  session.defaultView = super;
  session.defaultCommander = commander;
  LPane* root = nullptr;
  try {
    root = ReadObjects(FourCC("PPob"), id);
  } catch (...) {
    session.defaultView = savedView;
    session.defaultCommander = savedCommander;
    throw;
  }
  session.defaultView = savedView;
  session.defaultCommander = savedCommander;
  return root;
}

void UReanimator::LinkListenerToControls(LListener* listener, LView* view, ResIDT ridlID) {
  if (!listener || !view) return;
  if (ridlID == 0) {
    std::vector<LControl*> controls;
    CollectControls(view, controls);
    for (LControl* c : controls)
      if (c->GetValueMessage() != 0) c->AddListener(listener);
    return;
  }
  Handle h = GetResource(FourCC("RidL"), ridlID);
  if (!h) return;
  LDataStream s(h);
  UInt16 count = 0;
  // A 16-bit count comes first, then that many pane ids; an id that finds no broadcaster is passed
  // over.
  s >> count;
  for (UInt16 i = 0; i < count; ++i) {
    PaneIDT pid = 0;
    s >> pid;
    if (auto* b = dynamic_cast<LBroadcaster*>(view->FindPaneByID(pid))) b->AddListener(listener);
  }
}
