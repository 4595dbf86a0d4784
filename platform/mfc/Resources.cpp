/*
 * Builds dialog templates and tables of strings, icons and bitmaps in code, and answers the Win32
 * resource calls from them. The builder functions produce DialogItem values, a ResourceTable
 * collects the resources of one module, and LoadResourceModule registers that table under an
 * invented instance handle. LoadString, LoadBitmap and LoadIcon with a non-null instance turn the
 * handle back into a table through FindResourceTable and look the id up there. The registry, the
 * default resource handle, the strict flag and the current cursor share the detail::Ui() state.
 * The registry keeps only the address of a table, so a table must outlive its registration.
 */
#include "platform/mfc/Resources.h"

#include <cstring>
#include <stdexcept>

#include "platform/mfc/Internal.h"

namespace mfc::detail {
HICON ResourceIcon(HINSTANCE instance, UINT id, bool cursor);
}

namespace mfc {

using detail::Cat;

namespace {
// Common base of the builders below. It leaves exStyle, items and hidden at their defaults, so a
// builder that needs an extended style sets it afterwards.
DialogItem Item(std::string cls, std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  DialogItem item;
  item.className = std::move(cls);
  item.text = std::move(text);
  item.id = id;
  item.x = x, item.y = y, item.cx = cx, item.cy = cy;
  item.style = style;
  return item;
}
}  // namespace

DialogItem PushButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("Button", std::move(text), id, x, y, cx, cy, BS_PUSHBUTTON | style);
}
// The button kind is or-ed with the caller's flags, so style must not carry another BS_ kind:
// BS_DEFPUSHBUTTON (1) with BS_CHECKBOX (2) would give 3, which is BS_AUTOCHECKBOX.
DialogItem DefPushButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("Button", std::move(text), id, x, y, cx, cy, BS_DEFPUSHBUTTON | style);
}
DialogItem CheckBox(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("Button", std::move(text), id, x, y, cx, cy, BS_AUTOCHECKBOX | style);
}
DialogItem RadioButton(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("Button", std::move(text), id, x, y, cx, cy, BS_AUTORADIOBUTTON | style);
}
DialogItem GroupBox(std::string text, int id, int x, int y, int cx, int cy) {
  return Item("Button", std::move(text), id, x, y, cx, cy, BS_GROUPBOX);
}
DialogItem LText(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("Static", std::move(text), id, x, y, cx, cy, SS_LEFT | style);
}
DialogItem CText(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("Static", std::move(text), id, x, y, cx, cy, SS_CENTER | style);
}
DialogItem RText(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("Static", std::move(text), id, x, y, cx, cy, SS_RIGHT | style);
}
DialogItem EditText(int id, int x, int y, int cx, int cy, DWORD style) {
  DialogItem item = Item("Edit", "", id, x, y, cx, cy, style);
  item.exStyle = WS_EX_CLIENTEDGE;
  return item;
}
DialogItem ComboBox(int id, int x, int y, int cx, int cy, DWORD style) {
  return Item("ComboBox", "", id, x, y, cx, cy, style);
}
DialogItem ListBox(int id, int x, int y, int cx, int cy, DWORD style) {
  DialogItem item = Item("ListBox", "", id, x, y, cx, cy, style);
  item.exStyle = WS_EX_CLIENTEDGE;
  return item;
}
// The argument order differs from the other builders: class and style come before the position. No
// kind bits are added, so style must be complete for the class.
DialogItem Control(std::string text, int id, std::string className, DWORD style, int x, int y, int cx, int cy) {
  return Item(std::move(className), std::move(text), id, x, y, cx, cy, style);
}
namespace {
// Writes a numeric resource id in the "#number" notation of Win32, so that it fits into the text
// field of an item: 128 becomes "#128".
std::string ResourceName(int id) {
  std::string name = "#";
  name += std::to_string(id);
  return name;
}
}  // namespace
DialogItem Icon(int iconId, int id, int x, int y) {
  return Item("Static", ResourceName(iconId), id, x, y, 21, 20, SS_ICON);
}
DialogItem Bitmap(int bitmapId, int id, int x, int y) {
  return Item("Static", ResourceName(bitmapId), id, x, y, 0, 0, SS_BITMAP);
}

// Repeating an id with the same text is harmless; a different text throws and the first one stays.
// The text is copied into the map, not moved, because it is still needed for the comparison.
ResourceTable& ResourceTable::AddString(UINT id, std::string text) {
  auto [it, inserted] = strings_.emplace(id, text);
  if (!inserted && it->second != text)
    throw std::logic_error(Cat("string ", std::to_string(id), " defined twice with different texts"));
  return *this;
}

// With id 1000 the texts land at 1000, 1100 and 1200. Id blocks must therefore not overlap these
// offsets, or AddString throws when the texts differ; texts added before the throw remain.
ResourceTable& ResourceTable::AddStrings(UINT id, std::string german, std::string english, std::string french) {
  AddString(id, std::move(german));
  AddString(id + 100, std::move(english));
  AddString(id + 200, std::move(french));
  return *this;
}

ResourceTable& ResourceTable::AddDialog(DialogTemplate dialog) {
  // Read before the move below, which empties the template.
  int id = dialog.id;
  if (dialogs_.count(id)) throw std::logic_error(Cat("dialog ", std::to_string(id), " defined twice"));
  dialogs_.emplace(id, std::move(dialog));
  return *this;
}

// Unlike strings and dialogs, a repeated icon or bitmap id silently replaces the earlier entry.
ResourceTable& ResourceTable::AddIcon(UINT id, std::string description) {
  icons_[id] = std::move(description);
  return *this;
}

ResourceTable& ResourceTable::AddBitmap(UINT id, int width, int height, std::string description) {
  bitmaps_[id] = BitmapInfo{width, height, std::move(description)};
  return *this;
}

// The pointer leads into the map and stays valid while other entries are added, since map nodes do
// not move.
const std::string* ResourceTable::FindString(UINT id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? nullptr : &it->second;
}

const DialogTemplate* ResourceTable::FindDialog(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}

const ResourceTable::BitmapInfo* ResourceTable::FindBitmap(UINT id) const {
  auto it = bitmaps_.find(id);
  return it == bitmaps_.end() ? nullptr : &it->second;
}

const ResourceTable* FindResourceTable(HINSTANCE instance) {
  auto& ui = detail::Ui();
  // A null instance means the default resource handle. If that is null too, the first registered
  // table serves. A non-null handle that is not registered finds nothing and gets no such
  // fallback.
  if (!instance) instance = ui.resourceHandle;
  if (!instance) return ui.resources.empty() ? nullptr : ui.resources.begin()->second;
  auto it = ui.resources.find(instance);
  return it == ui.resources.end() ? nullptr : it->second;
}

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, int id) {
  const ResourceTable* table = FindResourceTable(instance);
  const DialogTemplate* t = table ? table->FindDialog(id) : nullptr;
  if (!t) {
    // Fall back to any module of the process, as a program with several resource DLLs would search.
    for (auto& [h, tbl] : detail::Ui().resources)
      if ((t = tbl->FindDialog(id))) break;
  }
  return t;
}

HINSTANCE CurrentResourceHandle() { return detail::Ui().resourceHandle; }
void SetCurrentResourceHandle(HINSTANCE instance) { detail::Ui().resourceHandle = instance; }

// Loading the same table again returns its existing handle. The counter only grows, so the handle
// of a freed module is not given out again by this function.
HINSTANCE LoadResourceModule(const ResourceTable& table) {
  auto& ui = detail::Ui();
  for (auto& [h, t] : ui.resources)
    if (t == &table) return h;
  ui.nextInstance += 0x10000;
  auto h = reinterpret_cast<HINSTANCE>(ui.nextInstance);
  ui.resources[h] = &table;
  // The first module loaded while no default is set becomes the default for null instances.
  if (!ui.resourceHandle) ui.resourceHandle = h;
  return h;
}

void FreeResourceModule(HINSTANCE instance) {
  auto& ui = detail::Ui();
  ui.resources.erase(instance);
  // No other module is promoted to default here; lookups with a null instance then use the first
  // table still registered.
  if (ui.resourceHandle == instance) ui.resourceHandle = nullptr;
}

void SetStrictStrings(bool strict) { detail::Ui().strictStrings = strict; }

bool WaitCursorShown() {
  auto& ui = detail::Ui();
  // The null test comes first so that a missing cursor never counts as the wait cursor. The
  // comparison relies on repeated loads of one cursor giving the same handle.
  return ui.cursor && ui.cursor == LoadCursor(nullptr, IDC_WAIT);
}

}  // namespace mfc

using namespace mfc::detail;

// Returns the number of characters copied without the terminator. A missing string leaves an empty
// buffer and returns 0, and is reported only in strict mode.
int LoadString(HINSTANCE instance, UINT id, LPTSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  const mfc::ResourceTable* table = mfc::FindResourceTable(instance);
  const std::string* s = table ? table->FindString(id) : nullptr;
  if (!s) {
    if (Ui().strictStrings) ReportFailure(Cat("LoadString: no string ", std::to_string(id)));
    return 0;
  }
  // One place is kept for the terminator: "Hello" with size 4 copies "Hel" and returns 3.
  int n = std::min<int>(static_cast<int>(s->size()), size - 1);
  std::memcpy(buffer, s->data(), static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}

HICON LoadIcon(HINSTANCE instance, LPCTSTR name) {
  // Resources are keyed by number only, so a real string name is turned away before the pointer is
  // read as an id.
  if (!IS_INTRESOURCE(name)) return nullptr;
  UINT id = static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
  // A null instance asks for a system icon, which no table lists, so the check is skipped.
  if (instance) {
    const mfc::ResourceTable* table = mfc::FindResourceTable(instance);
    if (!table || !table->HasIcon(id)) {
      if (Ui().strictStrings) ReportFailure(Cat("LoadIcon: no icon ", std::to_string(id)));
      return nullptr;
    }
  }
  return ResourceIcon(instance, id, false);
}

// Tables hold no cursors, so neither the instance nor the id is checked against one.
HCURSOR LoadCursor(HINSTANCE instance, LPCTSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  return ResourceIcon(instance, static_cast<UINT>(reinterpret_cast<UINT_PTR>(name)), true);
}

HBITMAP LoadBitmap(HINSTANCE instance, LPCTSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  UINT id = static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
  const mfc::ResourceTable* table = mfc::FindResourceTable(instance);
  const mfc::ResourceTable::BitmapInfo* info = table ? table->FindBitmap(id) : nullptr;
  if (!info) {
    if (Ui().strictStrings) ReportFailure(Cat("LoadBitmap: no bitmap ", std::to_string(id)));
    return nullptr;
  }
  HGDIOBJ obj = CreateSolidBrush(0);  // a fresh object, then turned into a bitmap
  GdiObject* o = Gdi(obj);
  // Only the size and the id of the table entry are recorded on the object.
  o->kind = GdiObject::kBitmap;
  o->width = info->width;
  o->height = info->height;
  o->resourceId = id;
  return obj;
}

// Returns the former cursor so that the caller can restore it later.
HCURSOR SetCursor(HCURSOR cursor) {
  auto& ui = Ui();
  HCURSOR old = ui.cursor;
  ui.cursor = cursor;
  return old;
}

HCURSOR GetCursor() { return Ui().cursor; }
