#pragma once
// Internal messages by which the test driver performs what a user does with
// the mouse in a drop-down list, a list box, a tree or an IP address field.
// They reach only the built-in control procedures.
#include "platform/mfc/WinDef.h"

namespace mfc::detail {

constexpr UINT kUiSelect = 0xBF01;          // combo or list box: wParam index, lParam MK_CONTROL / MK_SHIFT
constexpr UINT kUiDoubleClick = 0xBF02;     // list box: wParam index
constexpr UINT kUiSelectTreeItem = 0xBF03;  // tree: lParam HTREEITEM
constexpr UINT kUiExpandTreeItem = 0xBF04;  // tree: lParam HTREEITEM
constexpr UINT kUiSetIpFields = 0xBF05;     // IP address: lParam points to int[4], -1 = blank

}  // namespace mfc::detail
