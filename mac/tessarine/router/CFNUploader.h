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
// On the serial (CDC) path the router is a USB modem: "AT**" asks it for
// download mode, the two images follow as two writes, and the router reports
// until it says "Device successfully updated"; "ATI3" asks its version.
// Closing the serial device can block, so it is closed in a task of its own
// that the loader panel waits for a bounded time.
#include <termios.h>

#include <cstddef>
#include <memory>

#include "platform/carbon/Files.h"
#include "platform/carbon/MacMemory.h"
#include "platform/cf/MacTypes.h"
#include "platform/macsys/Multiprocessing.h"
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
    kErrSerialOpen = -22,
    kErrSerialBlocking = -23,
    kErrSerialGetSettings = -24,
    kErrSerialSetSettings = -25,
    kErrSerialOpenVersion = -26,
    kErrSerialOpenUpload = -27,
    kErrDownloadWrite = -40,
    kErrDownloadShortWrite = -41,
    kErrDownloadRead = -42,
    kErrNoDownloadInit = -43,
    kErrFirstImageWrite = -50,
    kErrFirstImageShortWrite = -51,
    kErrSecondImageWrite = -60,
    kErrSecondImageShortWrite = -61,
    kErrReportRead = -62,
    kErrNoSuccessReport = -71,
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

  // The router's version over its serial line: "<n> (CDC) ", or item 14 of
  // STR# 13100 when the answer holds no "$", item 15 for any other failure
  // of the dialogue (0 in these cases); -21 without the device, -26 when it
  // cannot be opened.
  static OSStatus GetFNFirmwareVersionCDC(Str255 text);
  // Opens the device for reading and writing in raw mode, a read waiting at
  // most a second; the settings before into saved. 0 or -22 to -25.
  static OSStatus OpenSerialPort(const char* path, struct ::termios* saved, int* fd);
  // Restores the settings and closes the device in the close task.
  static void CloseSerialPort(int fd, const struct ::termios* saved);
  // Sends the command up to 4 times until anything comes back and reads the
  // number between the answer's "$" and the carriage return after it:
  // -1/-2 write error or short write, -3 read error, -4 no "$", -5 no
  // carriage return after it.
  static OSStatus ReadFNFWVersionCDC(int fd, const char* command, Str255 text);

  // The close task: whether one runs that nobody has waited for yet, and a
  // wait of at most the duration for its end (true when it ended; the mark
  // is cleared then). Detach clears the mark and leaves the task alone.
  static bool CloseTaskRunning();
  static bool WaitForCloseTask(Duration timeout);
  static void DetachCloseTask();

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
