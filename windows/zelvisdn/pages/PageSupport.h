#pragma once
// What the list pages share besides the page helpers of ConfigPages.h:
// exact choices in their boxes, the setup, search and buttons of their
// rows, message boxes with a caption of their own, the controller a page
// loads and writes, and the flag that tells whether their controls changed
// since they were last filled from the model.
#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"

class CConfigApp;
class CSortListCtrl;
class DataBrowser;
struct ControllerSettings;
class CPageChanges;

// Chooses the entry whose text equals text exactly (case counts); the first
// entry when none does. Returns the chosen index (-1 for an empty box).
int SelectExactText(CComboBox& box, const std::string& text);
// The text of the chosen entry; empty without a choice.
std::string ChosenText(const CComboBox& box);
// Takes the selection off every row (AddRow selects each row it adds).
void ClearRowSelection(CListCtrl& list);
// A message box with string textId and caption string captionId.
int ShowPageMessage(int language, UINT textId, UINT captionId, UINT type);
// The warning that a row is in the list already: string textId under the
// duplicate caption.
int ShowDuplicateMessage(int language, UINT textId);
// PageMessage (the applet's caption, the page as owner) with "%1" in the
// text replaced by insert.
int PageMessageWith(CWnd& page, int language, UINT textId, const std::string& insert, UINT type);

// ---- the list pages' rows ----------------------------------------------------

// A column of a page's list: its title (string id) and width.
struct PageColumn {
  UINT title;
  int width;
};
// The list of a page: report columns titled in the language, the first
// `sorted` of them (all for -1) sorted as text regardless of case, rows
// highlighted across all columns.
void InitPageList(CSortListCtrl& list, int language, const std::vector<PageColumn>& columns, int sorted = -1);
// Retitles a column of a report list.
void SetColumnTitle(CListCtrl& list, int column, const std::string& title);
// The list filled: no row selected, the columns fitted to their texts.
void ShowRowsUnselected(CSortListCtrl& list);
// The first row whose text in column is text exactly, passing over row
// except; -1 when there is none.
int FindRowText(const CListCtrl& list, int column, const std::string& text, int except = -1);
// Chooses the entry of box that a row shows in column (SelectExactText).
int SelectRowText(CComboBox& box, const CListCtrl& list, int row, int column);
// Add (replace false) or Replace (true) on a page whose fields make one
// row. Nothing happens without complete fields or, for Replace, without a
// selected row: false. A row the list has already (duplicate) is refused
// with warning textId; else Replace deletes the selected row and addRow
// puts the fields' row in. True when the page's buttons want updating.
bool EditFieldsRow(CSortListCtrl& list, bool replace, bool complete, bool duplicate, int language, UINT textId,
                   const std::function<void()>& addRow);
// Add with complete fields, Replace with complete fields and a row
// selected, Delete with a row selected.
void EnableRowButtons(CWnd& page, bool complete, bool selected);

// ---- controllers and texts ---------------------------------------------------

// The applet's icon, for a page's window.
HICON PageIcon();
// Fills the controller box; the controller to show first: the
// application's current one (0 without an application).
int FillControllerBox(CComboBox& box, CConfigApp* app, DataBrowser* model);
// A controller's settings; null without a model or for an index it lacks.
ControllerSettings* PageController(DataBrowser* model, int controller);
// The controller a transfer writes: -1 stands for the one shown (and is
// replaced by it). Null when there is nothing to write to.
ControllerSettings* TransferTarget(DataBrowser* model, int& controller, int shown);
// The same for a page that tracks its changes: null also when nothing
// changed since the page was filled. Takes the change.
ControllerSettings* ChangedTarget(CPageChanges& changes, DataBrowser* model, int& controller, int shown);
// The start of filling a page from controller: it is the one shown, the
// controller box shows it, and no change of the user's is pending.
void LoadController(int controller, int& shown, CComboBox& box, CPageChanges& changes);
// The number a controller sends on every line, when it has one.
const std::string* SingleCallerIdOf(const ControllerSettings* c);
// The currency symbol, written to the applet's log.
std::string LoggedCurrencySymbol(CConfigApp* app);
// Sets the text of edit id from within the page's own EN_CHANGE handling:
// `rewriting` is true meanwhile, so that the handler knows the change it
// causes; the caret goes behind the text.
void RewriteEditText(CWnd& page, int id, const std::string& text, bool& rewriting);

// Whether the user changed a page's controls since the page was last filled
// from the model. A page writes back only then, so that a page whose rows
// are older than the model never undoes another page's edit.
class CPageChanges {
 public:
  // A user's change: remembered, and Apply enabled.
  void Changed(CConfigApp* app);
  // A value the page made itself: written with the next transfer, without
  // enabling Apply.
  void Pending() { changed_ = true; }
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
