/*
 * Builds 'PPob' resources: an Obj gathers the field bytes of one object, and its children make a
 * tree. Nothing in the bytes names a field, so order and width are the format, and the builders
 * must match what the stream constructors read, as in LWindow, LDialogBox and LView. Write turns
 * the tree into tagged records, and AddPPob closes them with an end tag and puts them in a
 * resource fork. AddRidL stores a list of pane ids in the same big-endian form.
 */
#include "platform/powerplant/PPob.h"

#include <algorithm>

#include "platform/powerplant/LStream.h"

namespace pp {

Obj& Obj::U8(UInt8 v) {
  mData.push_back(v);
  return *this;
}
Obj& Obj::S16(SInt16 v) {
  // Goes through the unsigned type so that the shift works on plain bits: -1 becomes 0xFFFF and
  // gives two 0xFF bytes.
  auto u = static_cast<UInt16>(v);
  mData.push_back(static_cast<UInt8>(u >> 8));
  mData.push_back(static_cast<UInt8>(u));
  return *this;
}
Obj& Obj::S32(SInt32 v) { return U32(static_cast<UInt32>(v)); }
Obj& Obj::U32(UInt32 v) {
  // Shifts by 24, 16, 8 and 0, so 0x01020304 goes out as 01, 02, 03, 04.
  for (int s = 24; s >= 0; s -= 8) mData.push_back(static_cast<UInt8>(v >> s));
  return *this;
}
Obj& Obj::PStr(const std::string& text) {
  // The length has one byte. Without the cut, 300 characters would be counted as 44 and a reader
  // would take the rest for the next fields.
  std::size_t n = std::min<std::size_t>(text.size(), 255);
  mData.push_back(static_cast<UInt8>(n));
  mData.insert(mData.end(), text.begin(), text.begin() + static_cast<long>(n));
  return *this;
}
Obj& Obj::RectField(const Rect& r) { return S16(r.top).S16(r.left).S16(r.bottom).S16(r.right); }
// The casts change the type and keep the bits: a component of 0xFFFF is still written as FF, FF.
Obj& Obj::Color(const RGBColor& c) {
  return S16(static_cast<SInt16>(c.red)).S16(static_cast<SInt16>(c.green)).S16(static_cast<SInt16>(c.blue));
}
Obj& Obj::Bytes(const std::vector<UInt8>& bytes) {
  mData.insert(mData.end(), bytes.begin(), bytes.end());
  return *this;
}
Obj& Obj::Pane(const PaneFields& f) {
  S32(f.id).S16(f.width).S16(f.height).Bool(f.visible).Bool(f.enabled);
  Bool(f.bindings.left).Bool(f.bindings.top).Bool(f.bindings.right).Bool(f.bindings.bottom);
  return S32(f.left).S32(f.top).S32(f.userCon).S32(-1);
}
// The same order as LView's stream constructor, where the overhang is a single byte.
Obj& Obj::View(const SViewInfo& v) {
  return S32(v.imageSize.width).S32(v.imageSize.height).S32(v.scrollPos.h).S32(v.scrollPos.v).S32(v.scrollUnit.h)
      .S32(v.scrollUnit.v).U8(static_cast<UInt8>(v.reconcileOverhang));
}
Obj& Obj::Control(MessageT message, SInt32 value, SInt32 min, SInt32 max) { return S32(message).S32(value).S32(min).S32(max); }
Obj& Obj::Add(Obj child) {
  mChildren.push_back(std::move(child));
  return *this;
}
Obj& Obj::Add(std::vector<Obj> children) {
  for (auto& c : children) mChildren.push_back(std::move(c));
  return *this;
}

void Obj::Write(std::vector<UInt8>& out) const {
  LDataStream s;
  // The length covers the four-byte class code and the fields, but neither the tag nor itself: 10
  // bytes of fields give 14.
  s << FourCC("objd") << static_cast<SInt32>(mData.size() + 4) << mClass;
  out.insert(out.end(), s.Data().begin(), s.Data().end());
  out.insert(out.end(), mData.begin(), mData.end());
  // An object without children gets no "begs" and "ends" pair. Otherwise the children follow their
  // parent's record between the two tags, each with its own subtree.
  if (mChildren.empty()) return;
  LDataStream b;
  b << FourCC("begs");
  out.insert(out.end(), b.Data().begin(), b.Data().end());
  for (const Obj& c : mChildren) c.Write(out);
  LDataStream e;
  e << FourCC("ends");
  out.insert(out.end(), e.Data().begin(), e.Data().end());
}

// The chained calls give a reference to a temporary; the move hands its data to the result instead
// of copying it. The builders below do the same.
Obj PaneObj(ClassIDT cls, const PaneFields& f) { return std::move(Obj(cls).Pane(f)); }

Obj ViewObj(const PaneFields& f, const SViewInfo& v, ClassIDT cls) {
  SViewInfo info = v;
  // A zero width stands for no image size and takes both sides from the frame, even if a height
  // was given: a 200 by 100 frame gives a 200 by 100 image.
  if (!info.imageSize.width) info.imageSize = SDimension32{f.width, f.height};
  return std::move(Obj(cls).Pane(f).View(info));
}

Obj WindowObj(const Rect& bounds, const std::string& title, UInt32 attributes, ClassIDT cls, SInt32 userCon) {
  Obj o(cls);
  // The four 16-bit numbers are the least width and height, 100 each, and the greatest, 2000 each;
  // LWindow reads them into mMinMaxSize.
  o.RectField(bounds).PStr(title).U32(attributes).S16(100).S16(100).S16(2000).S16(2000).S32(userCon);
  return o;
}

Obj DialogObj(const Rect& bounds, const std::string& title, UInt32 attributes, PaneIDT defaultButton,
              PaneIDT cancelButton, ClassIDT cls) {
  Obj o = WindowObj(bounds, title, attributes, cls);
  // Must directly follow the window's fields, where LDialogBox goes on reading.
  o.S32(defaultButton).S32(cancelButton);
  return o;
}

Obj PushButtonObj(const PaneFields& f, MessageT message, const std::string& title, bool isDefault) {
  return std::move(Obj(FourCC("push")).Pane(f).Control(message, 0, 0, 0).PStr(title).S16(0).Bool(isDefault));
}

Obj CheckBoxObj(const PaneFields& f, MessageT message, const std::string& title, SInt32 value) {
  // The range is 0 to 1, off and on, as for the radio button below.
  return std::move(Obj(FourCC("chbx")).Pane(f).Control(message, value, 0, 1).PStr(title).S16(0));
}

Obj RadioButtonObj(const PaneFields& f, MessageT message, const std::string& title, SInt32 value) {
  return std::move(Obj(FourCC("rdbt")).Pane(f).Control(message, value, 0, 1).PStr(title).S16(0));
}

Obj RadioGroupObj(const PaneFields& f, PaneIDT initiallyOn) {
  // The empty view info gives an image as large as the frame; the id of the button comes after the
  // view's fields.
  return std::move(ViewObj(f, {}, FourCC("rgpv")).S32(initiallyOn));
}

Obj PopupButtonObj(const PaneFields& f, MessageT message, const std::string& title, ResIDT menuID, SInt32 value) {
  return std::move(Obj(FourCC("popb")).Pane(f).Control(message, value, 1, 1).PStr(title).S16(0).S16(menuID));
}

Obj BevelButtonObj(const PaneFields& f, MessageT message, const std::string& title, UInt8 behavior, SInt16 iconID,
                   ResIDT menuID, ClassIDT cls) {
  // A flag goes before the icon id: icon 128 is written as 1, 128, and no icon as 0, 0.
  return std::move(Obj(cls).Pane(f).Control(message, 0, 0, 1).PStr(title).S16(0).U8(behavior)
                       .S16(iconID ? 1 : 0).S16(iconID).S16(menuID));
}

Obj ImageWellObj(const PaneFields& f, MessageT message, SInt16 iconID, SInt32 min, SInt32 max, ClassIDT cls) {
  // The frame's size is written again after the control's fields, this time as 32-bit numbers.
  return std::move(Obj(cls).Pane(f).Control(message, 0, min, max).S32(f.width).S32(f.height).S32(0).S32(0).U8(0)
                       .S16(1).S16(iconID));
}

Obj IconControlObj(const PaneFields& f, MessageT message, SInt16 iconID, ClassIDT cls) {
  return std::move(Obj(cls).Pane(f).Control(message, 0, 0, 0).S16(iconID).S16(0));
}

Obj StaticTextObj(const PaneFields& f, const std::string& text, SInt16 textTraits, ClassIDT cls) {
  return std::move(Obj(cls).Pane(f).PStr(text).S16(textTraits));
}

Obj EditTextObj(const PaneFields& f, const std::string& text, SInt16 maxChars, UInt8 keyFilter, bool password,
                ClassIDT cls) {
  // The first 0 sits where StaticTextObj puts its text traits, so the two records agree up to that
  // point.
  return std::move(Obj(cls).Pane(f).PStr(text).S16(0).S16(maxChars).U8(keyFilter).Bool(password));
}

Obj PictureObj(const PaneFields& f, SInt16 pictureID) { return std::move(ViewObj(f, {}, FourCC("pict")).S16(pictureID)); }

Obj SliderObj(const PaneFields& f, MessageT message, SInt32 value, SInt32 min, SInt32 max) {
  return std::move(Obj(FourCC("sldr")).Pane(f).Control(message, value, min, max));
}

Obj TableObj(const PaneFields& f, SInt16 rowHeight, SInt16 columns, MessageT selectionMessage, ClassIDT cls) {
  // The row height, column count and message come after a full set of view fields.
  return std::move(ViewObj(f, {}, cls).S16(rowHeight).S16(columns).S32(selectionMessage));
}

Obj AttachmentObj(ClassIDT cls, MessageT message, bool executeHost) {
  // An attachment has no pane fields: its record starts with the message.
  return std::move(Obj(cls).S32(message).Bool(executeHost).Bool(true));
}

void AddPPob(carbon::ResourceFork& fork, ResIDT id, const Obj& root) {
  std::vector<UInt8> data;
  root.Write(data);
  // The end tag follows the root's whole tree and is counted in no record's length.
  LDataStream end;
  end << FourCC("end.");
  data.insert(data.end(), end.Data().begin(), end.Data().end());
  fork.Add(FourCC("PPob"), id, std::move(data));
}

void AddRidL(carbon::ResourceFork& fork, ResIDT id, const std::vector<PaneIDT>& panes) {
  LDataStream s;
  // The count has 16 bits, so a list must stay within 65535 ids. Three ids take 2 + 3 * 4 = 14
  // bytes.
  s << static_cast<UInt16>(panes.size());
  for (PaneIDT p : panes) s << p;
  fork.Add(FourCC("RidL"), id, s.Data());
}

}  // namespace pp
