#pragma once
// The router firmware uploader: writes the two images of a firmware file
// into a Fennowagon II router, through the router's driver bundle
// (manufacturer requests 18 to 21) in a preemptive task that the loader
// panel polls, and reads the router's current firmware version.
//
// A firmware file is a resource file: 'STR#' 128 holds the version texts of
// the two kinds (item 1 CDC, item 2 DRV), 'FLM_' 128 the first image, 'FLM_'
// 129 and 130 the second image of kind 0 (CDC) and kind 1 (DRV). The
// built-in one is the application's resource FN2Firmware.srec.
//
// The serial (CDC) path's dialogue is not built yet: an upload on that path
// reports that the router's serial device cannot be opened (-27).
#include <cstddef>
#include <memory>

#include "platform/carbon/Files.h"
#include "platform/carbon/MacMemory.h"
#include "platform/cf/MacTypes.h"
#include "platform/powerplant/PP_Types.h"

namespace tessarine {

// The loader's texts (STR#), shared by the uploader and its panel.
constexpr ResIDT kLoaderStrings = 13100;

class CFNUploader {
 public:
  enum : OSStatus {
    kErrChosenFileOpen = -10,
    kErrBuiltInFileOpen = -11,
    kErrBuiltInFileMissing = -12,
    kErrFirstImageMissing = -13,
    kErrSecondImageMissing = -14,
    kErrPauseSemaphore = -15,
    kErrUploadTask = -16,
    kErrNoRouterDevice = -21,
    kErrSerialOpenUpload = -27,
    kErrFileVersionChosen = -80,
    kErrFileVersionBuiltIn = -81,
    kUploadFinished = -90,
    kErrVersionRequest = -200,
    kErrDRVStart = -210,
    kErrDRVFirstBlock = -211,
    kErrDRVFirstEnd = -212,
    kErrDRVFirstPoll = -213,
    kErrDRVFirstState = -214,
    kErrDRVSecondBlock = -215,
    kErrDRVSecondEnd = -216,
    kErrDRVSecondPoll = -217,
    kErrDRVSecondState = -218,
  };
  static constexpr SInt32 kStatusRunning = -70;
  static constexpr SInt32 kStatusDone = 1;
  static constexpr UInt32 kBlockSize = 4096;

  CFNUploader();
  ~CFNUploader();
  CFNUploader(const CFNUploader&) = delete;
  CFNUploader& operator=(const CFNUploader&) = delete;

  void SetFW_CDC_Or_DRV(SInt16 kind) { mKind = kind; }
  void SetChoosenFWFileFSSpec(const FSSpec& spec) { mSpec = spec; }
  void SetFWFileSelcted(Boolean chosen) { mFileChosen = chosen; }

  // One step of the upload, called on every idle turn: 0 while it runs,
  // -90 when it has finished, else the error; the next call after -90 or an
  // error starts a new upload.
  OSStatus UploadFirmware(bool cdc);
  OSStatus DoInitUpload(bool cdc);
  SInt32 GetStatus() const;

  // The version text of the kind in the chosen file (-80 when it cannot be
  // opened) or in the built-in file (-81).
  static OSStatus GetFirmwareFileVersion(bool chosen, const FSSpec& spec, SInt16 kind, Str255 text);
  // The router's version through the bundle: "<text> (DRV) ", item 13 of
  // STR# 13100 for "0"; -200 when the request fails.
  static OSStatus GetFNFirmwareVersionDRV(Str255 text);

  // The callout device path of the router's serial device (a modem serial
  // stream whose USB parent is the "Fennowagon II" or "FennoWagon II"), as
  // ASCII into path; with no path only whether it is there. 0 or -21.
  static OSStatus CheckDeviceCDC(char* path, std::size_t size);

  struct TUploadParams;

 private:
  // Opens the chosen or the built-in file's resource fork; its reference
  // number or -1 with the error.
  static SInt16 OpenFirmwareFile(bool chosen, FSSpec& spec, OSStatus* error, OSStatus chosenErr, OSStatus openErr,
                                 OSStatus missingErr);
  Boolean mFileChosen = false;
  FSSpec mSpec{};
  SInt16 mKind = 0;
  UInt16 mUploadState = 1;
  std::shared_ptr<TUploadParams> mParams;  // shared with the running task
};

}  // namespace tessarine
