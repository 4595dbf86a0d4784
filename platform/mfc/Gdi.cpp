// The headless GDI: device contexts that record, brushes, fonts, system
// colours, text measure, icons and image lists.
#include <algorithm>
#include <cstring>

#include "platform/mfc/Internal.h"
#include "platform/mfc/Resources.h"

namespace mfc::detail {

namespace {

// The order of the tests matters: 'I', 'M' and 'W' must be caught by the narrow and wide sets
// before the general capital range gives them 7. Anything unmatched, including digits and bytes
// above 127, is 6 wide.
int CharWidth(unsigned char c) {
  if (c == ' ') return 3;
  if (std::strchr("il.,;:'!|I", c)) return 3;
  if (std::strchr("frtj()[]-", c)) return 4;
  if (std::strchr("mwMW", c)) return 9;
  if (c >= 'A' && c <= 'Z') return 7;
  return 6;
}

// The process table owns the record and is keyed by its address, which is also the handle value.
// The raw pointer has to be taken before the move. A null window gives a context whose operations
// are dropped when it is finished.
Dc* NewDc(Window* w) {
  auto& ui = Ui();
  auto dc = std::make_unique<Dc>();
  Dc* raw = dc.get();
  raw->window = w;
  raw->s.textColor = GetSysColor(COLOR_WINDOWTEXT);
  raw->s.bkColor = GetSysColor(COLOR_WINDOW);
  raw->s.bkMode = OPAQUE;
  raw->s.hasClip = false;
  raw->s.clip = RECT{0, 0, 0, 0};
  ui.dcs.emplace(raw, std::move(dc));
  return raw;
}

GdiObject* NewObject(GdiObject::Kind kind) {
  auto& ui = Ui();
  auto o = std::make_unique<GdiObject>();
  GdiObject* raw = o.get();
  raw->kind = kind;
  ui.gdi.emplace(raw, std::move(o));
  return raw;
}

HGDIOBJ Handle(GdiObject* o) { return reinterpret_cast<HGDIOBJ>(o); }

// Accepts either a real brush handle or the Win32 shorthand of a system colour index plus one.
// COLOR_WINDOW is 5, so the value 6 becomes index 5 and gives white. A null or unknown handle
// reports isNull with colour 0.
COLORREF BrushColor(HBRUSH brush, bool* isNull) {
  *isNull = false;
  auto value = reinterpret_cast<UINT_PTR>(brush);
  if (value > 0 && value <= 31) return GetSysColor(static_cast<int>(value) - 1);
  if (GdiObject* o = Gdi(brush)) {
    *isNull = o->nullBrush;
    return o->color;
  }
  *isNull = true;
  return 0;
}

// Copies the drawing state into the operation, so later changes to the context do not alter what
// is already recorded. Callers that paint with a brush overwrite the colour afterwards.
PaintOp MakeOp(Dc& dc, PaintOp::Kind kind) {
  PaintOp op;
  op.kind = kind;
  op.color = dc.s.textColor;
  op.background = dc.s.bkColor;
  op.backgroundMode = dc.s.bkMode;
  if (dc.s.hasClip) op.clip = dc.s.clip;
  return op;
}

}  // namespace

HDC MakeDc(Window* w) { return reinterpret_cast<HDC>(NewDc(w)); }

// Looks the handle up as a key without dereferencing it, so a context that was already finished
// yields null instead of a dangling pointer.
Dc* DcFrom(HDC dc) {
  auto& ui = Ui();
  auto it = ui.dcs.find(reinterpret_cast<Dc*>(dc));
  return it == ui.dcs.end() ? nullptr : it->second.get();
}

// Hands the recorded operations to the window and destroys the context, after which the handle no
// longer resolves. A second call with the same handle does nothing.
void FinishDc(HDC hdc) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return;
  // The window may have been destroyed while the context was open, so its handle is looked up
  // again before the record is touched. In that case the operations are discarded.
  if (dc->window && FromHandle(dc->window->Handle())) {
    Window& w = *dc->window;
    // A BeginPaint context replaces the log and counts as a paint. A GetDC context adds to the
    // existing log and leaves the count alone, so drawing between paints shows up after the last
    // full paint.
    if (dc->fromBeginPaint) {
      w.lastPaint = std::move(dc->ops);
      w.paintCount++;
    } else {
      for (auto& op : dc->ops) w.lastPaint.push_back(std::move(op));
    }
  }
  Ui().dcs.erase(dc);
}

GdiObject* Gdi(HGDIOBJ object) {
  auto& ui = Ui();
  auto it = ui.gdi.find(reinterpret_cast<GdiObject*>(object));
  return it == ui.gdi.end() ? nullptr : it->second.get();
}

ImageList* Images(HIMAGELIST list) {
  auto& ui = Ui();
  auto it = ui.imageLists.find(reinterpret_cast<ImageList*>(list));
  return it == ui.imageLists.end() ? nullptr : it->second.get();
}

// Tells three cases apart: a known object gives its resource id, an unknown non-null handle gives
// a question mark, and a null handle gives empty text.
std::string IconName(HICON icon) {
  GdiObject* o = Gdi(reinterpret_cast<HGDIOBJ>(icon));
  if (!o) return icon ? "icon ?" : "";
  return Cat("icon ", std::to_string(o->resourceId));
}

std::string BitmapName(HBITMAP bitmap) {
  GdiObject* o = Gdi(bitmap);
  if (!o) return bitmap ? "bitmap ?" : "";
  return Cat("bitmap ", std::to_string(o->resourceId));
}

// Stops at the count or at the terminating zero, whichever comes first, so a count larger than the
// text is harmless and a negative one gives 0. For example, "Will" is 9 + 3 + 3 + 3 = 18.
int TextWidth(const char* text, int count) {
  int w = 0;
  for (int i = 0; i < count && text[i]; ++i) w += CharWidth(static_cast<unsigned char>(text[i]));
  return w;
}

int TextWidth(const std::string& text) { return TextWidth(text.c_str(), static_cast<int>(text.size())); }

// Each id gets one shared handle, made on first request. The prefix in the key keeps icon 5 and
// cursor 5 apart.
HICON ResourceIcon(HINSTANCE instance, UINT id, bool cursor) {
  auto& ui = Ui();
  std::string key = Cat(cursor ? "cursor:" : "icon:", std::to_string(id));
  auto it = ui.icons.find(key);
  if (it != ui.icons.end()) return it->second;
  GdiObject* o = NewObject(GdiObject::kBitmap);
  o->resourceId = id;
  // The cache keeps returning this handle, so the stock mark must stop DeleteObject from freeing
  // it.
  o->stock = true;
  HICON h = reinterpret_cast<HICON>(Handle(o));
  ui.icons[key] = h;
  return h;
}

}  // namespace mfc::detail

using namespace mfc::detail;
using mfc::PaintOp;

// The palette is fixed and does not follow the host's settings. An index that is not listed gets
// the same light grey as COLOR_BTNFACE.
DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 128, 128);
    case COLOR_ACTIVECAPTION: return RGB(0, 0, 128);
    case COLOR_INACTIVECAPTION: return RGB(128, 128, 128);
    case COLOR_MENU: return RGB(192, 192, 192);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(0, 0, 0);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_CAPTIONTEXT: return RGB(255, 255, 255);
    case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
  }
  return RGB(192, 192, 192);
}

HBRUSH GetSysColorBrush(int index) {
  auto& ui = Ui();
  auto it = ui.sysBrushes.find(index);
  if (it != ui.sysBrushes.end()) return it->second;
  HBRUSH b = CreateSolidBrush(GetSysColor(index));
  // The brush is shared through the cache. Without this mark a caller's DeleteObject would free it
  // and leave a dead handle in sysBrushes.
  Gdi(b)->stock = true;
  ui.sysBrushes[index] = b;
  return b;
}

HDC GetDC(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return MakeDc(w);
}

int ReleaseDC(HWND, HDC dc) {
  FinishDc(dc);
  return 1;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  Window* w = FromHandle(hwnd);
  if (!w) return nullptr;
  HDC hdc = MakeDc(w);
  // Must be set before the context is finished, because FinishDc reads it to choose between
  // replacing and extending the window's log.
  DcFrom(hdc)->fromBeginPaint = true;
  if (paint) {
    std::memset(paint, 0, sizeof *paint);
    paint->hdc = hdc;
    GetClientRect(hwnd, &paint->rcPaint);
    paint->fErase = TRUE;
  }
  // Marks the window as painted at the start of painting, so an invalidation made while drawing is
  // not wiped out by EndPaint.
  ValidateRect(hwnd, nullptr);
  return hdc;
}

// Nothing reaches the window's paint log until this call, which finds the context through the
// paint structure and ignores the window argument.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (paint) FinishDc(paint->hdc);
  return TRUE;
}

HDC CreateCompatibleDC(HDC) { return MakeDc(nullptr); }
BOOL DeleteDC(HDC dc) {
  FinishDc(dc);
  return TRUE;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return CLR_NONE;
  COLORREF old = dc->s.textColor;
  dc->s.textColor = color;
  return old;
}
COLORREF GetTextColor(HDC hdc) {
  Dc* dc = DcFrom(hdc);
  return dc ? dc->s.textColor : CLR_NONE;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return CLR_NONE;
  COLORREF old = dc->s.bkColor;
  dc->s.bkColor = color;
  return old;
}
COLORREF GetBkColor(HDC hdc) {
  Dc* dc = DcFrom(hdc);
  return dc ? dc->s.bkColor : CLR_NONE;
}
int SetBkMode(HDC hdc, int mode) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return 0;
  int old = dc->s.bkMode;
  dc->s.bkMode = mode;
  return old;
}
int GetBkMode(HDC hdc) {
  Dc* dc = DcFrom(hdc);
  return dc ? dc->s.bkMode : 0;
}

// Picks the slot by the object's kind and returns what was there before. A new context has empty
// slots, so the first selection of a kind returns null even though it succeeded; null also means a
// bad context or object.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Dc* dc = DcFrom(hdc);
  GdiObject* o = Gdi(object);
  if (!dc || !o) return nullptr;
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case GdiObject::kBrush: slot = &dc->s.brush; break;
    case GdiObject::kPen: slot = &dc->s.pen; break;
    case GdiObject::kFont: slot = &dc->s.font; break;
    case GdiObject::kBitmap: slot = &dc->s.bitmap; break;
    case GdiObject::kRegion: return reinterpret_cast<HGDIOBJ>(static_cast<UINT_PTR>(SIMPLEREGION));
  }
  HGDIOBJ old = *slot;
  *slot = object;
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* o = Gdi(object);
  // Stock and cached shared objects report success but stay alive. Only an unknown handle returns
  // FALSE.
  if (!o || o->stock) return o ? TRUE : FALSE;
  Ui().gdi.erase(o);
  return TRUE;
}

// Objects are created on first use and kept per index, so repeated calls give the same handle. Any
// index without its own case produces a font, and two such indexes get two separate font objects.
HGDIOBJ GetStockObject(int index) {
  auto& ui = Ui();
  auto it = ui.stockObjects.find(index);
  if (it != ui.stockObjects.end()) return it->second;
  GdiObject* o = nullptr;
  switch (index) {
    case WHITE_BRUSH: o = NewObject(GdiObject::kBrush), o->color = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: o = NewObject(GdiObject::kBrush), o->color = RGB(192, 192, 192); break;
    case GRAY_BRUSH: o = NewObject(GdiObject::kBrush), o->color = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: o = NewObject(GdiObject::kBrush), o->color = RGB(64, 64, 64); break;
    case BLACK_BRUSH: o = NewObject(GdiObject::kBrush), o->color = RGB(0, 0, 0); break;
    // The colour stays 0 here; it is the flag that makes FillRect record nothing and Rectangle
    // record a frame.
    case NULL_BRUSH: o = NewObject(GdiObject::kBrush), o->nullBrush = true; break;
    case WHITE_PEN: o = NewObject(GdiObject::kPen), o->color = RGB(255, 255, 255); break;
    case BLACK_PEN: o = NewObject(GdiObject::kPen), o->color = RGB(0, 0, 0); break;
    case NULL_PEN: o = NewObject(GdiObject::kPen); break;
    default:
      o = NewObject(GdiObject::kFont);
      std::strcpy(o->font.lfFaceName, "MS Sans Serif");
      o->font.lfHeight = -11;
      break;
  }
  o->stock = true;
  ui.stockObjects[index] = Handle(o);
  return Handle(o);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiObject* o = NewObject(GdiObject::kBrush);
  o->color = color;
  return Handle(o);
}

HPEN CreatePen(int, int, COLORREF color) {
  GdiObject* o = NewObject(GdiObject::kPen);
  o->color = color;
  return Handle(o);
}

HFONT CreateFontIndirect(const LOGFONT* font) {
  GdiObject* o = NewObject(GdiObject::kFont);
  if (font) o->font = *font;
  return Handle(o);
}

// Only fonts can be read back, and only into a buffer that holds a whole LOGFONT. Other kinds, a
// null buffer or a short one return 0.
int GetObject(HGDIOBJ object, int size, LPVOID buffer) {
  GdiObject* o = Gdi(object);
  if (!o) return 0;
  if (o->kind == GdiObject::kFont && buffer && size >= static_cast<int>(sizeof(LOGFONT))) {
    std::memcpy(buffer, &o->font, sizeof(LOGFONT));
    return sizeof(LOGFONT);
  }
  return 0;
}

int GetDeviceCaps(HDC, int index) {
  if (index == LOGPIXELSX || index == LOGPIXELSY) return 96;
  return 0;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Dc* dc = DcFrom(hdc);
  if (!dc || !rect) return 0;
  bool isNull;
  COLORREF c = BrushColor(brush, &isNull);
  // A null brush counts as success but leaves no operation in the log.
  if (isNull) return 1;
  PaintOp op = MakeOp(*dc, PaintOp::kFill);
  op.rect = *rect;
  op.color = c;
  dc->ops.push_back(op);
  return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Dc* dc = DcFrom(hdc);
  if (!dc || !rect) return 0;
  bool isNull;
  COLORREF c = BrushColor(brush, &isNull);
  PaintOp op = MakeOp(*dc, PaintOp::kFrame);
  op.rect = *rect;
  op.color = c;
  dc->ops.push_back(op);
  return 1;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
  Dc* dc = DcFrom(hdc);
  if (!dc || !rect) return FALSE;
  PaintOp op = MakeOp(*dc, PaintOp::kFocusRect);
  op.rect = *rect;
  dc->ops.push_back(op);
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return FALSE;
  RECT r{left, top, right, bottom};
  bool isNull = true;
  // With no brush selected the inside is filled white, which matches the white default brush of a
  // Win32 context. A selected null brush instead turns the operation into a frame.
  COLORREF c = dc->s.brush ? BrushColor(dc->s.brush, &isNull) : RGB(255, 255, 255);
  if (!dc->s.brush) isNull = false;
  PaintOp op = MakeOp(*dc, isNull ? PaintOp::kFrame : PaintOp::kFill);
  op.rect = r;
  op.color = c;
  dc->ops.push_back(op);
  return TRUE;
}

// Measures the text and either reports the size or records it. Text is neither wrapped nor cut to
// the rectangle here; the format is stored with the operation for whoever reads the log.
int DrawText(HDC hdc, LPCTSTR text, int count, LPRECT rect, UINT format) {
  Dc* dc = DcFrom(hdc);
  if (!dc || !text || !rect) return 0;
  // A negative count means the text ends at its terminating zero. Otherwise exactly count
  // characters are copied, so the caller must supply that many.
  std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(count));
  int lines = 1;
  int width = 0;
  if (format & DT_SINGLELINE) {
    width = TextWidth(s);
  } else {
    std::size_t start = 0;
    lines = 0;
    // Splits at line feeds and drops a carriage return before each one. "ab\r\nc" gives widths 12
    // and 6, so width 12, two lines and height 26. Empty text is one line, and a trailing line
    // feed adds an empty one.
    while (true) {
      std::size_t nl = s.find('\n', start);
      std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      width = std::max(width, TextWidth(line));
      ++lines;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  int height = lines * kFontHeight;
  // Measuring moves only the right and bottom edges and returns before anything is recorded, so it
  // leaves no trace in the paint log.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + width;
    rect->bottom = rect->top + height;
    return height;
  }
  PaintOp op = MakeOp(*dc, PaintOp::kText);
  op.rect = *rect;
  op.text = s;
  op.format = format;
  dc->ops.push_back(op);
  return height;
}

BOOL TextOut(HDC hdc, int x, int y, LPCTSTR text, int count) {
  if (!text) return FALSE;
  std::string s(text, static_cast<std::size_t>(std::max(count, 0)));
  // The rectangle is built to fit the text exactly: "Will" at (10, 20) gives right 28 and bottom
  // 33.
  RECT r{x, y, x + TextWidth(s), y + kFontHeight};
  return DrawText(hdc, s.c_str(), static_cast<int>(s.size()), &r, DT_SINGLELINE | DT_NOCLIP) ? TRUE : FALSE;
}

BOOL GetTextExtentPoint32(HDC, LPCTSTR text, int count, LPSIZE size) {
  if (!size) return FALSE;
  size->cx = text ? TextWidth(text, count) : 0;
  size->cy = kFontHeight;
  return TRUE;
}

BOOL GetTextMetrics(HDC, LPTEXTMETRIC metrics) {
  if (!metrics) return FALSE;
  *metrics = TEXTMETRIC{kFontHeight, 10, 3, 0, 0, 6, 9, FW_NORMAL};
  return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return FALSE;
  PaintOp op = MakeOp(*dc, PaintOp::kIcon);
  op.rect = RECT{x, y, x + 32, y + 32};
  op.text = IconName(icon);
  dc->ops.push_back(op);
  return TRUE;
}

// Returns the new depth of the stack, so the first save is number 1. That number is what RestoreDC
// takes as a positive argument.
int SaveDC(HDC hdc) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->s);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  Dc* dc = DcFrom(hdc);
  if (!dc || dc->saved.empty()) return FALSE;
  // Negative values count back from the newest save, positive ones are save numbers. With three
  // saves, -1 gives index 2 and 1 gives index 0. Zero, or going back too far, wraps to a huge
  // unsigned value that the next check rejects.
  std::size_t index = saved < 0 ? dc->saved.size() - static_cast<std::size_t>(-saved) : static_cast<std::size_t>(saved - 1);
  if (index >= dc->saved.size()) return FALSE;
  dc->s = dc->saved[index];
  // Drops the restored save together with all later ones, so their numbers stop being valid.
  dc->saved.resize(index);
  return TRUE;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return ERROR_REGION;
  RECT r{left, top, right, bottom};
  // The clip can only shrink: {0, 0, 100, 50} cut with {20, 10, 200, 40} leaves {20, 10, 100, 40}.
  // The first call has nothing to cut against and takes the rectangle as it is.
  if (dc->s.hasClip) IntersectRect(&r, &dc->s.clip, &r);
  dc->s.clip = r;
  dc->s.hasClip = true;
  return IsRectEmpty(&r) ? NULLREGION : SIMPLEREGION;
}

int SelectClipRgn(HDC hdc, HRGN region) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return ERROR_REGION;
  if (!region) {
    dc->s.hasClip = false;
    dc->s.clip = RECT{0, 0, 0, 0};
    return SIMPLEREGION;
  }
  return SIMPLEREGION;
}

int GetClipBox(HDC hdc, LPRECT rect) {
  Dc* dc = DcFrom(hdc);
  if (!dc || !rect) return ERROR_REGION;
  // Without a clip the whole client area is reported, and a context with no window reports an
  // empty rectangle.
  if (dc->s.hasClip) *rect = dc->s.clip;
  else if (dc->window) GetClientRect(dc->window->Handle(), rect);
  else *rect = RECT{0, 0, 0, 0};
  return SIMPLEREGION;
}

// ---- image lists ------------------------------------------------------------

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  auto& ui = Ui();
  auto list = std::make_unique<ImageList>();
  ImageList* raw = list.get();
  raw->cx = cx;
  raw->cy = cy;
  raw->flags = flags;
  ui.imageLists.emplace(raw, std::move(list));
  return reinterpret_cast<HIMAGELIST>(raw);
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  ImageList* l = Images(list);
  if (!l) return FALSE;
  Ui().imageLists.erase(l);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  ImageList* l = Images(list);
  return l ? static_cast<int>(l->images.size()) : 0;
}

// Treats the bitmap as a strip of images, each as wide as the list's cx, and stores a description
// of each rather than pixels. Returns the index of the first one added.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP) {
  ImageList* l = Images(list);
  GdiObject* b = Gdi(image);
  if (!l || !b) return -1;
  int first = static_cast<int>(l->images.size());
  // A 64-pixel strip with cx 16 gives four images, numbered #0 to #3. The inner maximum avoids
  // division by zero, and the outer one adds one image even when the bitmap is narrower than cx or
  // has no width.
  int count = std::max(1, b->width / std::max(l->cx, 1));
  for (int i = 0; i < count; ++i) l->images.push_back(Cat(BitmapName(image), "#", std::to_string(i)));
  return first;
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF) { return ImageList_Add(list, image, nullptr); }

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  ImageList* l = Images(list);
  if (!l) return -1;
  // A negative index appends and returns the new position; otherwise the index must name an
  // existing image, which is overwritten.
  if (index < 0) {
    l->images.push_back(IconName(icon));
    return static_cast<int>(l->images.size()) - 1;
  }
  if (index >= static_cast<int>(l->images.size())) return -1;
  l->images[static_cast<std::size_t>(index)] = IconName(icon);
  return index;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  ImageList* l = Images(list);
  if (!l) return FALSE;
  if (index < 0) {
    l->images.clear();
    return TRUE;
  }
  if (index >= static_cast<int>(l->images.size())) return FALSE;
  // Later images move down by one, so indexes that callers hold beyond this point now name a
  // different image.
  l->images.erase(l->images.begin() + index);
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC hdc, int x, int y, UINT style) {
  ImageList* l = Images(list);
  Dc* dc = DcFrom(hdc);
  if (!l || !dc || index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
  PaintOp op = MakeOp(*dc, PaintOp::kImage);
  op.rect = RECT{x, y, x + l->cx, y + l->cy};
  // The description is copied, so the log stays readable after the image is replaced or the list
  // destroyed.
  op.text = l->images[static_cast<std::size_t>(index)];
  op.image = index;
  op.format = style;
  dc->ops.push_back(op);
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  ImageList* l = Images(list);
  if (!l) return FALSE;
  if (cx) *cx = l->cx;
  if (cy) *cy = l->cy;
  return TRUE;
}

HIMAGELIST ImageList_LoadBitmap(HINSTANCE instance, LPCTSTR bitmap, int cx, int grow, COLORREF mask) {
  HBITMAP b = LoadBitmap(instance, bitmap);
  if (!b) return nullptr;
  GdiObject* o = Gdi(b);
  // The images take the bitmap's height; when that is unknown (0) they are made square from cx.
  HIMAGELIST list = ImageList_Create(cx, o->height ? o->height : cx, ILC_MASK | ILC_COLOR8, 0, grow);
  ImageList_AddMasked(list, b, mask);
  return list;
}

void InitCommonControls() {}
