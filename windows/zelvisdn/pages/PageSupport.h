#pragma once
// What the list pages share besides the page helpers of ConfigPages.h:
// exact choices in their boxes, rows without selection, message boxes with
// a caption of their own, and the flag that tells whether their controls
// changed since they were last filled from the model.
#include <string>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"

class CConfigApp;

// Chooses the entry whose text equals text exactly (case counts); the first
// entry when none does. Returns the chosen index (-1 for an empty box).
int SelectExactText(CComboBox& box, const std::string& text);
// The text of the chosen entry; empty without a choice.
std::string ChosenText(const CComboBox& box);
// Takes the selection off every row (AddRow selects each row it adds).
void ClearRowSelection(CListCtrl& list);
// A message box with string textId and caption string captionId.
int ShowPageMessage(int language, UINT textId, UINT captionId, UINT type);

// Whether the user changed a page's controls since the page was last filled
// from the model. A page writes back only then, so that a page whose rows
// are older than the model never undoes another page's edit.
class CPageChanges {
 public:
  // A user's change: remembered, and Apply enabled.
  void Changed(CConfigApp* app);
  void Loaded() { changed_ = false; }
  // True once after a change: the transfer that takes it into the model.
  bool Take() {
    bool was = changed_;
    changed_ = false;
    return was;
  }

 private:
  bool changed_ = false;
};
