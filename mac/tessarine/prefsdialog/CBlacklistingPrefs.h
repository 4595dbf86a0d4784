#pragma once
// The blocked-numbers tab: the numbers the ISDN drivers refuse as callers,
// stored in the ISDN domain and sent to every controller of the ISDN and
// router bundles when the dialog is confirmed with a changed list.
#include <vector>

#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefsdialog/CPrefsView.h"

namespace tessarine {

class CNumberTable;

constexpr PaneIDT kPaneNumberTable = 2;
constexpr PaneIDT kPaneAddNumber = FourCC("Add ");
constexpr PaneIDT kPaneRemoveNumber = FourCC("Rmve");
constexpr MessageT msg_NumberSelectionChanged = 30502;
// The room for the numbers, each with its zero byte, in one request.
constexpr std::size_t kBlacklistRoom = 258;

class CBlacklistingPrefs : public CPrefsView, public LListener {
 public:
  enum { class_ID = FourCC("BPrf") };
  explicit CBlacklistingPrefs(LStream* stream) : CPrefsView(stream) {}

  // The working list, one per process; empty outside the dialog.
  static std::vector<TBlacklistItem>& BlacklistArray();
  static void LoadTempPrefs();
  static void SyncTempPrefs();
  // The leading numbers that fit in one request.
  static std::vector<TBlacklistItem> NumbersThatFit(const std::vector<TBlacklistItem>& list);

  void InitPrefsView(TTessarData* data) override;
  void FinishPrefsView() override;
  void ListenToMessage(MessageT message, void* param) override;
  void NewNumber();
  void DeleteNumber();

 protected:
  void FinishCreateSelf() override;

 private:
  CNumberTable* mTable = nullptr;
};

}  // namespace tessarine
