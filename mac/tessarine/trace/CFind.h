#pragma once
// Find in the trace windows: one find text and one find window for the
// program, searching whichever trace view is active (Boyer-Moore-Horspool).
#include <string>

#include "platform/powerplant/LCommander.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LWindow.h"
#include "mac/tessarine/trace/FindText.h"
#include "platform/powerplant/WTextView.h"

namespace tessarine {

constexpr CommandT cmd_FindWindowClosed = 6299;
constexpr CommandT cmd_Find = 6300;
constexpr CommandT cmd_FindNext = 6301;
constexpr CommandT cmd_UseSelection = 6302;
constexpr CommandT cmd_FindSet = 6303;
constexpr CommandT cmd_StartDisplay = 6310;
constexpr CommandT cmd_StopDisplay = 6311;
constexpr CommandT cmd_FindTextChanged = 6357;
constexpr ResIDT kFindMenu = 6050;
constexpr ResIDT kFindWindow = 6200;

class CSearchWindow;

class CFind {
 public:
  static void InitMixInClass(LCommander* commander, WTextView* view, SInt32 findPosition);
  static void SetActive(bool active);
  static bool IsActive();
  static void OpenFindWindow();
  static void CopySelectionToFind();
  // 1 found and selected, 0 not found, 3 no find text.
  static SInt16 DoFindNext();
  static void AppendExtraMenu();
  static SInt32 GetFindPosition();
  static void SetFindText(const std::string& text);
  static std::string GetFindText();
  static bool SelectionIsValid();
  static CSearchWindow* GetFindWindow();
  static void FindWindowClosed();
  // Enables the find window's Find button by whether a find text is set.
  static void UpdateFindButton();
  // The find commands of a trace window: true when it is one. Find next
  // leaves DoFindNext's result in *found.
  static bool ObeyFindCommand(CommandT command, SInt16* found);
  static bool FindCommandStatus(CommandT command, const WTextView* view, Boolean& outEnabled);
};

// The find window's text field: each change the user makes says so (6257).
class CFindTextField : public LEditText {
 public:
  enum { class_ID = FourCC("FTxt") };
  explicit CFindTextField(LStream* stream) : LEditText(stream) {}

 protected:
  void UserChangedText() override;
};

class CSearchWindow : public LWindow, public LListener {
 public:
  enum { class_ID = FourCC("SrcW") };
  explicit CSearchWindow(LStream* stream) : LWindow(stream) {}
  ~CSearchWindow() override;
  void InitWindow();
  void SetFindText(const std::string& text);
  std::string GetFindText() const;
  void EnableFind(bool on);
  void ListenToMessage(MessageT message, void* param) override;
  Boolean HandleKeyPress(const EventRecord& keyEvent) override;
};

}  // namespace tessarine
