/*
 * Defines the scalar types, opaque handles, rectangles and packing helpers that the window and
 * drawing headers build on. Handles are pointers to distinct incomplete structs, so a window
 * cannot be passed where a device context is expected. The packing functions put two words into
 * one message parameter, and their counterparts take them out again. Each helper stands behind a
 * check for a macro of the same name, so a macro defined earlier wins.
 */
#pragma once
// The window side's handles and helpers on top of the basic Win32 types.
#include <cstddef>
#include <cstdint>

#include "platform/win32/Win32Types.h"

// What the window side adds to the basic types of platform/win32.
typedef short SHORT;
// Text is narrow here: TCHAR is char and _T leaves a literal as it is.
typedef char TCHAR;
typedef TCHAR* LPTSTR;
typedef const TCHAR* LPCTSTR;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;
typedef int* LPINT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef _T
#define _T(x) x
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

// Handles of the window side: opaque pointers to records the layer owns.
struct HWND__;
typedef HWND__* HWND;
struct HICON__;
typedef HICON__* HICON;
// Cursors and icons share one handle type, so the compiler does not catch a mix-up.
typedef HICON HCURSOR;
struct HMENU__;
typedef HMENU__* HMENU;
struct HDC__;
typedef HDC__* HDC;
struct HGDIOBJ__;
// Brushes, pens, fonts, bitmaps and regions are all this one type; overloads cannot tell them
// apart.
typedef HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HRGN;

// By Win32 convention right and bottom lie just outside the area, so the width is right - left.
struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef tagRECT RECT;
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

struct tagPOINT {
  LONG x;
  LONG y;
};
typedef tagPOINT POINT;
typedef POINT* LPPOINT;

struct tagSIZE {
  LONG cx;
  LONG cy;
};
typedef tagSIZE SIZE;
typedef SIZE* LPSIZE;

#ifndef LOWORD
constexpr WORD LOWORD(DWORD_PTR l) { return static_cast<WORD>(l & 0xFFFF); }
#endif
#ifndef HIWORD
constexpr WORD HIWORD(DWORD_PTR l) { return static_cast<WORD>((l >> 16) & 0xFFFF); }
#endif
#ifndef LOBYTE
constexpr BYTE LOBYTE(DWORD_PTR w) { return static_cast<BYTE>(w & 0xFF); }
#endif
#ifndef HIBYTE
constexpr BYTE HIBYTE(DWORD_PTR w) { return static_cast<BYTE>((w >> 8) & 0xFF); }
#endif
#ifndef MAKELONG
// The first argument lands in the low word: MAKELONG(0x1234, 0x5678) is 0x56781234.
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
#endif
#ifndef MAKEWPARAM
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return MAKELONG(lo, hi); }
#endif
#ifndef MAKELPARAM
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(MAKELONG(lo, hi)); }
#endif
#ifndef RGB
// Red sits in the lowest byte: RGB(1, 2, 3) is 0x030201, the reverse of the usual web notation.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
#endif
#ifndef GetRValue
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
#endif
#ifndef GetGValue
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
#endif
#ifndef GetBValue
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
#endif
// Signed coordinates packed into an LPARAM.
#ifndef GET_X_LPARAM
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(l))); }
#endif
#ifndef GET_Y_LPARAM
// The cast to short keeps negative coordinates: a high word of 0xFFFE gives -2, not 65534.
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(l))); }
#endif

// Resource names: an id in the low word of a pointer.
#ifndef MAKEINTRESOURCE
inline LPCTSTR MAKEINTRESOURCE(UINT id) { return reinterpret_cast<LPCTSTR>(static_cast<UINT_PTR>(static_cast<WORD>(id))); }
#endif
#ifndef IS_INTRESOURCE
// A null pointer also passes this test, as id 0.
inline bool IS_INTRESOURCE(LPCTSTR p) { return (reinterpret_cast<UINT_PTR>(p) >> 16) == 0; }
#endif
