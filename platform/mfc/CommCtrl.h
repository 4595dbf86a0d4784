/*
 * Declares the numbers, record layouts and image list calls through which code talks to the list
 * view, header, tree view and IP address controls. A caller sends a control-specific message,
 * often with a pointer to a record whose mask says which members count, and the control answers
 * through the result or the same record. News travels the other way in notification records that
 * begin with an NMHDR, whose code tells the handler which larger record it may cast to. Text
 * members are narrow strings, so the unsuffixed notification names stand for the A codes. Apart
 * from small inline helpers there is no logic, so the values and member order are the contract
 * between both sides.
 */
#pragma once
// Common controls: list view with header, tree view, IP address control and
// image lists.
#include "platform/mfc/WinUser.h"

#define WC_LISTVIEW "SysListView32"
#define WC_HEADER "SysHeader32"
#define WC_TREEVIEW "SysTreeView32"
#define WC_IPADDRESS "SysIPAddress32"

// Notification codes are negative numbers carried in a UINT.
constexpr UINT NotifyCode(int code) { return static_cast<UINT>(code); }

// With a 32-bit UINT, -1 becomes 0xFFFFFFFF and -2 becomes 0xFFFFFFFE. Compare a received code
// with these constants for equality; a test such as code < 0 cannot succeed on an unsigned value.
constexpr UINT NM_OUTOFMEMORY = NotifyCode(-1);
constexpr UINT NM_CLICK = NotifyCode(-2);
constexpr UINT NM_DBLCLK = NotifyCode(-3);
constexpr UINT NM_RETURN = NotifyCode(-4);
constexpr UINT NM_RCLICK = NotifyCode(-5);
constexpr UINT NM_RDBLCLK = NotifyCode(-6);
constexpr UINT NM_SETFOCUS = NotifyCode(-7);
constexpr UINT NM_KILLFOCUS = NotifyCode(-8);
constexpr UINT NM_CUSTOMDRAW = NotifyCode(-12);

// ---- image lists ------------------------------------------------------------
struct _IMAGELIST;
// The struct stays incomplete, so a list can be held and passed only by pointer, and the compiler
// rejects mixing it up with other handle types.
typedef _IMAGELIST* HIMAGELIST;

// ILC_MASK is a flag to OR with one of the colour values, which equal the bit depth: 0x18 is 24
// and 0x20 is 32.
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR4 = 0x0004;
constexpr UINT ILC_COLOR8 = 0x0008;
constexpr UINT ILC_COLOR16 = 0x0010;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;
// The blend names and the FOCUS and SELECTED names share values in pairs (0x0002 and 0x0004), so a
// drawing routine cannot tell which of the two a caller wrote.
constexpr UINT ILD_BLEND25 = 0x0002;
constexpr UINT ILD_FOCUS = 0x0002;
constexpr UINT ILD_BLEND50 = 0x0004;
constexpr UINT ILD_SELECTED = 0x0004;
constexpr UINT ILD_MASK = 0x0010;
constexpr UINT ILD_OVERLAYMASK = 0x0F00;
// Moves an overlay index into bits 8 to 11, so index 1 gives 0x0100. Nothing is range checked: 15
// is the largest index that fits ILD_OVERLAYMASK, and 16 gives 0x1000, outside the mask.
constexpr UINT INDEXTOOVERLAYMASK(UINT i) { return i << 8; }
// Both markers have a non-zero top byte, which an ordinary RGB colour leaves at zero, so they
// cannot collide with a real colour.
constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// The creator owns the returned list and ends its life with ImageList_Destroy.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
// Index -1 asks ImageList_ReplaceIcon to append rather than overwrite, and the result is the index
// of the new image.
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
BOOL ImageList_Remove(HIMAGELIST list, int index);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
HIMAGELIST ImageList_LoadBitmap(HINSTANCE instance, LPCTSTR bitmap, int cx, int grow, COLORREF mask);

void InitCommonControls();

// ---- header -----------------------------------------------------------------
constexpr UINT HDM_FIRST = 0x1200;
constexpr UINT HDM_GETITEMCOUNT = HDM_FIRST + 0;
constexpr UINT HDM_INSERTITEM = HDM_FIRST + 1;
constexpr UINT HDM_DELETEITEM = HDM_FIRST + 2;
constexpr UINT HDM_GETITEM = HDM_FIRST + 3;
constexpr UINT HDM_SETITEM = HDM_FIRST + 4;
constexpr UINT HDM_HITTEST = HDM_FIRST + 6;
constexpr UINT HDM_GETITEMRECT = HDM_FIRST + 7;

constexpr UINT HDI_WIDTH = 0x0001;
// Width and height share one bit because the item has a single size member, cxy, whose meaning
// follows the header's orientation.
constexpr UINT HDI_HEIGHT = 0x0001;
constexpr UINT HDI_TEXT = 0x0002;
constexpr UINT HDI_FORMAT = 0x0004;
constexpr UINT HDI_LPARAM = 0x0008;
// Left is zero, so it cannot be found with a bit test. Mask with HDF_JUSTIFYMASK first and compare
// the outcome.
constexpr int HDF_LEFT = 0x0000;
constexpr int HDF_RIGHT = 0x0001;
constexpr int HDF_CENTER = 0x0002;
constexpr int HDF_JUSTIFYMASK = 0x0003;
constexpr int HDF_STRING = 0x4000;

constexpr UINT HDN_ITEMCHANGINGA = NotifyCode(-300);
constexpr UINT HDN_ITEMCHANGEDA = NotifyCode(-301);
constexpr UINT HDN_ITEMCLICKA = NotifyCode(-302);
constexpr UINT HDN_ITEMDBLCLICKA = NotifyCode(-303);
constexpr UINT HDN_ITEMCHANGINGW = NotifyCode(-320);
constexpr UINT HDN_ITEMCHANGEDW = NotifyCode(-321);
constexpr UINT HDN_ITEMCLICKW = NotifyCode(-322);
constexpr UINT HDN_ITEMDBLCLICKW = NotifyCode(-323);
// The plain names resolve to the A codes, matching the LPSTR text in HDITEM. The W codes are
// different numbers (-322 against -302 for a click), so a handler that must also accept them has
// to name them.
constexpr UINT HDN_ITEMCLICK = HDN_ITEMCLICKA;
constexpr UINT HDN_ITEMCHANGED = HDN_ITEMCHANGEDA;

// Set the mask bit for each member you fill in or ask for; the others are not to be relied on.
// When text is requested, pszText must point to the caller's buffer and cchTextMax must give its
// size.
struct _HD_ITEMA {
  UINT mask;
  int cxy;
  LPSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
};
typedef _HD_ITEMA HDITEM;
typedef HDITEM* LPHDITEM;

// The NMHDR has to remain the first member, here and in the other notification records, because
// handlers receive a pointer to it and cast that to the full type.
struct tagNMHEADERA {
  NMHDR hdr;
  int iItem;
  int iButton;  // 0 left, 1 right, 2 middle
  HDITEM* pitem;
};
typedef tagNMHEADERA NMHEADER;
typedef NMHEADER* LPNMHEADER;
typedef NMHEADER HD_NOTIFY;

// ---- list view --------------------------------------------------------------
constexpr UINT LVM_FIRST = 0x1000;
// Messages are offsets from a base per control: 0x1000 here, 0x1100 for the tree and 0x1200 for
// the header. The highest one in this block is 0x1000 + 67 = 0x1043, well short of the next base.
// Gaps in the offsets are deliberate parts of the numbering, so do not close them.
constexpr UINT LVM_GETBKCOLOR = LVM_FIRST + 0;
constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;
constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_GETITEM = LVM_FIRST + 5;
constexpr UINT LVM_SETITEM = LVM_FIRST + 6;
constexpr UINT LVM_INSERTITEM = LVM_FIRST + 7;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr UINT LVM_FINDITEM = LVM_FIRST + 13;
constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
constexpr UINT LVM_GETSTRINGWIDTH = LVM_FIRST + 17;
constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
constexpr UINT LVM_SCROLL = LVM_FIRST + 20;
constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
constexpr UINT LVM_GETCOLUMN = LVM_FIRST + 25;
constexpr UINT LVM_SETCOLUMN = LVM_FIRST + 26;
constexpr UINT LVM_INSERTCOLUMN = LVM_FIRST + 27;
constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
constexpr UINT LVM_GETTEXTCOLOR = LVM_FIRST + 35;
constexpr UINT LVM_SETTEXTCOLOR = LVM_FIRST + 36;
constexpr UINT LVM_GETTEXTBKCOLOR = LVM_FIRST + 37;
constexpr UINT LVM_SETTEXTBKCOLOR = LVM_FIRST + 38;
constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
constexpr UINT LVM_UPDATE = LVM_FIRST + 42;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr UINT LVM_GETITEMTEXT = LVM_FIRST + 45;
constexpr UINT LVM_SETITEMTEXT = LVM_FIRST + 46;
constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;
constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_GETSUBITEMRECT = LVM_FIRST + 56;
constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;

// The view is a number from 0 to 3 in the two lowest bits, not a set of flags. LVS_LIST (3)
// contains the LVS_REPORT bit, so test (style & LVS_TYPEMASK) == LVS_REPORT.
constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_SORTASCENDING = 0x0010;
constexpr DWORD LVS_SORTDESCENDING = 0x0020;
constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;
constexpr DWORD LVS_NOLABELWRAP = 0x0080;
constexpr DWORD LVS_AUTOARRANGE = 0x0100;
constexpr DWORD LVS_EDITLABELS = 0x0200;
constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
constexpr DWORD LVS_OWNERDATA = 0x1000;
constexpr DWORD LVS_NOSCROLL = 0x2000;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// Extended styles are a separate set, exchanged through the two EXTENDEDLISTVIEWSTYLE messages.
// Their bits overlap the ordinary ones: 0x0001 is grid lines here but LVS_REPORT in the window
// style.
constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x0002;
constexpr DWORD LVS_EX_CHECKBOXES = 0x0004;
constexpr DWORD LVS_EX_TRACKSELECT = 0x0008;
constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x0010;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;

constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIF_INDENT = 0x0010;

constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_CUT = 0x0004;
constexpr UINT LVIS_DROPHILITED = 0x0008;
// The two index fields sit side by side, overlay in bits 8 to 11 and state image in bits 12 to 15,
// leaving the low bits for the simple flags.
constexpr UINT LVIS_OVERLAYMASK = 0x0F00;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
// Index 2 gives 0x2000, the checked image of a list with check boxes; index 1 is the unchecked one
// and 0 means no state image. The largest index the mask can hold is 15.
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }

// Zero means no filter, so LVNI_ALL adds nothing when combined with other flags. The remaining
// values equal the LVIS state bits of the same name.
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr UINT LVNI_CUT = 0x0004;
constexpr UINT LVNI_DROPHILITED = 0x0008;

constexpr int LVIR_BOUNDS = 0;
constexpr int LVIR_ICON = 1;
constexpr int LVIR_LABEL = 2;
constexpr int LVIR_SELECTBOUNDS = 3;

constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
// This shares 0x0008 with LVHT_ONITEMSTATEICON, so LVHT_ONITEM (0x000E) also matches a point above
// the items. Look at iItem, which is -1 when no item was hit, before acting on the flag.
constexpr UINT LVHT_ABOVE = 0x0008;
constexpr UINT LVHT_BELOW = 0x0010;
constexpr UINT LVHT_TORIGHT = 0x0020;
constexpr UINT LVHT_TOLEFT = 0x0040;

constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;

constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr UINT LVCF_IMAGE = 0x0010;
constexpr UINT LVCF_ORDER = 0x0020;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;
constexpr int LVCFMT_JUSTIFYMASK = 0x0003;

// Negative widths are requests to measure rather than pixel counts: the first fits the column to
// its items, the second also takes the heading into account.
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

constexpr UINT LVFI_PARAM = 0x0001;
constexpr UINT LVFI_STRING = 0x0002;
constexpr UINT LVFI_PARTIAL = 0x0008;
constexpr UINT LVFI_WRAP = 0x0020;

constexpr UINT LVN_ITEMCHANGING = NotifyCode(-100);
constexpr UINT LVN_ITEMCHANGED = NotifyCode(-101);
constexpr UINT LVN_INSERTITEM = NotifyCode(-102);
constexpr UINT LVN_DELETEITEM = NotifyCode(-103);
constexpr UINT LVN_DELETEALLITEMS = NotifyCode(-104);
constexpr UINT LVN_COLUMNCLICK = NotifyCode(-108);
constexpr UINT LVN_ITEMACTIVATE = NotifyCode(-114);
constexpr UINT LVN_KEYDOWN = NotifyCode(-155);

// iItem and iSubItem say which cell is meant and have no mask bit of their own. For state,
// stateMask picks the bits that take part: to deselect, pass LVIS_SELECTED in stateMask and 0 in
// state.
struct tagLVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
};
typedef tagLVITEMA LVITEM;
typedef LVITEM* LPLVITEM;
typedef LVITEM LV_ITEM;

struct tagLVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
};
typedef tagLVCOLUMNA LVCOLUMN;
typedef LVCOLUMN* LPLVCOLUMN;
typedef LVCOLUMN LV_COLUMN;

struct tagNMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
typedef tagNMLISTVIEW NMLISTVIEW;
typedef NMLISTVIEW* LPNMLISTVIEW;
typedef NMLISTVIEW NM_LISTVIEW;

// The members up to lParam repeat NMLISTVIEW in the same order, with uKeyFlags added at the end.
// Keep the two in step so that code reading the common part through either type finds the same
// values.
struct tagNMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};
typedef tagNMITEMACTIVATE NMITEMACTIVATE;
typedef NMITEMACTIVATE* LPNMITEMACTIVATE;

struct tagLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
typedef tagLVKEYDOWN NMLVKEYDOWN;
typedef NMLVKEYDOWN* LPNMLVKEYDOWN;

// The caller fills in pt in client coordinates; the control writes the remaining members.
struct tagLVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
};
typedef tagLVHITTESTINFO LVHITTESTINFO;
typedef LVHITTESTINFO* LPLVHITTESTINFO;

struct tagLVFINDINFOA {
  UINT flags;
  LPCSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
};
typedef tagLVFINDINFOA LVFINDINFO;

// The first two arguments are the lParam values of the items being compared, not their indexes,
// and the third is handed through from the sort request. The sign of the result gives the order,
// so items need a meaningful lParam before sorting.
typedef int(CALLBACK* PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);

// ---- tree view --------------------------------------------------------------
struct _TREEITEM;
typedef _TREEITEM* HTREEITEM;

// The results are markers and must never be dereferenced. Going through intptr_t keeps the sign at
// pointer width, so -0x10000 ends in FFFF0000 with ones above it on 64-bit builds. An
// integer-to-pointer cast is not allowed in a constant expression, which is why these are calls
// behind macros and not constexpr values.
inline HTREEITEM TreeSpecialItem(std::intptr_t v) { return reinterpret_cast<HTREEITEM>(v); }
#define TVI_ROOT TreeSpecialItem(-0x10000)
#define TVI_FIRST TreeSpecialItem(-0x0FFFF)
#define TVI_LAST TreeSpecialItem(-0x0FFFE)
#define TVI_SORT TreeSpecialItem(-0x0FFFD)

constexpr UINT TVM_FIRST = 0x1100;
constexpr UINT TVM_INSERTITEM = TVM_FIRST + 0;
constexpr UINT TVM_DELETEITEM = TVM_FIRST + 1;
constexpr UINT TVM_EXPAND = TVM_FIRST + 2;
constexpr UINT TVM_GETITEMRECT = TVM_FIRST + 4;
constexpr UINT TVM_GETCOUNT = TVM_FIRST + 5;
constexpr UINT TVM_GETIMAGELIST = TVM_FIRST + 8;
constexpr UINT TVM_SETIMAGELIST = TVM_FIRST + 9;
constexpr UINT TVM_GETNEXTITEM = TVM_FIRST + 10;
constexpr UINT TVM_SELECTITEM = TVM_FIRST + 11;
constexpr UINT TVM_GETITEM = TVM_FIRST + 12;
constexpr UINT TVM_SETITEM = TVM_FIRST + 13;
constexpr UINT TVM_GETVISIBLECOUNT = TVM_FIRST + 16;
constexpr UINT TVM_HITTEST = TVM_FIRST + 17;
constexpr UINT TVM_SORTCHILDREN = TVM_FIRST + 19;
constexpr UINT TVM_ENSUREVISIBLE = TVM_FIRST + 20;

constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_EDITLABELS = 0x0008;
constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;

constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_CUT = 0x0004;
constexpr UINT TVIS_DROPHILITED = 0x0008;
constexpr UINT TVIS_BOLD = 0x0010;
constexpr UINT TVIS_EXPANDED = 0x0020;
constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;

constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
// Toggle equals collapse and expand combined, so compare the action for equality; a bit test for
// TVE_EXPAND would also accept a toggle.
constexpr UINT TVE_TOGGLE = 0x0003;

// These are consecutive codes, not flags, and must not be combined. The selection is TVGN_CARET,
// used both to query it and to change it.
constexpr UINT TVGN_ROOT = 0x0000;
constexpr UINT TVGN_NEXT = 0x0001;
constexpr UINT TVGN_PREVIOUS = 0x0002;
constexpr UINT TVGN_PARENT = 0x0003;
constexpr UINT TVGN_CHILD = 0x0004;
constexpr UINT TVGN_FIRSTVISIBLE = 0x0005;
constexpr UINT TVGN_NEXTVISIBLE = 0x0006;
constexpr UINT TVGN_PREVIOUSVISIBLE = 0x0007;
constexpr UINT TVGN_DROPHILITE = 0x0008;
constexpr UINT TVGN_CARET = 0x0009;

constexpr UINT TVC_UNKNOWN = 0x0000;
constexpr UINT TVC_BYMOUSE = 0x0001;
constexpr UINT TVC_BYKEYBOARD = 0x0002;

constexpr UINT TVN_SELCHANGINGA = NotifyCode(-401);
constexpr UINT TVN_SELCHANGEDA = NotifyCode(-402);
constexpr UINT TVN_ITEMEXPANDINGA = NotifyCode(-405);
constexpr UINT TVN_ITEMEXPANDEDA = NotifyCode(-406);
constexpr UINT TVN_DELETEITEMA = NotifyCode(-409);
constexpr UINT TVN_KEYDOWN = NotifyCode(-412);
constexpr UINT TVN_SELCHANGINGW = NotifyCode(-450);
constexpr UINT TVN_SELCHANGEDW = NotifyCode(-451);
// As with the header, the plain names mean the A codes; TVN_SELCHANGEDW (-451) is a separate value
// from TVN_SELCHANGED (-402).
constexpr UINT TVN_SELCHANGING = TVN_SELCHANGINGA;
constexpr UINT TVN_SELCHANGED = TVN_SELCHANGEDA;
constexpr UINT TVN_ITEMEXPANDING = TVN_ITEMEXPANDINGA;
constexpr UINT TVN_ITEMEXPANDED = TVN_ITEMEXPANDEDA;
constexpr UINT TVN_DELETEITEM = TVN_DELETEITEMA;

struct tagTVITEMA {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
typedef tagTVITEMA TVITEM;
typedef TVITEM* LPTVITEM;
typedef TVITEM TV_ITEM;

// hParent takes TVI_ROOT for a top-level item. hInsertAfter takes either an existing sibling or
// one of TVI_FIRST, TVI_LAST and TVI_SORT.
struct tagTVINSERTSTRUCTA {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEM item;
};
typedef tagTVINSERTSTRUCTA TVINSERTSTRUCT;
typedef TVINSERTSTRUCT* LPTVINSERTSTRUCT;
typedef TVINSERTSTRUCT TV_INSERTSTRUCT;

// For a selection change, itemOld describes the item losing the selection and itemNew the one
// gaining it, while action holds a TVC value telling how it came about.
struct tagNMTREEVIEWA {
  NMHDR hdr;
  UINT action;
  TVITEM itemOld;
  TVITEM itemNew;
  POINT ptDrag;
};
typedef tagNMTREEVIEWA NMTREEVIEW;
typedef NMTREEVIEW* LPNMTREEVIEW;
typedef NMTREEVIEW NM_TREEVIEW;

// ---- IP address control -----------------------------------------------------
constexpr UINT IPM_CLEARADDRESS = WM_USER + 100;
constexpr UINT IPM_SETADDRESS = WM_USER + 101;
constexpr UINT IPM_GETADDRESS = WM_USER + 102;
constexpr UINT IPM_SETRANGE = WM_USER + 103;
constexpr UINT IPM_SETFOCUS = WM_USER + 104;
constexpr UINT IPM_ISBLANK = WM_USER + 105;

constexpr UINT IPN_FIELDCHANGED = NotifyCode(-860);

struct tagNMIPADDRESS {
  NMHDR hdr;
  int iField;
  int iValue;
};
typedef tagNMIPADDRESS NMIPADDRESS;
typedef NMIPADDRESS* LPNMIPADDRESS;

// The first argument lands in the highest byte: 192, 168, 1, 10 gives 0xC0A8010A. Masking keeps an
// oversized part from spilling into its neighbour, so 256 turns into 0 rather than being refused.
constexpr LPARAM MAKEIPADDRESS(DWORD b1, DWORD b2, DWORD b3, DWORD b4) {
  return static_cast<LPARAM>(((b1 & 0xFF) << 24) | ((b2 & 0xFF) << 16) | ((b3 & 0xFF) << 8) | (b4 & 0xFF));
}
// The upper bound goes in the high byte: 10 to 20 gives 20 * 256 + 10 = 5130. The order of the
// bounds is not checked.
constexpr LPARAM MAKEIPRANGE(BYTE low, BYTE high) { return static_cast<LPARAM>((static_cast<WORD>(high) << 8) + low); }
// These four undo MAKEIPADDRESS: 0xC0A8010A yields 192, 168, 1 and 10 in turn.
constexpr BYTE FIRST_IPADDRESS(DWORD x) { return static_cast<BYTE>((x >> 24) & 0xFF); }
constexpr BYTE SECOND_IPADDRESS(DWORD x) { return static_cast<BYTE>((x >> 16) & 0xFF); }
constexpr BYTE THIRD_IPADDRESS(DWORD x) { return static_cast<BYTE>((x >> 8) & 0xFF); }
constexpr BYTE FOURTH_IPADDRESS(DWORD x) { return static_cast<BYTE>(x & 0xFF); }
