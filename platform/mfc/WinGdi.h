/*
 * Declares the drawing side: constants, font and paint records, and the functions that work on a
 * device context. A caller gets a context from GetDC, BeginPaint or CreateCompatibleDC, selects
 * objects and colours into it, draws, and hands it back through the matching call. Colours,
 * background mode and selected objects belong to the context, so they carry over from one drawing
 * call to the next until changed or restored.
 */
#pragma once
// A headless GDI: device contexts record what is drawn (see Paint.h), text is
// measured with a fixed, deterministic font metric.
#include "platform/mfc/WinDef.h"

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr UINT DT_TOP = 0x00000000;
// Top and left are zero, so they cannot be tested with &; they hold when the centre, right and
// bottom bits are absent.
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
// In Win32 this flag makes DrawText measure instead of draw: it changes the rectangle passed in to
// fit the text.
constexpr UINT DT_CALCRECT = 0x00000400;
// Without this flag an "&" in the text underlines the next character and is not shown itself.
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;

constexpr int WHITE_BRUSH = 0;
// Stock brushes, pens and fonts share one number range because GetStockObject takes a single index
// for all of them.
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int ANSI_VAR_FONT = 12;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr int PS_SOLID = 0;
constexpr int PS_DOT = 2;

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// BeginPaint fills this record and EndPaint takes the same one back, so it must be kept for the
// whole paint.
struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
typedef tagPAINTSTRUCT PAINTSTRUCT;
typedef PAINTSTRUCT* LPPAINTSTRUCT;

struct tagTEXTMETRIC {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
};
typedef tagTEXTMETRIC TEXTMETRIC;
typedef TEXTMETRIC* LPTEXTMETRIC;

struct tagLOGFONT {
  // By the Win32 rule a negative height asks for a character height, a positive one for a cell
  // height that includes internal leading.
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  // The 32 characters include the closing null, leaving 31 for the name.
  CHAR lfFaceName[32];
};
typedef tagLOGFONT LOGFONT;
typedef LOGFONT* LPLOGFONT;

HDC GetDC(HWND hwnd);
// Pairs with GetDC; a context from CreateCompatibleDC goes to DeleteDC instead, and one from
// BeginPaint to EndPaint.
int ReleaseDC(HWND hwnd, HDC dc);
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

// Returns the object it replaces. Win32 code selects that one back before deleting its own, since
// an object must not be deleted while selected.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
HFONT CreateFontIndirect(const LOGFONT* font);
int GetObject(HGDIOBJ object, int size, LPVOID buffer);
int GetDeviceCaps(HDC dc, int index);

int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL DrawFocusRect(HDC dc, const RECT* rect);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int DrawText(HDC dc, LPCTSTR text, int count, LPRECT rect, UINT format);
BOOL TextOut(HDC dc, int x, int y, LPCTSTR text, int count);
BOOL GetTextExtentPoint32(HDC dc, LPCTSTR text, int count, LPSIZE size);
BOOL GetTextMetrics(HDC dc, LPTEXTMETRIC metrics);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
int SaveDC(HDC dc);
// A positive value names the state returned by SaveDC; -1 means the most recently saved one.
BOOL RestoreDC(HDC dc, int saved);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int SelectClipRgn(HDC dc, HRGN region);
int GetClipBox(HDC dc, LPRECT rect);

constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int ERROR_REGION = 0;
