#pragma once
// What the per-controller list pages share: their texts in the chosen
// language, the Escape key they swallow, exact choices in their boxes, the
// message boxes they show, and the flag that tells whether their controls
// changed since they were last filled from the model.
#include <string>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;

// The text of string id in the application's language.
std::string PageText(CConfigApp* app, UINT id);
// Sets the text of the page's control id to string textId.
void SetPageText(CConfigApp* app, CWnd& page, int id, UINT textId);
// Whether the message is the Escape key going down (pages swallow it).
bool IsEscapeKey(const MSG* msg);
// Chooses the entry whose text equals text exactly (case counts); the first
// entry when none does. Returns the chosen index (-1 for an empty box).
int SelectExactText(CComboBox& box, const std::string& text);
// The text of the chosen entry; empty without a choice.
std::string ChosenText(const CComboBox& box);
// Takes the selection off every row (AddRow selects each row it adds).
void ClearRowSelection(CListCtrl& list);
// A message box with string textId and caption string captionId.
int ShowPageMessage(CConfigApp* app, UINT textId, UINT captionId, UINT type);

// Whether the user changed a page's controls since the page was last filled
// from the model. A page writes back only then, so that a hidden page
// whose rows are older than the model does not undo another page's edit.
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
  bool Pending() const { return changed_; }

 private:
  bool changed_ = false;
};

// The texts the list pages share (buttons, controller label, MSN label,
// the duplicate-entry caption).
void AddListPageStrings(mfc::ResourceTable& table);
