#pragma once
// Resources defined in code: string tables, dialog templates, icons and
// bitmaps of one module, as its resource script would give them.
#include <map>
#include <string>
#include <vector>

#include "platform/mfc/CommCtrl.h"
#include "platform/mfc/WinUser.h"

namespace mfc {

// One control of a dialog template; positions and sizes in dialog units.
struct DialogItem {
  std::string className;  // "Button", "Edit", "Static", "ComboBox", "ListBox", WC_LISTVIEW, ...
  std::string text;
  int id = IDC_STATIC;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;  // WS_CHILD and, unless `hidden`, WS_VISIBLE are added
  DWORD exStyle = 0;
  std::vector<std::string> items;  // initial entries of a combo or list box
  bool hidden = false;

  DialogItem& Hidden() {
    hidden = true;
    return *this;
  }
  DialogItem& Disabled() {
    style |= WS_DISABLED;
    return *this;
  }
  DialogItem& Style(DWORD more) {
    style |= more;
    return *this;
  }
  DialogItem& Items(std::vector<std::string> entries) {
    items = std::move(entries);
    return *this;
  }
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string font = "MS Sans Serif";
  int pointSize = 8;
  std::vector<DialogItem> items;

  DialogTemplate& Add(DialogItem item) {
    items.push_back(std::move(item));
    return *this;
  }
};

// Template styles of the two kinds of dialogs the programs use.
constexpr DWORD kModalDialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kChildDialogStyle = WS_CHILD | DS_CONTROL;

// Builders named after the resource compiler's statements.
DialogItem PushButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style = WS_TABSTOP);
DialogItem DefPushButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style = WS_TABSTOP);
DialogItem CheckBox(std::string text, int id, int x, int y, int cx, int cy, DWORD style = WS_TABSTOP);  // auto
DialogItem RadioButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style = 0);       // auto
DialogItem GroupBox(std::string text, int id, int x, int y, int cx, int cy);
DialogItem LText(std::string text, int id, int x, int y, int cx, int cy, DWORD style = 0);
DialogItem CText(std::string text, int id, int x, int y, int cx, int cy, DWORD style = 0);
DialogItem RText(std::string text, int id, int x, int y, int cx, int cy, DWORD style = 0);
DialogItem EditText(int id, int x, int y, int cx, int cy, DWORD style = ES_AUTOHSCROLL | WS_TABSTOP);
DialogItem ComboBox(int id, int x, int y, int cx, int cy,
                    DWORD style = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP);
DialogItem ListBox(int id, int x, int y, int cx, int cy, DWORD style = LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP);
DialogItem Control(std::string text, int id, std::string className, DWORD style, int x, int y, int cx, int cy);
DialogItem Icon(int iconId, int id, int x, int y);
DialogItem Bitmap(int bitmapId, int id, int x, int y);

class ResourceTable {
 public:
  struct BitmapInfo {
    int width = 16, height = 16;
    std::string description;
  };

  ResourceTable& AddString(UINT id, std::string text);
  // A text in the three languages: German at id, English at id + 100, French at id + 200.
  ResourceTable& AddStrings(UINT id, std::string german, std::string english, std::string french);
  ResourceTable& AddDialog(DialogTemplate dialog);
  // Takes a template out again (a module built without it).
  void RemoveDialog(int id) { dialogs_.erase(id); }
  ResourceTable& AddIcon(UINT id, std::string description = {});
  ResourceTable& AddBitmap(UINT id, int width, int height, std::string description = {});

  const std::string* FindString(UINT id) const;
  const DialogTemplate* FindDialog(int id) const;
  bool HasIcon(UINT id) const { return icons_.count(id) != 0; }
  const BitmapInfo* FindBitmap(UINT id) const;

 private:
  std::map<UINT, std::string> strings_;
  std::map<int, DialogTemplate> dialogs_;
  std::map<UINT, std::string> icons_;
  std::map<UINT, BitmapInfo> bitmaps_;
};

// The table behind an instance handle (null: the resource handle of the process).
const ResourceTable* FindResourceTable(HINSTANCE instance);
const DialogTemplate* FindDialogTemplate(HINSTANCE instance, int id);
HINSTANCE CurrentResourceHandle();
void SetCurrentResourceHandle(HINSTANCE instance);

}  // namespace mfc
