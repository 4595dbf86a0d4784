/*
 * Keeps menus in memory and converts them to and from resource bytes. Item calls look the item up
 * by its number from 1, and a number out of range changes nothing and reads as an empty or default
 * value, or as paramErr for commands. AddMenuResource writes the byte layout that GetMenu parses,
 * and AddMenuBarResource the one that ReadMenuBar parses, so each pair must change together. Menus
 * from NewMenu and GetMenu belong to the caller until DisposeMenu.
 */
#include "platform/carbon/Menus.h"

#include <algorithm>
#include <cstring>

struct OpaqueMenuRef {
  struct Item {
    std::string text;
    bool enabled = true;
    SInt16 mark = noMark;
    MenuCommand command = 0;
  };
  MenuID id = 0;
  std::string title;
  std::vector<Item> items;
  // Turns a number from 1 into a position from 0, with null for 0 or anything past the end. The
  // pointer lasts only until items are added or removed, since the vector may move them.
  Item* At(MenuItemIndex i) { return i >= 1 && i <= items.size() ? &items[i - 1u] : nullptr; }
};

namespace {
std::string P(ConstStr255Param p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }
void ToP(const std::string& s, StringPtr out) {
  if (!out) return;
  std::size_t n = std::min<std::size_t>(s.size(), 255);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, s.data(), n);
}
void Put16(std::vector<UInt8>& out, UInt16 v) {
  out.push_back(static_cast<UInt8>(v >> 8));
  out.push_back(static_cast<UInt8>(v));
}
void PutP(std::vector<UInt8>& out, const std::string& s) {
  // The text is cut to what its length byte can state; otherwise a reader would take the leftover
  // bytes for the next field.
  std::size_t n = std::min<std::size_t>(s.size(), 255);
  out.push_back(static_cast<UInt8>(n));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<long>(n));
}
}  // namespace

MenuRef NewMenu(MenuID id, ConstStr255Param title) {
  auto* m = new OpaqueMenuRef;
  m->id = id;
  m->title = P(title);
  return m;
}

void DisposeMenu(MenuRef menu) { delete menu; }

// Walks the bytes with a moving offset. A menu 128 titled "File" with one item "Open" has its id
// at bytes 0 and 1, the title at 2 to 6, the item count at 7 and 8, the item text at 9 to 13 and
// its command at 14 to 17. Texts are copied, so the menu keeps no pointer into the resource.
MenuRef GetMenu(ResID id) {
  Handle h = GetResource(FourCC("MENU"), id);
  if (!h) return nullptr;
  auto* d = reinterpret_cast<const UInt8*>(*h);
  std::size_t size = static_cast<std::size_t>(GetHandleSize(h));
  // The smallest start is two id bytes and the title's length byte.
  if (size < 3) return nullptr;
  auto* m = new OpaqueMenuRef;
  m->id = static_cast<MenuID>(d[0] << 8 | d[1]);
  std::size_t at = 2;
  auto text = [&](std::string& out) {
    // Checks the length byte and then the whole text against the size before reading, and moves
    // the offset only on success.
    if (at >= size || at + 1 + d[at] > size) return false;
    out.assign(reinterpret_cast<const char*>(d + at + 1), d[at]);
    at += 1 + d[at];
    return true;
  };
  // A title that runs over the end, or no room for the item count after it, yields no menu at all.
  if (!text(m->title) || at + 2 > size) {
    delete m;
    return nullptr;
  }
  std::size_t count = static_cast<std::size_t>(d[at] << 8 | d[at + 1]);
  at += 2;
  for (std::size_t i = 0; i < count; ++i) {
    OpaqueMenuRef::Item item;
    // Data that ends early stops the loop, and the menu keeps the items read in full up to there.
    if (!text(item.text) || at + 4 > size) break;
    item.command = static_cast<MenuCommand>(d[at]) << 24 | static_cast<MenuCommand>(d[at + 1]) << 16 |
                   static_cast<MenuCommand>(d[at + 2]) << 8 | d[at + 3];
    at += 4;
    m->items.push_back(item);
  }
  return m;
}

MenuID GetMenuID(MenuRef menu) { return menu ? menu->id : 0; }
void GetMenuTitle(MenuRef menu, StringPtr title) { ToP(menu ? menu->title : std::string(), title); }

OSStatus AppendMenuItemText(MenuRef menu, ConstStr255Param text) {
  if (!menu) return paramErr;
  // Only the text is given, so the item starts enabled, without a mark and with command 0.
  menu->items.push_back(OpaqueMenuRef::Item{P(text)});
  return noErr;
}

OSStatus InsertMenuItemText(MenuRef menu, ConstStr255Param text, MenuItemIndex afterItem) {
  if (!menu) return paramErr;
  // Item numbers from 1 serve directly as the insert position: 0 puts the item first, 1 makes it
  // item 2, and a number past the end appends it.
  std::size_t at = std::min<std::size_t>(afterItem, menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<long>(at), OpaqueMenuRef::Item{P(text)});
  return noErr;
}

void DeleteMenuItem(MenuRef menu, MenuItemIndex item) {
  if (menu && menu->At(item)) menu->items.erase(menu->items.begin() + (item - 1));
}

UInt16 CountMenuItems(MenuRef menu) { return menu ? static_cast<UInt16>(menu->items.size()) : 0; }

void GetMenuItemText(MenuRef menu, MenuItemIndex item, StringPtr text) {
  auto* i = menu ? menu->At(item) : nullptr;
  ToP(i ? i->text : std::string(), text);
}

void SetMenuItemText(MenuRef menu, MenuItemIndex item, ConstStr255Param text) {
  if (auto* i = menu ? menu->At(item) : nullptr) i->text = P(text);
}

void EnableMenuItem(MenuRef menu, MenuItemIndex item) {
  if (auto* i = menu ? menu->At(item) : nullptr) i->enabled = true;
}

void DisableMenuItem(MenuRef menu, MenuItemIndex item) {
  if (auto* i = menu ? menu->At(item) : nullptr) i->enabled = false;
}

Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item) {
  auto* i = menu ? menu->At(item) : nullptr;
  return i && i->enabled;
}

void SetItemMark(MenuRef menu, MenuItemIndex item, SInt16 mark) {
  if (auto* i = menu ? menu->At(item) : nullptr) i->mark = mark;
}

void GetItemMark(MenuRef menu, MenuItemIndex item, SInt16* mark) {
  auto* i = menu ? menu->At(item) : nullptr;
  // A missing item reads as unmarked, so the output is set even then.
  if (mark) *mark = i ? i->mark : SInt16{noMark};
}

OSErr SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command) {
  auto* i = menu ? menu->At(item) : nullptr;
  if (!i) return paramErr;
  i->command = command;
  return noErr;
}

OSErr GetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand* command) {
  auto* i = menu ? menu->At(item) : nullptr;
  if (!i || !command) return paramErr;
  *command = i->command;
  return noErr;
}

namespace carbon {

void AddMenuResource(ResourceFork& fork, ResID id, const std::string& title, const std::vector<MenuItemSpec>& items) {
  std::vector<UInt8> d;
  Put16(d, static_cast<UInt16>(id));
  PutP(d, title);
  Put16(d, static_cast<UInt16>(items.size()));
  for (const MenuItemSpec& i : items) {
    PutP(d, i.text);
    // Writes the command with its high byte first, as GetMenu reads it: 0x01020304 becomes 01 02
    // 03 04.
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<UInt8>(static_cast<UInt32>(i.command) >> s));
  }
  fork.Add(FourCC("MENU"), id, std::move(d));
}

void AddMenuBarResource(ResourceFork& fork, ResID id, const std::vector<ResID>& menus) {
  std::vector<UInt8> d;
  Put16(d, static_cast<UInt16>(menus.size()));
  for (ResID m : menus) Put16(d, static_cast<UInt16>(m));
  fork.Add(FourCC("MBAR"), id, std::move(d));
}

std::vector<ResID> ReadMenuBar(ResID id) {
  std::vector<ResID> out;
  Handle h = GetResource(FourCC("MBAR"), id);
  if (!h || GetHandleSize(h) < 2) return out;
  auto* d = reinterpret_cast<const UInt8*>(*h);
  std::size_t count = static_cast<std::size_t>(d[0] << 8 | d[1]);
  // The count comes from the data, so the size limits it as well. The tested offset is the last
  // byte of entry i: a count of 3 in 6 bytes reads the ids ending at 3 and 5 and stops before 7.
  for (std::size_t i = 0; i < count && 2 + 2 * i + 1 < static_cast<std::size_t>(GetHandleSize(h)); ++i)
    out.push_back(static_cast<ResID>(d[2 + 2 * i] << 8 | d[3 + 2 * i]));
  return out;
}

}  // namespace carbon
