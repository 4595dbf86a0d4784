/*
 * Drives a firmware update from the user's choice to the closing message. Choosing a file or the
 * built-in firmware just starts idling; SpendTime then asks for confirmation once and calls the
 * uploader on each later pass until it returns something other than noErr. On the serial line the
 * router's version is fetched by a task that works on the panel's own mQuery and reports back on
 * the main thread, so FinishPanelView has to run before the panel goes away. mKind, mFileChosen
 * and mFile are kept in step with the uploader's own settings.
 */
#include "mac/tessarine/router/CFNLoaderPanel.h"

#include <cstring>
#include <string>

#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Navigation.h"
#include "platform/carbon/Threads.h"
#include "platform/macsys/Multiprocessing.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
void ToPString(const std::string& t, Str255 out) {
  // A Pascal string holds its length in one byte, so longer text is cut at 255 characters.
  out[0] = static_cast<unsigned char>(std::min<std::size_t>(t.size(), 255));
  std::memcpy(out + 1, t.data(), out[0]);
}
std::string LoaderText(SInt16 item) {
  Str255 t;
  GetIndString(t, MapResID(kLoaderStrings, FourCC("STR#")), item);
  return Text(t);
}

}  // namespace

// At most one signal and none at the start, so a wait succeeds only after a query task has ended.
CFNLoaderPanel::CFNLoaderPanel(LStream* stream) : CPanelView(stream) { MPCreateSemaphore(1, 0, &mKillSemaphore); }

CFNLoaderPanel::~CFNLoaderPanel() {
  if (mKillSemaphore) MPDeleteSemaphore(mKillSemaphore);
}

void CFNLoaderPanel::FinishCreateSelf() {
  UReanimator::LinkListenerToControls(this, this, MapResID(13000, FourCC("RidL")));
  // The message handler uses the uploader unchecked, so it must exist before any control is
  // clicked.
  mUploader = std::make_unique<CFNUploader>();
}

void CFNLoaderPanel::SetStatus(SInt16 item) {
  Str255 t;
  ToPString(LoaderText(item), t);
  if (LPane* p = FindPaneByID(kPaneLoaderStatus)) p->SetDescriptor(t);
}

void CFNLoaderPanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mData = data;
  // Lifts the guard in BundleReloaded for this one call; afterwards further calls return at once
  // until the panel is initialised again.
  mFirstView = false;
  BundleReloaded();
  mFirstView = true;
}

void CFNLoaderPanel::BundleReloaded() {
  if (mFirstView) return;
  LPane* router = FindPaneByID(kPaneRouterVersion);
  Str255 empty = {0};
  if (router) router->SetDescriptor(empty);
  if (mData->routerOnSerial) {
    SetStatus(2);
    // The task gets a pointer to this member, not a copy, so no second query may start while one
    // runs.
    mQuery = myCDCFirmwareStruct{};
    mQuery.panel = this;
    mQueryRunning = true;
    EnableUpdateButtons(false);
    // No task means no report and no signal: the flag is cleared so that FinishPanelView does not
    // wait forever, and the buttons are enabled again here.
    if (MPCreateTask(&CDCGetFNFirmwareThread, &mQuery, 0, 0, nullptr, nullptr, 0, nullptr) != noErr) {
      mQueryRunning = false;
      EnableUpdateButtons(true);
    }
  } else {
    SetStatus(1);
    Str255 version;
    OSStatus err = CFNUploader::GetFNFirmwareVersionDRV(version);
    if (err != noErr) {
      if (router) router->SetDescriptor(reinterpret_cast<ConstStringPtr>("\x05" "ERROR"));
      DisplayMessageToUser(16, err);
    } else {
      if (router) router->SetDescriptor(version);
      // Copies the length byte and the characters, hence the added 1.
      std::memcpy(mCurrentVersion, version, version[0] + 1u);
      SetStatus(2);
    }
  }
  DisplayFNFWVersionInBundle();
}

OSStatus CFNLoaderPanel::CDCGetFNFirmwareThread(void* param) {
  auto* q = static_cast<myCDCFirmwareStruct*>(param);
  Str255 version = {0};
  q->error = CFNUploader::GetFNFirmwareVersionCDC(version);
  if (q->error == noErr) std::memcpy(q->version, version, version[0] + 1u);
  // The remote call returns after ReportVersion has finished on the main thread. The signal has to
  // come last, because once FinishPanelView has seen it the panel and the query block may be gone.
  MPRemoteCall(&ReportVersion, q, kMPOwningProcessRemoteContext);
  MPSignalSemaphore(q->panel->mKillSemaphore);
  return noErr;
}

void* CFNLoaderPanel::ReportVersion(void* param) {
  auto* q = static_cast<myCDCFirmwareStruct*>(param);
  CFNLoaderPanel& panel = *q->panel;
  LPane* router = panel.FindPaneByID(kPaneRouterVersion);
  panel.EnableUpdateButtons(true);
  if (q->error != noErr) {
    if (router) router->SetDescriptor(reinterpret_cast<ConstStringPtr>("\x05" "ERROR"));
    panel.DisplayMessageToUser(16, q->error);
  } else {
    if (router) router->SetDescriptor(q->version);
    std::memcpy(panel.mCurrentVersion, q->version, q->version[0] + 1u);
  }
  return nullptr;
}

void CFNLoaderPanel::EnableUpdateButtons(bool enable) {
  for (PaneIDT id : {kPaneChooseFile, kPaneUseBuiltIn})
    if (LPane* p = FindPaneByID(id)) enable ? p->Enable() : p->Disable();
}

void CFNLoaderPanel::FinishPanelView() {
  // The flag stays set after the report, so a query that ended long ago is collected here too; its
  // signal is already waiting and the loop ends at once.
  if (mQueryRunning) {
    while (MPWaitOnSemaphore(mKillSemaphore, 50) != noErr) YieldToAnyThread();
    mQueryRunning = false;
  }
  if (CFNUploader::CloseTaskRunning()) {
    // A close that blocks is left to itself after 180 ticks.
    UInt32 start = TickCount();
    // Waits in steps of 50 ms and yields in between, so other threads keep running.
    while (!CFNUploader::WaitForCloseTask(50)) {
      YieldToAnyThread();
      // 180 ticks are about three seconds; the unsigned difference stays right when the tick count
      // wraps.
      if (TickCount() - start >= 180) {
        CFNUploader::DetachCloseTask();
        break;
      }
    }
  }
}

void CFNLoaderPanel::ChooseFirmwareFile() {
  const OSType types[] = {FourCC("FN99")};
  FSSpec spec{};
  if (NavChooseFile(types, 1, &spec) != noErr) return;
  mFileChosen = true;
  mFile = spec;
  mUploader->SetFWFileSelcted(true);
  mUploader->SetChoosenFWFileFSSpec(spec);
  // The upload itself begins in SpendTime, which idling calls.
  StartIdling();
}

void CFNLoaderPanel::DisplayFNFWVersionInBundle() {
  Str255 version;
  LPane* pane = FindPaneByID(kPaneFileVersion);
  if (CFNUploader::GetFirmwareFileVersion(false, FSSpec{}, mKind, version) != noErr) {
    if (pane) pane->SetDescriptor(reinterpret_cast<ConstStringPtr>("\x05" "ERROR"));
    DisplayMessageToUser(17, 0);
    return;
  }
  if (pane) pane->SetDescriptor(version);
}

void CFNLoaderPanel::DisplayMessageToUser(SInt16 item, OSStatus error) {
  std::string text = LoaderText(item);
  // An error of 0 leaves the number out, so the same alert also serves plain messages.
  if (error != 0) text += "\n" + LoaderText(8) + std::to_string(error);
  Str255 t;
  ToPString(text, t);
  ParamText(t, nullptr, nullptr, nullptr);
  NoteAlert(MapResID(kLoaderMessageAlert, FourCC("ALRT")), nullptr);
}

void CFNLoaderPanel::ShowError(SInt16 item, OSStatus error) {
  AdjustUIUploadDone();
  if (LPane* busy = FindPaneByID(kPaneLoaderBusy)) busy->Hide();
  StopIdling();
  DisplayMessageToUser(item, error);
}

void CFNLoaderPanel::PrepareUIForUpload() {
  if (LPane* busy = FindPaneByID(kPaneLoaderBusy)) busy->Show();
  for (PaneIDT id : {kPaneChooseFile, kPaneUseBuiltIn, kPaneKindDRV, kPaneKindCDC})
    if (LPane* p = FindPaneByID(id)) p->Disable();
  SetStatus(4);
}

void CFNLoaderPanel::AdjustUIUploadDone() {
  for (PaneIDT id : {kPaneChooseFile, kPaneUseBuiltIn, kPaneKindDRV, kPaneKindCDC})
    if (LPane* p = FindPaneByID(id)) p->Enable();
  SetStatus(2);
}

void CFNLoaderPanel::ListenToMessage(MessageT message, void* param) {
  switch (message) {
    case msg_KindCDC:
    case msg_KindDRV:
      // A radio button also reports when it is switched off; without this test the button losing
      // the selection could set the kind back.
      if (param && *static_cast<SInt32*>(param) == 0) return;  // the button turned off
      // 0 stands for CDC and 1 for DRV; the uploader uses the same numbers to pick the version
      // string and the second image.
      mKind = message == msg_KindCDC ? 0 : 1;
      mUploader->SetFW_CDC_Or_DRV(mKind);
      DisplayFNFWVersionInBundle();
      return;
    case msg_UseBuiltInFirmware: {
      Str255 version;
      // Checked before anything changes, so a missing file leaves an earlier choice in force.
      if (CFNUploader::GetFirmwareFileVersion(false, FSSpec{}, mKind, version) != noErr) return;  // no built-in file
      mFileChosen = false;
      mUploader->SetFWFileSelcted(false);
      StartIdling();
      return;
    }
    case msg_ChooseFirmwareFile: ChooseFirmwareFile(); return;
    default: return;
  }
}

void CFNLoaderPanel::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                       Str255 outName) {
  // Idling lasts from the choice of a file to the end of the upload, and these commands stay
  // disabled for that time.
  if (IsIdling() && (command == 1 || command == 3 || command == 4 || command == 10 || command == 27)) {
    outEnabled = false;
    return;
  }
  CPanelView::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

void CFNLoaderPanel::SpendTime(const EventRecord&) {
  if (!mUploadStarted) {
    Str255 fileVersion;
    OSStatus err = CFNUploader::GetFirmwareFileVersion(mFileChosen, mFile, mKind, fileVersion);
    if (err != noErr) {
      ShowError(12, err);
      return;
    }
    // The version about to be written, which the router shows afterwards
    // (a chosen file's, not the built-in one's).
    if (LPane* file = FindPaneByID(kPaneFileVersion)) file->SetDescriptor(fileVersion);
    // Idling stops before the question, so a cancel can simply return and no further pass asks
    // again.
    StopIdling();
    Str255 question;
    ToPString(LoaderText(9) + Text(mCurrentVersion) + LoaderText(10) + Text(fileVersion) + LoaderText(11), question);
    ParamText(question, nullptr, nullptr, nullptr);
    if (CautionAlert(MapResID(kLoaderConfirmAlert, FourCC("ALRT")), nullptr) == 2) return;
    StartIdling();
    SwitchTarget(this);
    PrepareUIForUpload();
    // Later passes skip the question and go straight to the uploader.
    mUploadStarted = true;
  }
  mUploading = true;
  // Without device data the upload takes the DRV route.
  OSStatus result = mUploader->UploadFirmware(mData && mData->routerOnSerial);
  // noErr means the upload is still going on, so the next pass calls again.
  if (result == noErr) return;
  StopIdling();
  if (LPane* busy = FindPaneByID(kPaneLoaderBusy)) busy->Hide();
  mUploadStarted = false;
  mUploading = false;
  if (result == CFNUploader::kUploadFinished) {
    // Despite its name ShowError also announces success: error 0 adds no number, and the controls
    // are enabled again.
    ShowError(mKind == 1 ? 3 : 6, 0);
    Str255 v;
    LPane* file = FindPaneByID(kPaneFileVersion);
    LPane* router = FindPaneByID(kPaneRouterVersion);
    // The router now runs what the file pane shows, so its text is copied instead of asking the
    // router again.
    if (file && router) router->SetDescriptor(file->GetDescriptor(v));
  } else {
    ShowError(7, result);
  }
}

}  // namespace tessarine
