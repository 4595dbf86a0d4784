#pragma once
// The adapter-sharing client panel: the VinShare server's address and
// port, guest access or a user name with a password, kept in ServerInfo of
// the ISDN domain and handed to the ISDN bundle, whose sharing client uses
// them. Two tools: a search that walks a range of addresses and ports and
// lists the servers that answer, and a test of one address and port.
//
// The search runs in a preemptive task that hands each answer to the
// dialog through a one-slot mailbox: the task writes the record and sets the
// ready flag; the dialog takes it, clears the flag and signals the slot
// semaphore. The task signals the end semaphore whenever it ends.
#include <memory>
#include <string>
#include <vector>

#include "mac/capibundle/CapiRecords.h"
#include "mac/tessarine/panels/CPortPanel.h"
#include "mac/tessarine/sharing/VinShareFilter.h"
#include "platform/cf/MacTypes.h"
#include "platform/macsys/Multiprocessing.h"

namespace tessarine {

constexpr UInt32 kVinShareDefaultPort = 20010;

constexpr PaneIDT kPaneVSAddress = 3;
constexpr PaneIDT kPaneVSPort = 5;
constexpr PaneIDT kPaneVSSearch = 6;
constexpr PaneIDT kPaneVSGuest = 8;
constexpr PaneIDT kPaneVSUser = 9;
constexpr PaneIDT kPaneVSUserName = 11;
constexpr PaneIDT kPaneVSPassword = 13;
constexpr PaneIDT kPaneVSTest = 14;
constexpr PaneIDT kPaneVSApply = 15;

constexpr MessageT msg_VSAddressChanged = 11003;
constexpr MessageT msg_VSPortChanged = 11005;
constexpr MessageT msg_VSSearch = 11006;
constexpr MessageT msg_VSGuest = 11008;
constexpr MessageT msg_VSUser = 11009;
constexpr MessageT msg_VSUserChanged = 11011;
constexpr MessageT msg_VSPasswordChanged = 11013;
constexpr MessageT msg_VSTest = 11014;
constexpr MessageT msg_VSApply = 11015;

// The search range dialog, the search dialog, the preview and the test result.
constexpr ResIDT kVSRangeDialog = 11500;
constexpr ResIDT kVSSearchDialog = 11590;
constexpr ResIDT kVSPreview = 11600;
constexpr ResIDT kVSTestDialog = 11650;
constexpr ResIDT kVSKindStrings = 11590;
constexpr ResIDT kVSStrings = 11600;
constexpr ResIDT kVSUnappliedAlert = 1100;
constexpr ResIDT kVSErrorAlert = 1000;  // not shifted

constexpr PaneIDT kPaneRangeFirstAddress = 3;
constexpr PaneIDT kPaneRangeLastAddress = 5;
constexpr PaneIDT kPaneRangeFirstPort = 7;
constexpr PaneIDT kPaneRangeLastPort = 9;
constexpr PaneIDT kPaneSearchTable = 3;
constexpr PaneIDT kPaneSearchPreview = 4;
constexpr PaneIDT kPaneSearchStop = 5;
constexpr PaneIDT kPaneSearchStatus = 6;
constexpr PaneIDT kPaneSearchProgress = 7;
constexpr PaneIDT kPaneTestPreview = 2;
constexpr PaneIDT kPaneTestAddress = 3;
constexpr PaneIDT kPaneTestPort = 4;
constexpr PaneIDT kPanePreviewName = 9;
constexpr PaneIDT kPanePreviewKind = 10;
constexpr PaneIDT kPanePreviewVersion1 = 11;
constexpr PaneIDT kPanePreviewCaption = 12;
constexpr PaneIDT kPanePreviewVersion2 = 13;

constexpr MessageT msg_VSRowSelected = 11593;
constexpr MessageT msg_VSSelectionCleared = 11594;
constexpr MessageT msg_VSStop = 11595;

// The search range: addresses and ports as numbers and as typed.
struct TVSRange {
  UInt32 firstAddress = 0, lastAddress = 0;
  UInt16 firstPort = kVinShareDefaultPort, lastPort = 0;
  std::string firstAddressText, lastAddressText, firstPortText, lastPortText;
};

class CVinShare : public CPortPanel {
 public:
  enum { class_ID = FourCC("VShr") };
  explicit CVinShare(LStream* stream);
  ~CVinShare() override;

  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override;
  void ListenToMessage(MessageT message, void* param) override;

  // The panes into ServerInfo, then the settings to the bundle. A failure
  // shows the error; the settings stay saved.
  OSStatus ApplyChanges();
  void SaveConfigurationData();
  // Sends the stored settings to the ISDN bundle (request 29): noErr and
  // nothing sent without settings, the resolver's error for an address it
  // refuses, else the request's result.
  static OSStatus WriteDataToDriver();
  // The address text (dotted or a host name) as a 32-bit address.
  static OSStatus OTValidateAddress(ConstStringPtr text, UInt32* address);
  // The default range on the local network; unchanged when the interface
  // cannot be asked.
  void GetLocalIPAddressRange();
  // The range dialog: true on OK.
  bool DoSearchDialog();
  void SearchForServer();
  void ValidateIP();

  const TVSRange& Range() const { return mRange; }
  static bool IsDirty();

  // The search and test task's parameter: the range and current position in
  // the block, the panel's mailbox and flags.
  struct TSearch;

 private:
  // Checks the range as the search needs it; false (and the default range)
  // after the error alert.
  bool CheckRange();
  void ReadRangeFields(LView* dialog);
  void SetDirty();
  void EnableUserPanes(bool enable);
  std::shared_ptr<TSearch> StartTask(const capibundle::serverInfo& block, bool wait);
  void StopTask(TSearch& search);

  TTessarData* mData = nullptr;
  capibundle::serverInfo mSearchBlock{};
  capibundle::serverInfo mTestBlock{};
  TVSRange mRange;
  MPSemaphoreID mSlotSemaphore = 0;
  MPSemaphoreID mEndSemaphore = 0;
};

// The preview of a server's answer in a view of PPob 11600.
void FillInServerPreview(LView* view, const capibundle::serverInfo& info);
void ClearServerPreview(LView* view);

}  // namespace tessarine
