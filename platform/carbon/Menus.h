#pragma once
// The Menu Manager: menus with items that have a text, an enabled state, a
// mark and a command. Item numbers count from 1. 'MENU' resources hold the
// menu id, its title and its items with their commands (big-endian).
#include <string>
#include <utility>
#include <vector>

#include "platform/carbon/Resources.h"

struct OpaqueMenuRef;
using MenuRef = OpaqueMenuRef*;
using MenuHandle = MenuRef;
using MenuID = SInt16;
using MenuItemIndex = UInt16;
using MenuCommand = UInt32;

enum : SInt16 { noMark = 0, checkMark = 0x12, diamondMark = 0x13 };

MenuRef NewMenu(MenuID id, ConstStr255Param title);
void DisposeMenu(MenuRef menu);
// A new menu from 'MENU' id; null when the resource is missing.
MenuRef GetMenu(ResID id);
MenuID GetMenuID(MenuRef menu);
void GetMenuTitle(MenuRef menu, StringPtr title);
// The text as it is: no metacharacters.
OSStatus AppendMenuItemText(MenuRef menu, ConstStr255Param text);
OSStatus InsertMenuItemText(MenuRef menu, ConstStr255Param text, MenuItemIndex afterItem);
void DeleteMenuItem(MenuRef menu, MenuItemIndex item);
UInt16 CountMenuItems(MenuRef menu);
void GetMenuItemText(MenuRef menu, MenuItemIndex item, StringPtr text);
void SetMenuItemText(MenuRef menu, MenuItemIndex item, ConstStr255Param text);
void EnableMenuItem(MenuRef menu, MenuItemIndex item);
void DisableMenuItem(MenuRef menu, MenuItemIndex item);
Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
void SetItemMark(MenuRef menu, MenuItemIndex item, SInt16 mark);
void GetItemMark(MenuRef menu, MenuItemIndex item, SInt16* mark);
OSErr SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command);
OSErr GetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand* command);

namespace carbon {
struct MenuItemSpec {
  std::string text;
  SInt32 command = 0;
};
void AddMenuResource(ResourceFork& fork, ResID id, const std::string& title, const std::vector<MenuItemSpec>& items);
// 'MBAR': the ids of the menus of a menu bar.
void AddMenuBarResource(ResourceFork& fork, ResID id, const std::vector<ResID>& menus);
std::vector<ResID> ReadMenuBar(ResID id);
}  // namespace carbon
