/*
 * Edits the list of blocked numbers and passes it to storage and to the controllers. LoadTempPrefs
 * fills a working list, a new view copies it into its table, and FinishPrefsView rebuilds it from
 * the table when the view is left. SyncTempPrefs then saves and sends it if the table was changed,
 * and empties it either way. The list and the bundle flags live outside the view because the view
 * is already deleted when the dialog syncs.
 */
#include "mac/tessarine/prefsdialog/CBlacklistingPrefs.h"

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/controls/CNumberTable.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"
#include "platform/world/World.h"

namespace tessarine {

namespace cb = capibundle;

namespace {
struct TBlacklistState {
  std::vector<TBlacklistItem> list;
  Boolean isdnAvailable = false;    // sZelvanourBundleAvailable
  Boolean routerAvailable = false;  // sFennowagonBundleAvailable
};
// The state belongs to the running process; without one, the machine itself holds it.
TBlacklistState& State() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<TBlacklistState>("CBlacklistingPrefs");
  return emu::ThisMachine().Local<TBlacklistState>("CBlacklistingPrefs");
}

void SendToBundle(cb::EBundleType type, const std::vector<TBlacklistItem>& numbers) {
  UInt16 controllers = 0;
  if (cb::GetNumberOfControllers(type, &controllers) != noErr) return;
  std::vector<ConstStringPtr> texts;
  for (const TBlacklistItem& n : numbers) texts.push_back(n.data());
  for (UInt16 c = 1; c <= controllers; ++c)
    cb::SetBlacklistNumbers(type, c, static_cast<UInt16>(texts.size()), texts.data());  // a failure stops no other
}
}  // namespace

std::vector<TBlacklistItem>& CBlacklistingPrefs::BlacklistArray() { return State().list; }

void CBlacklistingPrefs::LoadTempPrefs() {
  // Afresh at every opening: a cancelled dialog leaves nothing behind.
  State().list = CPreferences::LoadBlacklistingPrefs();
}

std::vector<TBlacklistItem> CBlacklistingPrefs::NumbersThatFit(const std::vector<TBlacklistItem>& list) {
  std::vector<TBlacklistItem> out;
  std::size_t used = 0;
  for (const TBlacklistItem& n : list) {
    // Each number takes its digits and one more byte. Six numbers of 42 digits need 6 * 43 = 258
    // and just fit; a seventh ends the loop. Stopping, not skipping, keeps the result an unbroken
    // start of the list.
    if (used + n[0] + 1u > kBlacklistRoom) break;
    used += n[0] + 1u;
    out.push_back(n);
  }
  return out;
}

void CBlacklistingPrefs::SyncTempPrefs() {
  TBlacklistState& s = State();
  if (CNumberTable::TableIsDirty()) {
    CPreferences::SaveBlacklistingPrefs(s.list);
    CNumberTable::TableIsDirty() = false;
    // The whole list has been saved above; only what is sent to the controllers is shortened to
    // one request.
    std::vector<TBlacklistItem> numbers = NumbersThatFit(s.list);
    if (s.isdnAvailable) SendToBundle(cb::kISDNBundle, numbers);
    if (s.routerAvailable) SendToBundle(cb::kRouterBundle, numbers);
  }
  s.list.clear();
}

void CBlacklistingPrefs::FinishCreateSelf() {
  UReanimator::LinkListenerToControls(this, this, 30500);
  mTable = dynamic_cast<CNumberTable*>(FindPaneByID(kPaneNumberTable));
  if (!mTable) return;
  mTable->AddListener(this);
  TableIndexT rows = 0, cols = 0;
  mTable->GetTableSize(rows, cols);
  if (cols == 0) mTable->InsertCols(1, 0);
  for (const TBlacklistItem& n : State().list) mTable->AppendNumber(n);
  LCommander::SwitchTarget(mTable);
}

void CBlacklistingPrefs::InitPrefsView(TTessarData* data) {
  CPrefsView::InitPrefsView(data);
  // Null data counts as no bundle, and then nothing is sent. These flags are set only when the
  // view is shown, which is enough since the table can be edited only there.
  State().isdnAvailable = data && data->isdnLoaded;
  State().routerAvailable = data && data->routerLoaded;
}

void CBlacklistingPrefs::ListenToMessage(MessageT message, void* param) {
  switch (message) {
    case msg_NumberSelectionChanged: {
      STableCell cell;
      bool selected = mTable && mTable->GetNextSelectedCell(cell);
      if (LPane* remove = FindPaneByID(kPaneRemoveNumber)) remove->SetEnabled(selected);
      break;
    }
    case kPaneAddNumber: NewNumber(); break;
    case kPaneRemoveNumber: DeleteNumber(); break;
    default: break;
  }
}

void CBlacklistingPrefs::NewNumber() {
  if (!mTable) return;
  mTable->NewNumber();
  mTable->Refresh();
}

void CBlacklistingPrefs::DeleteNumber() {
  if (!mTable) return;
  STableCell cell;
  while (mTable->GetNextSelectedCell(cell)) {
    mTable->RemoveRows(1, cell.row);
    // Removing a row moves the later ones up, so the search starts again from an empty cell and
    // not from the old position.
    cell = STableCell{};
  }
  mTable->DeleteNumber();
  mTable->Refresh();
  if (LPane* remove = FindPaneByID(kPaneRemoveNumber)) remove->Disable();
}

void CBlacklistingPrefs::FinishPrefsView() {
  if (!mTable) return;
  std::vector<TBlacklistItem>& list = State().list;
  list.clear();
  // Must come before the rows are counted, so that an entry still being edited is part of what is
  // read.
  mTable->AcceptValue();
  TableIndexT rows = 0, cols = 0;
  mTable->GetTableSize(rows, cols);
  for (TableIndexT r = 1; r <= rows; ++r) {
    TNumberCell n = mTable->NumberAt(r);
    // An empty pattern would block every caller; text the edit field cannot
    // type does not go to the drivers either.
    if (n[0] == 0 || !CNumberTable::IsNumberText(n.data() + 1, n[0])) continue;
    list.push_back(n);
  }
}

}  // namespace tessarine
