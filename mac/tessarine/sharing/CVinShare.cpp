/*
 * Runs a settings panel whose values go from the panes into a stored ServerInfo dictionary, and
 * from there, read back, to the ISDN bundle. Search and test share one preemptive task, which asks
 * the bundle about each address and port of a range. Answers come back through a one-record
 * mailbox in TSearch, paced by the panel's slot semaphore during a search; the end semaphore
 * reports that the task is done. Both semaphores belong to the panel and are reused, so StartTask
 * drains them first and one task has to be over before the next starts. Unapplied edits are
 * flagged per process, not per panel.
 */
#include "mac/tessarine/sharing/CVinShare.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefs/PrefsDomains.h"
#include "mac/tessarine/prefs/PrefsValues.h"
#include "mac/tessarine/router/UDPDiscovery.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "mac/tessarine/utils/VersionStrings.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Threads.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/macsys/OpenTransport.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/UReanimator.h"
#include "platform/world/World.h"

namespace tessarine {

namespace cb = capibundle;

// Shared by the panel and its task through shared_ptr, so it lasts until both have let go. It
// holds its own copy of the range, and the panel's later changes to mSearchBlock or mTestBlock do
// not reach a running task.
struct CVinShare::TSearch {
  cb::serverInfo block{};   // the range and the walk's position
  cb::serverInfo result{};  // the mailbox: the task writes, then sets resultReady
  // Set by StopTask; the task looks at it before each port and on each pass of its wait for the
  // slot.
  bool stop = false;
  bool wait = true;  // wait for the slot before delivering
  // The panel's semaphores, borrowed by ID: they must outlive the task, and nothing here deletes
  // them.
  MPSemaphoreID slot = 0, end = 0;
  MPTaskID task = 0;
};

namespace {

constexpr Duration kStep = 50;  // the waits of the task and the panel

struct TVSState {
  bool dirty = false;  // an edit not yet applied, across panel changes
};
// Kept with the process rather than in the panel, so the static IsDirty can read it without a
// panel and a new panel finds the old one's flag.
TVSState& VSState() { return emu::CurrentProcess()->Local<TVSState>("tessarine.vinshare"); }

// A Pascal string has its length in byte 0 and its characters from byte 1, with no terminator to
// rely on.
std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
void ToPString(const std::string& t, Str255 out) {
  // The length has to fit in one byte, so text beyond 255 characters is cut.
  out[0] = static_cast<unsigned char>(std::min<std::size_t>(t.size(), 255));
  std::memcpy(out + 1, t.data(), out[0]);
}
// A missing view or pane gives empty text, which callers treat like a field left empty.
std::string PaneText(LView* view, PaneIDT id) {
  Str255 t = {0};
  if (LPane* p = view ? view->FindPaneByID(id) : nullptr) p->GetDescriptor(t);
  return Text(t);
}
void SetPaneText(LView* view, PaneIDT id, const std::string& text) {
  Str255 t;
  ToPString(text, t);
  if (LPane* p = view ? view->FindPaneByID(id) : nullptr) p->SetDescriptor(t);
}
std::string VSString(ResIDT list, SInt16 item) {
  Str255 t = {0};
  GetIndString(t, MapResID(list, FourCC("STR#")), item);
  return Text(t);
}
void ErrorAlert(SInt16 item) {
  Str255 t;
  ToPString(VSString(kVSStrings, item), t);
  ParamText(t, nullptr, nullptr, nullptr);
  StopAlert(kVSErrorAlert, nullptr);
}
std::string Dotted(UInt32 address) {
  Str255 t;
  LongToIPString(address, t);
  return Text(t);
}
// Most significant byte first: 192, 168, 1, 2 becomes 0xC0A80102, so comparing the numbers
// compares the addresses in order. Each byte is widened before its shift, as a plain int would
// have its sign bit hit by a first byte of 128 or more.
UInt32 FromBytes(const UInt8 b[4]) {
  return static_cast<UInt32>(b[0]) << 24 | static_cast<UInt32>(b[1]) << 16 | static_cast<UInt32>(b[2]) << 8 | b[3];
}
// The inverse of FromBytes: the shifts are 24, 16, 8 and 0, giving network order whatever the byte
// order of the machine.
void ToBytes(UInt32 a, UInt8 b[4]) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<UInt8>(a >> (24 - 8 * i));
}
// A port text as a number: 0 for no number or one above 65535.
UInt16 PortOf(const std::string& text) {
  // Digits only and at most five of them, so std::stoul below can neither throw nor overflow.
  // "20010" gives 20010, while "99999" passes here and becomes 0 through the range test.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  unsigned long v = std::stoul(text);
  return v > 65535 ? 0 : static_cast<UInt16>(v);
}
void SetString(CFMutableDictionaryRef dict, CFStringRef key, const std::string& value) {
  StCFRef<CFStringRef> s(CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingMacRoman));
  // Text that cannot be converted leaves its key out, and readers then keep the default they
  // started with.
  if (s) CFDictionarySetValue(dict, key, s);
}
// Waits for the semaphore in steps, letting the other threads run between.
void WaitInSteps(MPSemaphoreID semaphore) {
  while (MPWaitOnSemaphore(semaphore, kStep) != noErr) YieldToAnyThread();
}

// Walks the range: for each address every port, asking the bundle.
OSStatus GetServerInfoThread(void* param) {
  // Takes over the heap-allocated shared_ptr made by StartTask. Its release on return drops the
  // task's share of the TSearch, even if the dialog has already dropped its own.
  std::unique_ptr<std::shared_ptr<CVinShare::TSearch>> hold(static_cast<std::shared_ptr<CVinShare::TSearch>*>(param));
  CVinShare::TSearch& s = **hold;
  UInt8 current[4];
  ToBytes(s.block.firstAddress, current);
  UInt32 last = FromBytes(s.block.lastAddress);
  UInt32 firstPort = s.block.firstPort;
  // A last port of 0 means a single port, the first one.
  UInt32 lastPort = s.block.lastPort ? s.block.lastPort : firstPort;
  while (!s.stop) {
    // The counter is 32 bits wide so that a last port of 65535 ends the loop; a 16-bit one would
    // wrap to 0 and go on for good.
    for (UInt32 port = firstPort; port <= lastPort && !s.stop; ++port) {
      cb::serverInfo info{};
      // A failed request and a silent address are treated alike: nothing is delivered and the walk
      // goes on.
      if (cb::GetVinShareServerInfo(current, static_cast<UInt16>(port), &info) != noErr || !info.answered) continue;
      // The slot is free once the dialog has taken the previous record. Waiting in short steps
      // lets a stop get through even if the dialog never frees the slot. A test has a single
      // address and port, so it delivers without waiting.
      if (s.wait)
        while (!s.stop && MPWaitOnSemaphore(s.slot, kStep) != noErr) {
        }
      // StopTask signals the slot too, so getting it may only mean "wake up"; the record is then
      // dropped instead of written to a mailbox the dialog may have left.
      if (s.stop) break;
      // The record carries its own position, because the dialog reads it when the walk may already
      // be further on.
      info.firstAddress = s.block.firstAddress;
      std::memcpy(info.lastAddress, s.block.lastAddress, 4);
      std::memcpy(info.currentAddress, current, 4);
      info.currentPort = port;
      s.result = info;
      s.result.resultReady = 1;
    }
    // The next address, as a four-digit base-256 number.
    int digit = 3;
    while (digit >= 0 && ++current[digit] == 0) --digit;
    if (digit < 0 || FromBytes(current) > last) break;
  }
  MPSignalSemaphore(s.end);
  return noErr;
}

}  // namespace

void FillInServerPreview(LView* view, const cb::serverInfo& info) {
  // The name may fill its array with no terminating zero, so its length is bounded by the array
  // size.
  std::string name(info.name, strnlen(info.name, sizeof info.name));
  SetPaneText(view, kPanePreviewName, name);
  SetPaneText(view, kPanePreviewCaption, VSString(kVSKindStrings, 1));
  // Kinds 0 to 2 use strings 3 to 5 of the list, so kind 1 shows string 4; a higher kind leaves
  // the pane blank.
  SetPaneText(view, kPanePreviewKind, info.kind <= 2 ? VSString(kVSKindStrings, static_cast<SInt16>(3 + info.kind)) : "");
  Str255 v1 = {0}, v2 = {0};
  // Kind 1 has its two version numbers formatted as Windows versions, the others as driver
  // versions.
  if (info.kind == 1) {
    GetWinStringVersion(info.firstVersion, v1);
    GetWinStringVersion(info.secondVersion, v2);
  } else {
    GetDriversStringVersion(info.firstVersion, v1);
    GetDriversStringVersion(info.secondVersion, v2);
  }
  SetPaneText(view, kPanePreviewVersion1, Text(v1));
  SetPaneText(view, kPanePreviewVersion2, Text(v2));
}

void ClearServerPreview(LView* view) {
  for (PaneIDT id : {kPanePreviewName, kPanePreviewCaption, kPanePreviewKind, kPanePreviewVersion1, kPanePreviewVersion2})
    SetPaneText(view, id, "");
}

CVinShare::CVinShare(LStream* stream) : CPortPanel(stream) {
  // Each semaphore holds at most one count and starts empty, so a task that waits for the slot
  // delivers nothing until the dialog signals it.
  MPCreateSemaphore(1, 0, &mSlotSemaphore);
  MPCreateSemaphore(1, 0, &mEndSemaphore);
  GetLocalIPAddressRange();
}

CVinShare::~CVinShare() {
  if (mSlotSemaphore) MPDeleteSemaphore(mSlotSemaphore);
  if (mEndSemaphore) MPDeleteSemaphore(mEndSemaphore);
}

bool CVinShare::IsDirty() { return VSState().dirty; }

void CVinShare::SetDirty() {
  VSState().dirty = true;
  if (LPane* apply = FindPaneByID(kPaneVSApply)) apply->Enable();
}

void CVinShare::EnableUserPanes(bool enable) {
  // Covers the user name (11), the password (13) and the panes numbered between and before them;
  // an ID with no pane is skipped.
  for (PaneIDT id = 10; id <= 13; ++id)
    if (LPane* p = FindPaneByID(id)) enable ? p->Enable() : p->Disable();
}

void CVinShare::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mData = data;
  auto* address = dynamic_cast<LEditText*>(FindPaneByID(kPaneVSAddress));
  LPane* port = FindPaneByID(kPaneVSPort);
  auto* guest = dynamic_cast<LControl*>(FindPaneByID(kPaneVSGuest));
  auto* user = dynamic_cast<LControl*>(FindPaneByID(kPaneVSUser));
  if (!address || !port || !guest || !user) Throw_(err_NilPointer);
  UReanimator::LinkListenerToControls(this, this, MapResID(11000, FourCC("RidL")));
  SwitchTarget(address);
  // Filling the panes would otherwise send change messages back to this panel and mark it dirty
  // before the user has touched it.
  StopListening();
  std::string addressText = "0.0.0.0", userText, passwordText;
  UInt32 portNumber = kVinShareDefaultPort;
  bool isGuest = true;
  StCFRef<CFPropertyListRef> stored(
      CFPreferencesCopyValue(CFSTR("ServerInfo"), ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  if (stored && CFGetTypeID(stored) == CFDictionaryGetTypeID()) {
    auto dict = static_cast<CFDictionaryRef>(stored.Get());
    Str255 t = {0};
    if (CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSServerAddress"), t, 31)) addressText = Text(t);
    if (CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSUsername"), t, 31)) userText = Text(t);
    if (CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSPassword"), t, 31)) passwordText = Text(t);
    // A missing port is the protocol's own, not 0.
    SInt32 p = static_cast<SInt32>(kVinShareDefaultPort);
    CPreferences::PrefsGetIntDictValue(dict, CFSTR("VSServerPort"), &p);
    portNumber = static_cast<UInt32>(p);
    Boolean g = true;
    if (CPreferences::PrefsGetBoolDictValue(dict, CFSTR("VSGuest"), &g)) isGuest = g;
  }
  SetPaneText(this, kPaneVSAddress, addressText);
  SetPaneText(this, kPaneVSPort, std::to_string(portNumber));
  SetPaneText(this, kPaneVSUserName, userText);
  SetPaneText(this, kPaneVSPassword, passwordText);
  (isGuest ? guest : user)->SetValue(1);
  // Called directly because the panel is not listening yet, so setting the button above does not
  // reach ListenToMessage.
  EnableUserPanes(!isGuest);
  StartListening();
  if (LPane* apply = FindPaneByID(kPaneVSApply)) apply->Disable();
}

void CVinShare::FinishPanelView() {
  if (VSState().dirty) {
    // Cleared before asking, so the question comes once for these edits whether the user applies
    // them or not.
    VSState().dirty = false;
    Str255 t;
    ToPString(VSString(kVSStrings, 9), t);
    ParamText(t, nullptr, nullptr, nullptr);
    if (CautionAlert(MapResID(kVSUnappliedAlert, FourCC("ALRT")), nullptr) == 1) ApplyChanges();
  }
  MessageT reread = FourCC("VinM");
  BroadcastMessage(reread, nullptr);
}

void CVinShare::ListenToMessage(MessageT message, void* param) {
  switch (message) {
    case msg_VSAddressChanged:
    case msg_VSPortChanged:
    case msg_VSUserChanged:
    case msg_VSPasswordChanged: SetDirty(); return;
    case msg_VSGuest:
    case msg_VSUser:
      // Both buttons report a change of value; acting only on the one that turned on keeps the
      // other's report from reversing the state of the user panes.
      if (param && *static_cast<SInt32*>(param) == 0) return;  // the button turned off
      EnableUserPanes(message == msg_VSUser);
      SetDirty();
      return;
    case msg_VSSearch:
      // The range dialog stores what was typed; SearchForServer then checks it before any task
      // starts.
      if (DoSearchDialog()) SearchForServer();
      return;
    case msg_VSTest: ValidateIP(); return;
    case msg_VSApply:
      ApplyChanges();
      VSState().dirty = false;
      if (LPane* apply = FindPaneByID(kPaneVSApply)) apply->Disable();
      return;
    default: CPortPanel::ListenToMessage(message, param); return;
  }
}

OSStatus CVinShare::ApplyChanges() {
  // Saving has to come first, since WriteDataToDriver takes its values from the stored dictionary
  // and not from the panes.
  SaveConfigurationData();
  OSStatus err = WriteDataToDriver();
  if (err != noErr) {
    // Saved, but the driver did not take them: say so.
    Str255 t, n;
    ToPString(VSString(kVSStrings, 10), t);
    ToPString(std::to_string(err), n);
    ParamText(t, n, nullptr, nullptr);
    StopAlert(kVSErrorAlert, nullptr);
  }
  return err;
}

void CVinShare::SaveConfigurationData() {
  auto field = [this](PaneIDT id, const char* fallback) {
    // Text is cut to 30 characters, and an empty result is replaced by the fallback.
    std::string t = PaneText(this, id).substr(0, 30);
    return t.empty() ? std::string(fallback) : t;
  };
  // The new dictionary replaces the whole stored ServerInfo value, so a key not set here is lost
  // from it.
  StCFRef<CFMutableDictionaryRef> dict(prefs::NewDictionary());
  SetString(dict, CFSTR("VSServerAddress"), field(kPaneVSAddress, "0.0.0.0"));
  std::string port = PaneText(this, kPaneVSPort);
  CPreferences::PrefsSetIntDictValue(dict, CFSTR("VSServerPort"),
                                     port.empty() ? static_cast<SInt32>(kVinShareDefaultPort) : PortOf(port));
  SetString(dict, CFSTR("VSUsername"), field(kPaneVSUserName, ""));
  SetString(dict, CFSTR("VSPassword"), field(kPaneVSPassword, ""));
  auto* guest = dynamic_cast<LControl*>(FindPaneByID(kPaneVSGuest));
  CPreferences::PrefsSetBoolDictValue(dict, CFSTR("VSGuest"), guest && guest->GetValue() != 0);
  // Sharing stays as it is, so the drivers reading the domain meanwhile
  // do not see it off.
  CPreferences::PrefsSetBoolDictValue(dict, CFSTR("VSActive"), CPreferences::Vars().sVinShareActive);
  CFPreferencesSetValue(CFSTR("ServerInfo"), dict, ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  // Writes the change out so that other processes reading this domain can see it.
  CFPreferencesSynchronize(ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
}

OSStatus CVinShare::OTValidateAddress(ConstStringPtr text, UInt32* address) {
  std::string s = Text(text);
  OSStatus err = noErr;
  InetSvcRef services = OTOpenInternetServices(OTCreateConfiguration("tcp"), 0, &err);
  // Opening can also yield no provider without an error code; that case gets an error of its own
  // so callers never take it for success.
  if (err != noErr || !services) return err != noErr ? err : OSStatus{kOTNotFoundErr};
  InetHostInfo info;
  err = OTInetStringToAddress(services, s.c_str(), &info);
  OTCloseInternetServices(services);
  // A host name may have several addresses; the first is used. Callers may pass null to learn only
  // whether the text resolves.
  if (err == noErr && address) *address = info.addrs[0];
  return err;
}

OSStatus CVinShare::WriteDataToDriver() {
  StCFRef<CFPropertyListRef> stored(
      CFPreferencesCopyValue(CFSTR("ServerInfo"), ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  if (!stored || CFGetTypeID(stored) != CFDictionaryGetTypeID()) return noErr;
  auto dict = static_cast<CFDictionaryRef>(stored.Get());
  Str255 address = {0}, user = {0}, password = {0};
  CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSServerAddress"), address, 31);
  CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSUsername"), user, 31);
  CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSPassword"), password, 31);
  // A missing port is the protocol's own, not 0.
  SInt32 port = static_cast<SInt32>(kVinShareDefaultPort);
  CPreferences::PrefsGetIntDictValue(dict, CFSTR("VSServerPort"), &port);
  Boolean guest = false;
  CPreferences::PrefsGetBoolDictValue(dict, CFSTR("VSGuest"), &guest);

  cb::vinShareConfig config;
  if (address[0] != 0) {
    UInt32 host = 0;
    // A name that does not resolve ends the call before anything is sent to the bundle.
    if (OSStatus err = OTValidateAddress(address, &host)) return err;
    ToBytes(host, config.address);  // network order
  }
  config.enabled = CPreferences::Vars().sVinShareActive ? 1 : 0;
  config.guest = guest ? 1 : 0;
  config.port = static_cast<UInt32>(port);
  // A Pascal string's characters start at byte 1. The copy stops one byte short of the field's
  // size, so its last byte is never written.
  std::memcpy(config.userName, user + 1, std::min<std::size_t>(user[0], sizeof config.userName - 1));
  std::memcpy(config.password, password + 1, std::min<std::size_t>(password[0], sizeof config.password - 1));
  return cb::WriteVSServerIP(&config);
}

void CVinShare::GetLocalIPAddressRange() {
  InetInterfaceInfo info;
  if (OTInetGetInterfaceInfo(&info, kDefaultInetInterface) != noErr) return;
  // Steps off a last byte of 0 or 255, by convention the network and broadcast addresses of a
  // common subnet.
  auto adjust = [](UInt32 a) {
    if ((a & 0xFF) == 0) return a + 1;
    if ((a & 0xFF) == 0xFF) return a - 1;
    return a;
  };
  UInt32 first = adjust(info.fAddress & info.fNetmask);
  UInt32 last = adjust(first | ~info.fNetmask);
  // Resets the ports as well: the first to 20010 and the last to 0, which the range dialog shows
  // as an empty field.
  mRange = TVSRange{};
  mRange.firstAddress = first;
  mRange.lastAddress = last;
  mRange.firstAddressText = Dotted(first);
  mRange.lastAddressText = Dotted(last);
  mRange.firstPortText = std::to_string(kVinShareDefaultPort);
}

void CVinShare::ReadRangeFields(LView* dialog) {
  mRange.firstAddressText = PaneText(dialog, kPaneRangeFirstAddress);
  mRange.lastAddressText = PaneText(dialog, kPaneRangeLastAddress);
  mRange.firstPortText = PaneText(dialog, kPaneRangeFirstPort);
  mRange.lastPortText = PaneText(dialog, kPaneRangeLastPort);
}

bool CVinShare::DoSearchDialog() {
  StDialogHandler handler(MapResID(kVSRangeDialog, FourCC("PPob")), this);
  LWindow* dialog = handler.GetDialog();
  ThrowIfNil_(dialog);
  for (PaneIDT id : {kPaneRangeFirstAddress, kPaneRangeLastAddress})
    if (auto* f = dynamic_cast<CVSField*>(dialog->FindPaneByID(id))) f->SetAddressFilter(true);
  SetPaneText(dialog, kPaneRangeFirstAddress, Dotted(mRange.firstAddress));
  SetPaneText(dialog, kPaneRangeLastAddress, Dotted(mRange.lastAddress));
  SetPaneText(dialog, kPaneRangeFirstPort, std::to_string(mRange.firstPort ? mRange.firstPort : kVinShareDefaultPort));
  SetPaneText(dialog, kPaneRangeLastPort, mRange.lastPort ? std::to_string(mRange.lastPort) : "");
  dialog->Show();
  while (true) {
    MessageT m = handler.DoDialog();
    if (m == msg_OK) {
      ReadRangeFields(dialog);
      // An empty last field means a range of one: first port 20010 with no last port searches
      // 20010 alone. The texts are filled in before parsing because CheckRange refuses a last port
      // of 0.
      if (mRange.lastAddressText.empty()) mRange.lastAddressText = mRange.firstAddressText;
      if (mRange.lastPortText.empty()) mRange.lastPortText = mRange.firstPortText;
      Str255 t;
      ToPString(mRange.firstAddressText, t);
      // The conversion results are ignored here because CheckRange parses the same texts again and
      // judges them.
      IPStringToLong(t, &mRange.firstAddress);
      ToPString(mRange.lastAddressText, t);
      IPStringToLong(t, &mRange.lastAddress);
      mRange.firstPort = PortOf(mRange.firstPortText);
      mRange.lastPort = PortOf(mRange.lastPortText);
      return true;
    }
    if (m == msg_Cancel) {
      ReadRangeFields(dialog);
      Str255 t;
      UInt32 first = 0, last = 0;
      ToPString(mRange.firstAddressText, t);
      bool clamped = IPStringToLong(t, &first);
      ToPString(mRange.lastAddressText, t);
      clamped |= IPStringToLong(t, &last);
      UInt16 firstPort = PortOf(mRange.firstPortText), lastPort = PortOf(mRange.lastPortText);
      // A cancelled dialog still keeps a usable range for next time. A last address or port of 0
      // counts as not given and passes; a reversed range or a bad first port brings back the local
      // default.
      if (clamped || firstPort == 0 || (lastPort != 0 && lastPort < firstPort) || (last != 0 && last < first)) {
        GetLocalIPAddressRange();
      } else {
        mRange.firstAddress = first;
        mRange.lastAddress = last;
        mRange.firstPort = firstPort;
        mRange.lastPort = lastPort;
      }
      return false;
    }
  }
}

bool CVinShare::CheckRange() {
  Str255 first, last;
  ToPString(mRange.firstAddressText, first);
  ToPString(mRange.lastAddressText, last);
  UInt32 a = 0, b = 0, resolved = 0;
  // Addresses are checked from their texts and ports from the numbers already parsed. The resolved
  // address is thrown away, as only the error code matters.
  bool bad = IPStringToLong(first, &a) || IPStringToLong(last, &b) || (b < a && b != 0) ||
             OTValidateAddress(first, &resolved) != noErr || OTValidateAddress(last, &resolved) != noErr ||
             mRange.firstPort == 0 || mRange.lastPort == 0 || mRange.lastPort < mRange.firstPort;
  if (!bad) return true;
  ErrorAlert(6);
  GetLocalIPAddressRange();
  return false;
}

std::shared_ptr<CVinShare::TSearch> CVinShare::StartTask(const cb::serverInfo& block, bool wait) {
  auto search = std::make_shared<TSearch>();
  search->block = block;
  search->wait = wait;
  search->slot = mSlotSemaphore;
  search->end = mEndSemaphore;
  // Counts left by an earlier task go.
  MPWaitOnSemaphore(mSlotSemaphore, kDurationImmediate);
  MPWaitOnSemaphore(mEndSemaphore, kDurationImmediate);
  // The task gets a shared_ptr of its own on the heap, since its parameter is a plain pointer. The
  // task frees it; if no task was created, that falls to the branch below.
  auto* hold = new std::shared_ptr<TSearch>(search);
  if (MPCreateTask(&GetServerInfoThread, hold, 0, 0, nullptr, nullptr, 0, &search->task) != noErr) {
    delete hold;
    return nullptr;
  }
  return search;
}

void CVinShare::StopTask(TSearch& search) {
  // The wait below has no time limit, so for a task that has ended, with its end signal perhaps
  // already taken, it could last for good.
  if (!MPTaskIsRunning(search.task)) return;
  search.stop = true;
  // Wakes a task waiting for the slot at once; the flag is set first so that it sees the stop when
  // it wakes. A count left over is drained by the next StartTask.
  MPSignalSemaphore(search.slot);
  WaitInSteps(search.end);
}

void CVinShare::SearchForServer() {
  if (!CheckRange()) return;
  StDialogHandler handler(MapResID(kVSSearchDialog, FourCC("PPob")), this);
  LWindow* dialog = handler.GetDialog();
  ThrowIfNil_(dialog);
  auto* table = dynamic_cast<CResultTable*>(dialog->FindPaneByID(kPaneSearchTable));
  auto* container = dynamic_cast<LView*>(dialog->FindPaneByID(kPaneSearchPreview));
  ThrowIfNil_(table);
  ThrowIfNil_(container);
  LView* preview = UReanimator::CreateView<LView>(MapResID(kVSPreview, FourCC("PPob")), container, dialog);
  ThrowIfNil_(preview);
  table->AddListener(&handler);
  ClearServerPreview(preview);
  LPane* ok = dialog->FindPaneByID(FourCC("OK  "));
  LPane* stop = dialog->FindPaneByID(kPaneSearchStop);
  LPane* progress = dialog->FindPaneByID(kPaneSearchProgress);
  if (ok) ok->Disable();

  mSearchBlock = cb::serverInfo{};
  mSearchBlock.firstAddress = mRange.firstAddress;
  ToBytes(mRange.lastAddress, mSearchBlock.lastAddress);
  mSearchBlock.firstPort = mRange.firstPort;
  mSearchBlock.lastPort = mRange.lastPort;
  std::shared_ptr<TSearch> search = StartTask(mSearchBlock, true);
  if (!search) return;
  MPSignalSemaphore(mSlotSemaphore);  // the first result may come
  SetPaneText(dialog, kPaneSearchStatus, VSString(kVSStrings, 2));
  if (progress) progress->Show();
  dialog->Show();

  std::vector<cb::serverInfo> records;
  bool ended = false;
  // Does not set ended itself: the loop notices the end of the task further down and updates the
  // controls there.
  auto stopSearch = [&](SInt16 item) {
    if (ended) return;
    SetPaneText(dialog, kPaneSearchStatus, VSString(kVSStrings, item));
    StopTask(*search);
  };
  while (true) {
    MessageT m = handler.DoDialog();
    if (m == msg_VSRowSelected) {
      TableIndexT row = table->SelectedRow();
      // Table rows count from 1 and records from 0. Both grow together, one row for one record, so
      // row 3 is records[2].
      if (row >= 1 && row <= records.size()) {
        if (ok) ok->Enable();
        FillInServerPreview(preview, records[row - 1]);
        if (stop) stop->Disable();
      }
    } else if (m == msg_VSSelectionCleared) {
      if (ok) ok->Disable();
      ClearServerPreview(preview);
    } else if (m == msg_VSStop) {
      stopSearch(4);
      if (progress) progress->Hide();
      if (stop) stop->Disable();
    } else if (m == msg_Cancel) {
      // The task has to end before the return, as the semaphores it uses will serve the next
      // search or test.
      stopSearch(4);
      return;
    } else if (m == msg_OK) {
      TableIndexT row = table->SelectedRow();
      if (row >= 1 && row <= records.size()) {
        stopSearch(5);
        const cb::serverInfo& r = records[row - 1];
        // Keeps the two panes from reporting the change themselves; SetDirty below marks the edit
        // once.
        StopListening();
        SetPaneText(this, kPaneVSAddress, Dotted(FromBytes(r.currentAddress)));
        SetPaneText(this, kPaneVSPort, std::to_string(r.currentPort));
        StartListening();
        SetDirty();
        return;
      }
    }
    // Read before the mailbox: a record delivered just before the task ended is then still taken
    // below, and the closing status counts it.
    bool justEnded = !ended && !MPTaskIsRunning(search->task);
    if (justEnded) {
      ended = true;
      MPWaitOnSemaphore(mEndSemaphore, kDurationImmediate);  // taken here, so no later wait returns early
      if (progress) progress->Hide();
      if (stop) stop->Disable();
    }
    if (search->result.resultReady) {
      // Copied and cleared before the slot is signalled, because the task may write the next
      // record as soon as it has the slot.
      cb::serverInfo r = search->result;
      search->result.resultReady = 0;
      if (r.answered) {
        TResultRow row;
        std::string name(r.name, strnlen(r.name, sizeof r.name));
        ToPString(name, row.name);
        ToPString(Dotted(FromBytes(r.currentAddress)), row.address);
        ToPString(std::to_string(r.currentPort), row.port);
        table->AddRow(row);
        records.push_back(r);
        // The first answer is selected at once, so OK can be used while the search is still
        // running.
        if (records.size() == 1) {
          table->SelectCell(STableCell{1, 1});
          FillInServerPreview(preview, r);
          if (ok) ok->Enable();
        }
      }
      MPSignalSemaphore(mSlotSemaphore);
    }
    if (justEnded) {
      SetPaneText(dialog, kPaneSearchStatus, VSString(kVSStrings, records.empty() ? 1 : 3));
      if (!records.empty() && table->SelectedRow() && ok) ok->Enable();
    }
  }
}

void CVinShare::ValidateIP() {
  Str255 address;
  ToPString(PaneText(this, kPaneVSAddress), address);
  UInt32 host = 0;
  if (OTValidateAddress(address, &host) != noErr) {
    ErrorAlert(7);
    return;
  }
  UInt16 port = PortOf(PaneText(this, kPaneVSPort));
  mTestBlock = cb::serverInfo{};
  mTestBlock.firstAddress = host;
  // First and last are the same address and port, so the task asks once and at most one record can
  // arrive.
  ToBytes(host, mTestBlock.lastAddress);
  mTestBlock.firstPort = mTestBlock.lastPort = port;
  std::shared_ptr<TSearch> test = StartTask(mTestBlock, false);
  if (!test) return;
  while (MPTaskIsRunning(test->task)) {
    // Returns early when the task signals its end, otherwise after one step; yielding keeps the
    // program's other threads running meanwhile.
    MPWaitOnSemaphore(mEndSemaphore, kStep);
    YieldToAnyThread();
  }
  MPWaitOnSemaphore(mEndSemaphore, kDurationImmediate);
  // The task is over by now, so the mailbox can be read without the slot; an unset flag means that
  // no server answered.
  if (!test->result.resultReady) {
    ErrorAlert(8);
    return;
  }
  StDialogHandler handler(MapResID(kVSTestDialog, FourCC("PPob")), this);
  LWindow* dialog = handler.GetDialog();
  ThrowIfNil_(dialog);
  SetPaneText(dialog, kPaneTestAddress, Dotted(host));
  SetPaneText(dialog, kPaneTestPort, std::to_string(port));
  auto* container = dynamic_cast<LView*>(dialog->FindPaneByID(kPaneTestPreview));
  ThrowIfNil_(container);
  LView* preview = UReanimator::CreateView<LView>(MapResID(kVSPreview, FourCC("PPob")), container, dialog);
  ThrowIfNil_(preview);
  FillInServerPreview(preview, test->result);
  dialog->Show();
  // Other messages are ignored, so the result stays up until OK.
  while (handler.DoDialog() != msg_OK) {
  }
}

}  // namespace tessarine
