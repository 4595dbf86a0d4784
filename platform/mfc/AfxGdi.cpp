// Device contexts and GDI objects of the class library.
#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"

using namespace mfc::detail;

// Takes ownership of the handle and deletes the one held before. A null handle is refused first,
// so a failed create call leaves the current object in place.
BOOL CGdiObject::Attach(HGDIOBJ object) {
  if (!object) return FALSE;
  DeleteObject();
  m_hObject = object;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  HGDIOBJ h = Detach();
  // With neither a process nor a machine current, the handle is simply dropped and the call still
  // reports success. The member is already null on both paths.
  if (emu::CurrentProcess() || emu::CurrentMachine()) return ::DeleteObject(h);
  return TRUE;
}

namespace {
// Returns the wrapper cached on the GDI object, made on first use, so repeated lookups of one
// handle give the same pointer. The GDI object owns the wrapper; callers must not delete it.
template <class T>
T* Wrap(HGDIOBJ object) {
  GdiObject* o = Gdi(object);
  if (!o) return nullptr;
  if (!o->mfcWrapper) {
    T* w = new T;
    w->m_hObject = object;
    // Stored as CGdiObject* because the deleter and the final cast turn the void* back into
    // exactly that type.
    o->mfcWrapper = std::shared_ptr<void>(static_cast<CGdiObject*>(w), [](void* p) {
      auto* g = static_cast<CGdiObject*>(p);
      // Without this, ~CGdiObject would call DeleteObject on a handle the wrapper only borrows.
      g->m_hObject = nullptr;
      delete g;
    });
  }
  return static_cast<T*>(static_cast<CGdiObject*>(o->mfcWrapper.get()));
}

CGdiObject* WrapAny(HGDIOBJ object) {
  GdiObject* o = Gdi(object);
  if (!o) return nullptr;
  switch (o->kind) {
    case GdiObject::kBrush: return Wrap<CBrush>(object);
    case GdiObject::kPen: return Wrap<CPen>(object);
    case GdiObject::kFont: return Wrap<CFont>(object);
    case GdiObject::kBitmap: return Wrap<CBitmap>(object);
    case GdiObject::kRegion: return Wrap<CRgn>(object);
  }
  return nullptr;
}
}  // namespace

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) { return WrapAny(object); }
// The dynamic_cast turns a handle of another kind into null instead of a wrongly typed wrapper.
CBrush* CBrush::FromHandle(HBRUSH brush) { return dynamic_cast<CBrush*>(WrapAny(brush)); }
CPen* CPen::FromHandle(HPEN pen) { return dynamic_cast<CPen*>(WrapAny(pen)); }
CFont* CFont::FromHandle(HFONT font) { return dynamic_cast<CFont*>(WrapAny(font)); }
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return dynamic_cast<CBitmap*>(WrapAny(bitmap)); }

BOOL CBrush::CreateSysColorBrush(int index) { return CreateSolidBrush(::GetSysColor(index)); }

BOOL CFont::CreatePointFont(int pointSize10, LPCTSTR face, CDC*) {
  LOGFONT lf{};
  // Turns tenths of a point into pixels at 96 per inch: 90 (9 points) gives 864, plus 36 for
  // rounding is 900, and 900 / 72 is 12, so lfHeight is -12. A negative height asks for character
  // height, not cell height.
  lf.lfHeight = -(pointSize10 * 96 / 10 + 36) / 72;
  lf.lfWeight = FW_NORMAL;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face ? face : "");
  return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT id) { return Attach(::LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCE(id))); }

BOOL CRgn::CreateRectRgn(int, int, int, int) {
  HGDIOBJ h = ::CreateSolidBrush(0);
  Gdi(h)->kind = GdiObject::kRegion;
  return Attach(h);
}

CDC::~CDC() {}

BOOL CDC::Attach(HDC dc) {
  // Overwrites both handles without releasing an earlier one, since a plain CDC does not own its
  // handle.
  m_hDC = m_hAttribDC = dc;
  return dc != nullptr;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  m_hDC = m_hAttribDC = nullptr;
  return h;
}

CDC* CDC::FromHandle(HDC hdc) {
  Dc* dc = DcFrom(hdc);
  if (!dc) return nullptr;
  if (!dc->mfcWrapper) {
    CDC* w = new CDC;
    w->Attach(hdc);
    dc->mfcWrapper = std::shared_ptr<void>(w, [](void* p) {
      auto* c = static_cast<CDC*>(p);
      c->Detach();
      delete c;
    });
  }
  return static_cast<CDC*>(dc->mfcWrapper.get());
}

// Hands back the wrapper of the object selected before, which the caller should select again
// before its own object is destroyed.
CGdiObject* CDC::SelectObject(CGdiObject* object) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, object ? object->m_hObject : nullptr));
}
CFont* CDC::SelectObject(CFont* font) { return CFont::FromHandle(::SelectObject(m_hDC, font ? font->m_hObject : nullptr)); }
CBrush* CDC::SelectObject(CBrush* brush) { return CBrush::FromHandle(::SelectObject(m_hDC, brush ? brush->m_hObject : nullptr)); }
CPen* CDC::SelectObject(CPen* pen) { return CPen::FromHandle(::SelectObject(m_hDC, pen ? pen->m_hObject : nullptr)); }
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  return CBitmap::FromHandle(::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr));
}
CGdiObject* CDC::SelectStockObject(int index) { return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index))); }

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  HBRUSH b = ::CreateSolidBrush(color);
  ::FillRect(m_hDC, rect, b);
  ::DeleteObject(b);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  // Converts a size to exclusive edges: x 10 with cx 5 fills columns 10 to 14.
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, color);
}

CSize CDC::GetTextExtent(LPCTSTR text, int count) const {
  SIZE s{0, 0};
  ::GetTextExtentPoint32(m_hDC, text, count, &s);
  return CSize(s);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
// The window handle was saved by the constructor because EndPaint needs it together with the same
// m_ps that BeginPaint filled.
CPaintDC::~CPaintDC() {
  Detach();
  ::EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
// Detach supplies the handle to release and clears the members in one step.
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

// ---- image lists --------------------------------------------------------------

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
  return Attach(ImageList_Create(cx, cy, flags, initial, grow));
}

BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
  return Attach(ImageList_LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCE(bitmapId), cx, grow, mask));
}

BOOL CImageList::Attach(HIMAGELIST list) {
  if (!list) return FALSE;
  DeleteImageList();
  m_hImageList = list;
  return TRUE;
}

HIMAGELIST CImageList::Detach() {
  HIMAGELIST h = m_hImageList;
  m_hImageList = nullptr;
  return h;
}

BOOL CImageList::DeleteImageList() {
  if (!m_hImageList) return FALSE;
  HIMAGELIST h = Detach();
  if (emu::CurrentProcess() || emu::CurrentMachine()) return ImageList_Destroy(h);
  return TRUE;
}

CImageList* CImageList::FromHandle(HIMAGELIST list) {
  ImageList* l = Images(list);
  if (!l) return nullptr;
  if (!l->mfcWrapper) {
    auto* w = new CImageList;
    w->m_hImageList = list;
    l->mfcWrapper = std::shared_ptr<void>(w, [](void* p) {
      auto* c = static_cast<CImageList*>(p);
      // The wrapper borrows the list, so its handle is cleared before the delete.
      c->m_hImageList = nullptr;
      delete c;
    });
  }
  return static_cast<CImageList*>(l->mfcWrapper.get());
}
