#pragma once
// The main window's panel that updates a Fennowagon II router's firmware:
// it shows the router's version and the firmware file's, lets the user pick
// the firmware kind and the file, asks, and then drives the uploader from
// its periodical. Over the serial line the router's version is asked in a
// task; the update buttons wait for its answer, since both use the one
// serial device.
#include <memory>

#include "mac/tessarine/panels/CPanelView.h"
#include "mac/tessarine/router/CFNUploader.h"
#include "platform/powerplant/LPeriodical.h"

namespace tessarine {

constexpr PaneIDT kPaneLoaderBusy = 1;
constexpr PaneIDT kPaneLoaderStatus = 3;
constexpr PaneIDT kPaneRouterVersion = 5;
constexpr PaneIDT kPaneFileVersion = 7;
constexpr PaneIDT kPaneKindCDC = 8;
constexpr PaneIDT kPaneKindDRV = 9;
constexpr PaneIDT kPaneUseBuiltIn = FourCC("UpLo");
constexpr PaneIDT kPaneChooseFile = FourCC("LoFW");
constexpr MessageT msg_KindCDC = 13001;
constexpr MessageT msg_KindDRV = 13002;
constexpr MessageT msg_UseBuiltInFirmware = 13003;
constexpr MessageT msg_ChooseFirmwareFile = 13004;
constexpr ResIDT kLoaderConfirmAlert = 1200;
constexpr ResIDT kLoaderMessageAlert = 1300;

class CFNLoaderPanel : public CPanelView, public LPeriodical, public LListener {
 public:
  enum { class_ID = FourCC("FNLd") };
  explicit CFNLoaderPanel(LStream* stream);
  ~CFNLoaderPanel() override;

  void InitPanelView(TTessarData* data) override;
  // Waits for a running version query, and at most 180 ticks for the
  // serial device's close.
  void FinishPanelView() override;
  void BundleReloaded() override;
  bool CanClose() override { return !mUploading; }
  void SpendTime(const EventRecord& event) override;
  void ListenToMessage(MessageT message, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  bool IsUploading() const { return mUploading; }
  bool IsQueryingVersion() const { return mQueryRunning; }

 protected:
  void FinishCreateSelf() override;

 private:
  void DisplayFNFWVersionInBundle();
  void DisplayMessageToUser(SInt16 item, OSStatus error);
  void ShowError(SInt16 item, OSStatus error);
  void PrepareUIForUpload();
  void AdjustUIUploadDone();
  void SetStatus(SInt16 item);
  void ChooseFirmwareFile();
  void EnableUpdateButtons(bool enable);
  // The version query over the serial line: its task and the report it
  // has run on the main thread.
  struct myCDCFirmwareStruct {
    Str255 version = {0};
    OSStatus error = noErr;
    CFNLoaderPanel* panel = nullptr;
  };
  static OSStatus CDCGetFNFirmwareThread(void* param);
  static void* ReportVersion(void* param);

  TTessarData* mData = nullptr;
  Str255 mCurrentVersion = {0};
  Boolean mFileChosen = false;
  FSSpec mFile{};
  SInt16 mKind = 0;
  std::unique_ptr<CFNUploader> mUploader;
  bool mUploading = false;
  bool mFirstView = false;
  bool mUploadStarted = false;
  bool mQueryRunning = false;
  myCDCFirmwareStruct mQuery;
  MPSemaphoreID mKillSemaphore = 0;  // the version query has ended
};

}  // namespace tessarine
