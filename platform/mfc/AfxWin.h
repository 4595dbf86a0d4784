/*
 * Wraps window, control, device context and GDI handles in C++ objects and routes window messages
 * to member functions. The map macros build one static table per class, linked to the table of its
 * base class. DispatchMsgMap finds the entry for a message and runs its thunk from afx_detail,
 * which unpacks wParam and lParam into the handler's typed arguments. Default handlers in CWnd end
 * in Default. Many methods pass the held handle straight to the API function of the same name, so
 * the object must be attached or created first.
 */
#pragma once
// The class library's window classes: message maps, CWnd, dialogs, the
// standard controls, device contexts and GDI objects, data exchange (DDX and
// DDV) and the application object.
#include <memory>

#include "platform/mfc/Afx.h"
#include "platform/mfc/CommCtrl.h"
#include "platform/mfc/WinGdi.h"
#include "platform/mfc/WinUser.h"


class CWnd;
class CDC;
class CFont;
class CBrush;
class CDataExchange;
class CWinApp;

// ---- geometry -----------------------------------------------------------------

class CSize : public tagSIZE {
 public:
  CSize() : tagSIZE{0, 0} {}
  CSize(int x, int y) : tagSIZE{x, y} {}
  // Implicit, so that a SIZE from an API call can be used where a CSize is expected.
  CSize(SIZE s) : tagSIZE(s) {}  // NOLINT
  bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
  bool operator!=(const CSize& o) const { return !(*this == o); }
};

class CPoint : public tagPOINT {
 public:
  CPoint() : tagPOINT{0, 0} {}
  CPoint(int x, int y) : tagPOINT{x, y} {}
  CPoint(POINT p) : tagPOINT(p) {}  // NOLINT
  // Unpacks message coordinates, x from the low word and y from the high word, both signed: a low
  // word of 0xFFFB gives x = -5. Explicit, so that a plain number does not turn into a point by
  // accident.
  explicit CPoint(LPARAM l) : tagPOINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)} {}
  void Offset(int dx, int dy) { x += dx, y += dy; }
  bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CPoint& o) const { return !(*this == o); }
  CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
  CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
};

class CRect : public tagRECT {
 public:
  CRect() : tagRECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
  CRect(const RECT& r) : tagRECT(r) {}  // NOLINT
  // The pointer is read at once and must not be null.
  CRect(LPCRECT r) : tagRECT(*r) {}     // NOLINT
  // Right and bottom are computed from the size: point (10, 20) with size (30, 40) gives edges 10,
  // 20, 40, 60.
  CRect(POINT topLeft, SIZE size) : tagRECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
  // Yields the object itself, so an API function that takes an LPRECT writes directly into this
  // CRect.
  operator LPRECT() { return this; }               // NOLINT
  operator LPCRECT() const { return this; }        // NOLINT
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division drops the half: edges 0 and 5 have their center at 2.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  // Stricter than IsRectEmpty, which looks for a missing width or height: (5, 5, 5, 5) is empty
  // but not null.
  BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
  void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
  // Each edge moves outward by its own amount, and a negative amount moves it inward.
  void InflateRect(int l, int t, int r, int b) { left -= l, top -= t, right += r, bottom += b; }
  // Shrinks by inflating with negated amounts: (0, 0, 10, 10) deflated by 2 and 3 becomes (2, 3,
  // 8, 7).
  void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
  void DeflateRect(int l, int t, int r, int b) { left += l, top += t, right -= r, bottom -= b; }
  void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
  void NormalizeRect();
  BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
  BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }
  bool operator==(const RECT& o) const { return ::EqualRect(this, &o) != FALSE; }
  bool operator!=(const RECT& o) const { return !(*this == o); }
};

// ---- message maps -------------------------------------------------------------

class CCmdTarget;

// Carries one message to a thunk. Thunks for handlers without a return value leave *result alone,
// so whatever was stored there before the dispatch stands.
struct AfxMsgArgs {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT* result;
};
// A handler thunk: calls the member function with the message's arguments;
// false means "not handled" (the _EX variants).
typedef BOOL (*AfxHandler)(CCmdTarget* target, AfxMsgArgs& args);

// One row of a map. nID and nLastID bound a range of ids, and macros for a single id pass the same
// value twice. A null pfn marks the end of the table.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  AfxHandler pfn;
};

// The base map is reached through a function, so following the chain does not depend on the order
// in which static data of different source files is set up.
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Added to a message number to mark the copy that is handed back to the control that caused it.
// WM_NOTIFY is 0x004E, so its reflected form is 0xBC4E and cannot match an entry for the plain
// message.
constexpr UINT WM_REFLECT_BASE = 0xBC00;

class CCmdTarget : public CObject {
 public:
  // The virtual function leads to the map of the object's actual class, while the static
  // GetThisMessageMap names the map of one given class, which is what the link to a base needs.
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
  // Searches the maps for a WM_COMMAND handler (code, id) and calls it.
  virtual BOOL OnCmdMsg(UINT id, int code, LRESULT* result);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  // Finds and runs the handler for a message; false when there is none or it declined.
  BOOL DispatchMsgMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// Leaves the class in private access, so members declared after it are private unless a new access
// label follows. Placing it last in the class avoids surprises.
#define DECLARE_MESSAGE_MAP()                        \
 protected:                                          \
  static const AFX_MSGMAP* GetThisMessageMap();      \
  const AFX_MSGMAP* GetMessageMap() const override;  \
                                                     \
 private:

// Opens a function body and an array that only END_MESSAGE_MAP closes, so the two must be used as
// a pair with nothing but entries in between. The aliases ThisClass and TheBaseClass let the entry
// macros do without a class argument.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                     \
    using ThisClass [[maybe_unused]] = theClass;                                        \
    using TheBaseClass = baseClass;                                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Adds the null row that ends the table and links it to the base class. Both objects are function
// statics, so the returned pointer stays valid for the rest of the program.
#define END_MESSAGE_MAP()                                                                \
  {0, 0, 0, 0, nullptr}};                                                                \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                    \
  }

namespace afx_detail {

// F is a member pointer fixed at compile time, so every handler gets its own plain function that
// fits AfxHandler. The static_cast is unchecked and relies on the entry standing in the map of T,
// which is searched only for objects of T or a class derived from it.
template <class T, auto F>
BOOL Void(CCmdTarget* t, AfxMsgArgs&) {
  (static_cast<T*>(t)->*F)();
  return TRUE;
}
// The handler itself decides: returning FALSE reports the message as not handled, so it can be
// offered elsewhere.
template <class T, auto F>
BOOL BoolVoid(CCmdTarget* t, AfxMsgArgs&) {
  return (static_cast<T*>(t)->*F)() ? TRUE : FALSE;
}
// Passes on the id from the low word of wParam, so one handler can tell the members of a range
// apart.
template <class T, auto F>
BOOL CommandId(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<UINT>(LOWORD(a.wParam)));
  return TRUE;
}
// The handler writes its answer through the result pointer, and the notification counts as handled
// whatever it writes.
template <class T, auto F>
BOOL Notify(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(reinterpret_cast<NMHDR*>(a.lParam), a.result);
  return TRUE;
}
// Takes the id from the notification header and lets the handler's return value say whether it was
// handled.
template <class T, auto F>
BOOL NotifyEx(CCmdTarget* t, AfxMsgArgs& a) {
  auto* h = reinterpret_cast<NMHDR*>(a.lParam);
  return (static_cast<T*>(t)->*F)(static_cast<UINT>(h->idFrom), h, a.result) ? TRUE : FALSE;
}
// Calls with the same arguments as NotifyEx but ignores any return value and reports the
// notification as handled.
template <class T, auto F>
BOOL NotifyRange(CCmdTarget* t, AfxMsgArgs& a) {
  auto* h = reinterpret_cast<NMHDR*>(a.lParam);
  (static_cast<T*>(t)->*F)(static_cast<UINT>(h->idFrom), h, a.result);
  return TRUE;
}
// No id is passed, since the control is receiving its own notification.
template <class T, auto F>
BOOL NotifyReflectEx(CCmdTarget* t, AfxMsgArgs& a) {
  return (static_cast<T*>(t)->*F)(reinterpret_cast<NMHDR*>(a.lParam), a.result) ? TRUE : FALSE;
}
// The handler gets both parameters unchanged, and its return value becomes the result of the
// message.
template <class T, auto F>
BOOL Message(CCmdTarget* t, AfxMsgArgs& a) {
  *a.result = (static_cast<T*>(t)->*F)(a.wParam, a.lParam);
  return TRUE;
}
template <class T, auto F>
BOOL OnTimer(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<UINT_PTR>(a.wParam));
  return TRUE;
}
template <class T, auto F>
BOOL OnShowWindow(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(a.wParam ? TRUE : FALSE, static_cast<UINT>(a.lParam));
  return TRUE;
}
// Splits lParam into the repeat count (low word) and the key flags (high word): 0x001E0003 gives
// repeat 3 and flags 0x1E.
template <class T, auto F>
BOOL OnKey(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<UINT>(a.wParam), static_cast<UINT>(LOWORD(static_cast<DWORD_PTR>(a.lParam))),
                           static_cast<UINT>(HIWORD(static_cast<DWORD_PTR>(a.lParam))));
  return TRUE;
}
// This thunk and the next four are only declared here. Bodies that use CDC or CWnd members cannot
// compile until those classes are complete, so the definitions close the header.
template <class T, auto F>
BOOL OnMouse(CCmdTarget* t, AfxMsgArgs& a);
template <class T, auto F>
BOOL OnFocus(CCmdTarget* t, AfxMsgArgs& a);
template <class T, auto F>
BOOL OnCtlColor(CCmdTarget* t, AfxMsgArgs& a);
template <class T, auto F>
BOOL CtlColorReflect(CCmdTarget* t, AfxMsgArgs& a);
template <class T, auto F>
BOOL OnEraseBkgnd(CCmdTarget* t, AfxMsgArgs& a);
// Width is the low word and height the high word, both unsigned, so each lies between 0 and 65535.
template <class T, auto F>
BOOL OnSize(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<UINT>(a.wParam), LOWORD(static_cast<DWORD_PTR>(a.lParam)),
                           HIWORD(static_cast<DWORD_PTR>(a.lParam)));
  return TRUE;
}
template <class T, auto F>
BOOL OnSysCommand(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<UINT>(a.wParam), a.lParam);
  return TRUE;
}
template <class T, auto F>
BOOL OnDrawItem(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<int>(a.wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(a.lParam));
  return TRUE;
}
// The handler fills in the structure in place and the sender reads the sizes from it, so no result
// is stored.
template <class T, auto F>
BOOL OnMeasureItem(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<int>(a.wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(a.lParam));
  return TRUE;
}
// The handler's value becomes the result of WM_CREATE, where -1 makes the creation of the window
// fail.
template <class T, auto F>
BOOL OnCreate(CCmdTarget* t, AfxMsgArgs& a) {
  *a.result = (static_cast<T*>(t)->*F)(reinterpret_cast<LPCREATESTRUCT>(a.lParam));
  return TRUE;
}
template <class T, auto F>
BOOL ResultVoid(CCmdTarget* t, AfxMsgArgs& a) {
  *a.result = static_cast<LRESULT>((static_cast<T*>(t)->*F)());
  return TRUE;
}
// Handles need reinterpret_cast to become an LRESULT; ResultVoid serves numeric results with a
// static_cast.
template <class T, auto F>
BOOL HandleResult(CCmdTarget* t, AfxMsgArgs& a) {
  *a.result = reinterpret_cast<LRESULT>((static_cast<T*>(t)->*F)());
  return TRUE;
}
template <class T, auto F>
BOOL OnContextMenu(CCmdTarget* t, AfxMsgArgs& a);
template <class T, auto F>
BOOL OnEnable(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(a.wParam ? TRUE : FALSE);
  return TRUE;
}

}  // namespace afx_detail

// The casts let negative notification codes into the unsigned fields, which a braced initializer
// would otherwise reject as narrowing: -2 is stored as 0xFFFFFFFE. The trailing comma lets entries
// follow each other without separators.
#define AFX_ENTRY(msg, code, id, last, thunk) {static_cast<UINT>(msg), static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(last), thunk},

// The thunk is wrapped in parentheses because the comma between its template arguments would
// otherwise split the macro argument. Code 0 is also the value of BN_CLICKED, so this entry
// catches button clicks as well as menu commands with the same id.
#define ON_COMMAND(id, memberFxn) AFX_ENTRY(WM_COMMAND, 0, id, id, (&afx_detail::Void<ThisClass, memberFxn>))
#define ON_COMMAND_RANGE(id, idLast, memberFxn) AFX_ENTRY(WM_COMMAND, 0, id, idLast, (&afx_detail::CommandId<ThisClass, memberFxn>))
// Base of the button, edit, combo box, list box and static macros below, which only fill in the
// notification code. The handler takes no arguments, so one that serves several controls needs
// ON_CONTROL_RANGE to learn the id.
#define ON_CONTROL(code, id, memberFxn) AFX_ENTRY(WM_COMMAND, code, id, id, (&afx_detail::Void<ThisClass, memberFxn>))
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) AFX_ENTRY(WM_COMMAND, code, id, idLast, (&afx_detail::CommandId<ThisClass, memberFxn>))
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_LBN_SETFOCUS(id, memberFxn) ON_CONTROL(LBN_SETFOCUS, id, memberFxn)
#define ON_LBN_KILLFOCUS(id, memberFxn) ON_CONTROL(LBN_KILLFOCUS, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
// The handler has the form void (NMHDR*, LRESULT*). The range and EX forms also pass the id in
// front.
#define ON_NOTIFY(code, id, memberFxn) AFX_ENTRY(WM_NOTIFY, code, id, id, (&afx_detail::Notify<ThisClass, memberFxn>))
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn) AFX_ENTRY(WM_NOTIFY, code, id, idLast, (&afx_detail::NotifyRange<ThisClass, memberFxn>))
#define ON_NOTIFY_EX(code, id, memberFxn) AFX_ENTRY(WM_NOTIFY, code, id, id, (&afx_detail::NotifyEx<ThisClass, memberFxn>))
// Goes into the map of the control class, not of its parent. The id is 0 because the control is
// the only possible source.
#define ON_NOTIFY_REFLECT(code, memberFxn) AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, (&afx_detail::Notify<ThisClass, memberFxn>))
#define ON_NOTIFY_REFLECT_EX(code, memberFxn) AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, (&afx_detail::NotifyReflectEx<ThisClass, memberFxn>))
#define ON_CONTROL_REFLECT(code, memberFxn) AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, (&afx_detail::Void<ThisClass, memberFxn>))
#define ON_CONTROL_REFLECT_EX(code, memberFxn) AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, (&afx_detail::BoolVoid<ThisClass, memberFxn>))
// For messages without a macro of their own. The handler must take WPARAM and LPARAM and return an
// LRESULT.
#define ON_MESSAGE(message, memberFxn) AFX_ENTRY(message, 0, 0, 0, (&afx_detail::Message<ThisClass, memberFxn>))

// The ON_WM_ macros take no argument because the handler's name is fixed. &ThisClass::OnTimer
// finds the nearest declaration, so a class without its own handler gets the default one of CWnd,
// and a wrong signature fails to compile in the thunk.
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, 0, 0, 0, (&afx_detail::OnTimer<ThisClass, &ThisClass::OnTimer>))
#define ON_WM_SHOWWINDOW() AFX_ENTRY(WM_SHOWWINDOW, 0, 0, 0, (&afx_detail::OnShowWindow<ThisClass, &ThisClass::OnShowWindow>))
#define ON_WM_DESTROY() AFX_ENTRY(WM_DESTROY, 0, 0, 0, (&afx_detail::Void<ThisClass, &ThisClass::OnDestroy>))
#define ON_WM_NCDESTROY() AFX_ENTRY(WM_NCDESTROY, 0, 0, 0, (&afx_detail::Void<ThisClass, &ThisClass::OnNcDestroy>))
#define ON_WM_CLOSE() AFX_ENTRY(WM_CLOSE, 0, 0, 0, (&afx_detail::Void<ThisClass, &ThisClass::OnClose>))
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, 0, 0, 0, (&afx_detail::Void<ThisClass, &ThisClass::OnPaint>))
#define ON_WM_CHAR() AFX_ENTRY(WM_CHAR, 0, 0, 0, (&afx_detail::OnKey<ThisClass, &ThisClass::OnChar>))
#define ON_WM_KEYDOWN() AFX_ENTRY(WM_KEYDOWN, 0, 0, 0, (&afx_detail::OnKey<ThisClass, &ThisClass::OnKeyDown>))
#define ON_WM_KEYUP() AFX_ENTRY(WM_KEYUP, 0, 0, 0, (&afx_detail::OnKey<ThisClass, &ThisClass::OnKeyUp>))
#define ON_WM_LBUTTONDOWN() AFX_ENTRY(WM_LBUTTONDOWN, 0, 0, 0, (&afx_detail::OnMouse<ThisClass, &ThisClass::OnLButtonDown>))
#define ON_WM_LBUTTONUP() AFX_ENTRY(WM_LBUTTONUP, 0, 0, 0, (&afx_detail::OnMouse<ThisClass, &ThisClass::OnLButtonUp>))
#define ON_WM_LBUTTONDBLCLK() AFX_ENTRY(WM_LBUTTONDBLCLK, 0, 0, 0, (&afx_detail::OnMouse<ThisClass, &ThisClass::OnLButtonDblClk>))
#define ON_WM_RBUTTONDOWN() AFX_ENTRY(WM_RBUTTONDOWN, 0, 0, 0, (&afx_detail::OnMouse<ThisClass, &ThisClass::OnRButtonDown>))
#define ON_WM_RBUTTONUP() AFX_ENTRY(WM_RBUTTONUP, 0, 0, 0, (&afx_detail::OnMouse<ThisClass, &ThisClass::OnRButtonUp>))
#define ON_WM_MOUSEMOVE() AFX_ENTRY(WM_MOUSEMOVE, 0, 0, 0, (&afx_detail::OnMouse<ThisClass, &ThisClass::OnMouseMove>))
#define ON_WM_SETFOCUS() AFX_ENTRY(WM_SETFOCUS, 0, 0, 0, (&afx_detail::OnFocus<ThisClass, &ThisClass::OnSetFocus>))
#define ON_WM_KILLFOCUS() AFX_ENTRY(WM_KILLFOCUS, 0, 0, 0, (&afx_detail::OnFocus<ThisClass, &ThisClass::OnKillFocus>))
// Registered under the single number WM_CTLCOLOR. The kind of control is worked out in the thunk
// from the message number it is given.
#define ON_WM_CTLCOLOR() AFX_ENTRY(WM_CTLCOLOR, 0, 0, 0, (&afx_detail::OnCtlColor<ThisClass, &ThisClass::OnCtlColor>))
// Calls a member named CtlColor, not OnCtlColor. A null brush from it means the control declines
// the message.
#define ON_WM_CTLCOLOR_REFLECT() AFX_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0, (&afx_detail::CtlColorReflect<ThisClass, &ThisClass::CtlColor>))
#define ON_WM_ERASEBKGND() AFX_ENTRY(WM_ERASEBKGND, 0, 0, 0, (&afx_detail::OnEraseBkgnd<ThisClass, &ThisClass::OnEraseBkgnd>))
#define ON_WM_SIZE() AFX_ENTRY(WM_SIZE, 0, 0, 0, (&afx_detail::OnSize<ThisClass, &ThisClass::OnSize>))
#define ON_WM_SYSCOMMAND() AFX_ENTRY(WM_SYSCOMMAND, 0, 0, 0, (&afx_detail::OnSysCommand<ThisClass, &ThisClass::OnSysCommand>))
#define ON_WM_DRAWITEM() AFX_ENTRY(WM_DRAWITEM, 0, 0, 0, (&afx_detail::OnDrawItem<ThisClass, &ThisClass::OnDrawItem>))
#define ON_WM_MEASUREITEM() AFX_ENTRY(WM_MEASUREITEM, 0, 0, 0, (&afx_detail::OnMeasureItem<ThisClass, &ThisClass::OnMeasureItem>))
#define ON_WM_CREATE() AFX_ENTRY(WM_CREATE, 0, 0, 0, (&afx_detail::OnCreate<ThisClass, &ThisClass::OnCreate>))
#define ON_WM_QUERYDRAGICON() AFX_ENTRY(WM_QUERYDRAGICON, 0, 0, 0, (&afx_detail::HandleResult<ThisClass, &ThisClass::OnQueryDragIcon>))
#define ON_WM_GETDLGCODE() AFX_ENTRY(WM_GETDLGCODE, 0, 0, 0, (&afx_detail::ResultVoid<ThisClass, &ThisClass::OnGetDlgCode>))
#define ON_WM_CONTEXTMENU() AFX_ENTRY(WM_CONTEXTMENU, 0, 0, 0, (&afx_detail::OnContextMenu<ThisClass, &ThisClass::OnContextMenu>))
#define ON_WM_ENABLE() AFX_ENTRY(WM_ENABLE, 0, 0, 0, (&afx_detail::OnEnable<ThisClass, &ThisClass::OnEnable>))

// ---- GDI objects and device contexts -----------------------------------------

class CGdiObject : public CObject {
 public:
  // Deleted by the destructor if not null. Wrappers handed out by FromHandle only borrow the
  // handle and are cleared before they are destroyed.
  HGDIOBJ m_hObject = nullptr;
  CGdiObject() = default;
  // Two copies would both own the handle and delete it twice.
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  ~CGdiObject() override { DeleteObject(); }
  operator HGDIOBJ() const { return m_hObject; }  // NOLINT
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  BOOL Attach(HGDIOBJ object);
  HGDIOBJ Detach();
  BOOL DeleteObject();
  static CGdiObject* FromHandle(HGDIOBJ object);
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  // A constructor cannot report failure, so check GetSafeHandle where creation might fail; it
  // stays null then.
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  // Creating again on a live object deletes the old brush, which therefore must no longer be
  // selected into a device context.
  BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
  BOOL CreateSysColorBrush(int index);
  operator HBRUSH() const { return m_hObject; }  // NOLINT
  static CBrush* FromHandle(HBRUSH brush);
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
  BOOL CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
  static CPen* FromHandle(HPEN pen);
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONT* font) { return Attach(::CreateFontIndirect(font)); }
  // The size is in tenths of a point, so 80 means 8 points, converted at a fixed 96 pixels per
  // inch.
  BOOL CreatePointFont(int pointSize10, LPCTSTR face, CDC* dc = nullptr);
  int GetLogFont(LOGFONT* font) { return ::GetObject(m_hObject, sizeof(LOGFONT), font); }
  operator HFONT() const { return m_hObject; }  // NOLINT
  static CFont* FromHandle(HFONT font);
};

class CBitmap : public CGdiObject {
 public:
  BOOL LoadBitmap(UINT id);
  operator HBITMAP() const { return m_hObject; }  // NOLINT
  static CBitmap* FromHandle(HBITMAP bitmap);
};

class CRgn : public CGdiObject {
 public:
  BOOL CreateRectRgn(int, int, int, int);
  BOOL CreateRectRgnIndirect(LPCRECT r) { return CreateRectRgn(r->left, r->top, r->right, r->bottom); }
};

// Holds a device context without owning it, as its destructor releases nothing. CPaintDC and
// CClientDC add the release that matches how they got their handle.
class CDC : public CObject {
 public:
  HDC m_hDC = nullptr;
  // Kept equal to m_hDC by Attach and Detach; the drawing methods use m_hDC.
  HDC m_hAttribDC = nullptr;
  CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  ~CDC() override;
  operator HDC() const { return m_hDC; }  // NOLINT
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL Attach(HDC dc);
  HDC Detach();
  static CDC* FromHandle(HDC dc);

  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  int GetBkMode() const { return ::GetBkMode(m_hDC); }
  CGdiObject* SelectObject(CGdiObject* object);
  // The typed overloads return the previously selected object, or null if it was of a different
  // kind.
  CFont* SelectObject(CFont* font);
  CBrush* SelectObject(CBrush* brush);
  CPen* SelectObject(CPen* pen);
  CBitmap* SelectObject(CBitmap* bitmap);
  CGdiObject* SelectStockObject(int index);
  void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
  void FillSolidRect(LPCRECT rect, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
  void FrameRect(LPCRECT rect, CBrush* brush) { ::FrameRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
  void DrawFocusRect(LPCRECT rect) { ::DrawFocusRect(m_hDC, rect); }
  BOOL Rectangle(LPCRECT r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
  BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
  int DrawText(LPCTSTR text, int count, LPRECT rect, UINT format) { return ::DrawText(m_hDC, text, count, rect, format); }
  // The length is passed along, so the API need not search for the terminator.
  int DrawText(const CString& text, LPRECT rect, UINT format) { return ::DrawText(m_hDC, text, text.GetLength(), rect, format); }
  BOOL TextOut(int x, int y, LPCTSTR text, int count) { return ::TextOut(m_hDC, x, y, text, count); }
  BOOL TextOut(int x, int y, const CString& text) { return ::TextOut(m_hDC, x, y, text, text.GetLength()); }
  CSize GetTextExtent(LPCTSTR text, int count) const;
  CSize GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }
  BOOL GetTextMetrics(LPTEXTMETRIC metrics) const { return ::GetTextMetrics(m_hDC, metrics); }
  // The number returned names the saved state and is what RestoreDC expects. It also brings back
  // the selected objects, colors and clipping.
  int SaveDC() { return ::SaveDC(m_hDC); }
  BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
  // Can only make the clip area smaller. To widen it again, restore a saved state or select a null
  // region.
  int IntersectClipRect(int l, int t, int r, int b) { return ::IntersectClipRect(m_hDC, l, t, r, b); }
  int IntersectClipRect(LPCRECT r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  // A null region removes the clipping.
  int SelectClipRgn(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? static_cast<HRGN>(region->m_hObject) : nullptr); }
  int GetClipBox(LPRECT rect) const { return ::GetClipBox(m_hDC, rect); }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
  BOOL DrawIcon(POINT p, HICON icon) { return ::DrawIcon(m_hDC, p.x, p.y, icon); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
};

class CPaintDC : public CDC {
 public:
  // Painting begins here and ends in the destructor, so the object must live as long as the
  // drawing does. Use it only while handling WM_PAINT.
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  // Filled by BeginPaint; rcPaint tells which part needs redrawing.
  PAINTSTRUCT m_ps{};

 protected:
  HWND m_hWnd = nullptr;
};

class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 protected:
  // Remembered because ReleaseDC needs the window that the context was taken from.
  HWND m_hWnd = nullptr;
};
typedef CClientDC CWindowDC;

// ---- menus --------------------------------------------------------------------

class CMenu : public CObject {
 public:
  // CMenu declares no destructor, so it does not destroy the menu when it goes away.
  HMENU m_hMenu = nullptr;
  operator HMENU() const { return m_hMenu; }  // NOLINT
  HMENU GetSafeHmenu() const { return m_hMenu; }
  static CMenu* FromHandle(HMENU menu);
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) { return ::AppendMenu(m_hMenu, flags, id, text); }
  UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
  UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
};

// ---- windows ------------------------------------------------------------------

constexpr UINT WF_MODALLOOP = 0x0004;
constexpr UINT WF_CONTINUEMODAL = 0x0008;
// The MLF_ values are separate bits, to be combined with | in the flags of RunModalLoop.
constexpr DWORD MLF_NOIDLEMSG = 0x0001;
constexpr DWORD MLF_NOKICKIDLE = 0x0002;
constexpr DWORD MLF_SHOWONIDLE = 0x0004;

class CWnd : public CCmdTarget {
 public:
  // Null until a window is created or attached. The thin methods below pass it on unchecked.
  HWND m_hWnd = nullptr;

  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  ~CWnd() override;

  operator HWND() const { return m_hWnd; }  // NOLINT
  HWND GetSafeHwnd() const { return m_hWnd; }
  // Compares handles rather than objects, so two wrappers without a window are equal too.
  bool operator==(const CWnd& other) const { return m_hWnd == other.m_hWnd; }

  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromHandlePermanent(HWND hwnd);
  BOOL Attach(HWND hwnd);
  HWND Detach();
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  virtual void PreSubclassWindow() {}
  virtual void PostNcDestroy() {}

  // Message handling.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Override with a list of DDX_ and DDV_ calls. The same body serves both directions, because
  // m_bSaveAndValidate in the argument decides which way values move.
  virtual void DoDataExchange(CDataExchange*) {}
  // Takes no message, so it makes sense only while a handler runs and refers to the message being
  // handled. Arguments that the handler changed are not passed on.
  LRESULT Default();
  BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  BOOL SendChildNotifyLastMsg(LRESULT* result = nullptr);
  static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

  // Data exchange.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  // Modal loops.
  int RunModalLoop(DWORD flags = 0);
  virtual BOOL ContinueModal();
  virtual void EndModalLoop(int result);

  // State and text.
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  // Returns the previous id.
  int SetDlgCtrlID(int id) { return static_cast<int>(::SetWindowLongPtr(m_hWnd, GWL_ID, id)); }
  void SetWindowText(LPCTSTR text) { ::SetWindowText(m_hWnd, text); }
  // The size counts the terminator, so a buffer of 10 takes at most 9 characters.
  int GetWindowText(LPTSTR buffer, int size) const { return ::GetWindowText(m_hWnd, buffer, size); }
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
  void SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemText(m_hWnd, id, text); }
  int GetDlgItemText(int id, LPTSTR buffer, int size) const { return static_cast<int>(::GetDlgItemText(m_hWnd, id, buffer, size)); }
  int GetDlgItemText(int id, CString& text) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
  // A return of 0 can be a real value or a failed conversion; only translated tells them apart. A
  // signed value comes back in a UINT, so -5 reads as 0xFFFFFFFB until it is cast to int.
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
  }
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  // Checks one button and clears the others from first to last, so the ids of the group must be
  // consecutive.
  void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
  int GetCheckedRadioButton(int first, int last);
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendDlgItemMessage(m_hWnd, id, message, wParam, lParam);
  }
  CWnd* GetDlgItem(int id) const;
  CWnd* GetNextDlgTabItem(CWnd* control, BOOL previous = FALSE) const;
  CWnd* GetParent() const;
  CWnd* GetOwner() const { return GetParent(); }
  CWnd* GetTopLevelParent() const;
  // A null argument gives FALSE instead of being dereferenced.
  BOOL IsChild(const CWnd* wnd) const { return wnd && ::IsChild(m_hWnd, wnd->m_hWnd); }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::SendMessage(m_hWnd, message, wParam, lParam); }
  // Returns before the message is handled, so its parameters must not point to local variables.
  // SendMessage waits for the answer and has no such limit.
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::PostMessage(m_hWnd, message, wParam, lParam); }

  CMenu* GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  // The result is the earlier state, not success: nonzero means that the window was disabled
  // before the call.
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  // Returns whether the window was visible before the call.
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  // Returns the window that had the focus before.
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  static CWnd* GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
  CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }

  // Returns the icon that was set before. Nothing is destroyed here, so the caller keeps
  // responsibility for both icons.
  HICON SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
  }
  // Uses the global SendMessage because the member of that name is not const. The const getters of
  // the control classes do the same.
  HICON GetIcon(BOOL bigIcon) const {
    return reinterpret_cast<HICON>(::SendMessage(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
  }
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;

  // Without a proc, the ticks arrive as WM_TIMER and reach OnTimer through ON_WM_TIMER. Setting an
  // id that is already running on this window replaces that timer.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapseMs, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);

  // A null rectangle stands for the whole client area. This only marks it, and painting waits for
  // the next WM_PAINT or an UpdateWindow.
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
  void ValidateRect(LPCRECT rect) { ::ValidateRect(m_hWnd, rect); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  // The default flags mark the area, erase it and repaint before returning.
  BOOL RedrawWindow(LPCRECT rect = nullptr, CRgn* region = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  // Turn drawing off around many changes, then on again and invalidate, since changes made in
  // between are not drawn by themselves.
  void SetRedraw(BOOL redraw = TRUE) { SendMessage(WM_SETREDRAW, redraw, 0); }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(LPRECT r) const;
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(LPRECT r) const;
  void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  // Turns edges into a size: (10, 20, 110, 70) moves to 10, 20 with width 100 and height 50.
  void MoveWindow(LPCRECT r, BOOL repaint = TRUE) { MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint); }
  // A null after equals HWND_TOP, which raises the window unless flags contain SWP_NOZORDER.
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  void CenterWindow(CWnd* alternateOwner = nullptr);

  // Default handlers (their message map entries live in CWnd's map or the derived class's).
  afx_msg void OnTimer(UINT_PTR id) { Default(); }
  afx_msg void OnShowWindow(BOOL show, UINT status) { Default(); }
  afx_msg void OnDestroy() { Default(); }
  afx_msg void OnNcDestroy();
  afx_msg void OnClose() { Default(); }
  afx_msg void OnPaint() { Default(); }
  afx_msg void OnChar(UINT ch, UINT repeat, UINT flags) { Default(); }
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags) { Default(); }
  afx_msg void OnKeyUp(UINT ch, UINT repeat, UINT flags) { Default(); }
  afx_msg void OnLButtonDown(UINT flags, CPoint point) { Default(); }
  afx_msg void OnLButtonUp(UINT flags, CPoint point) { Default(); }
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point) { Default(); }
  afx_msg void OnRButtonDown(UINT flags, CPoint point) { Default(); }
  afx_msg void OnRButtonUp(UINT flags, CPoint point) { Default(); }
  afx_msg void OnMouseMove(UINT flags, CPoint point) { Default(); }
  afx_msg void OnSetFocus(CWnd* oldWnd) { Default(); }
  afx_msg void OnKillFocus(CWnd* newWnd) { Default(); }
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  // Nonzero tells the sender that the background has been erased.
  afx_msg BOOL OnEraseBkgnd(CDC* dc) { return static_cast<BOOL>(Default()); }
  afx_msg void OnSize(UINT type, int cx, int cy) { Default(); }
  afx_msg void OnSysCommand(UINT id, LPARAM lParam) { Default(); }
  afx_msg void OnDrawItem(int id, LPDRAWITEMSTRUCT dis);
  afx_msg void OnMeasureItem(int id, LPMEASUREITEMSTRUCT mis);
  afx_msg int OnCreate(LPCREATESTRUCT cs) { return static_cast<int>(Default()); }
  afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
  afx_msg UINT OnGetDlgCode() { return static_cast<UINT>(Default()); }
  afx_msg void OnContextMenu(CWnd* wnd, CPoint point) { Default(); }
  afx_msg void OnEnable(BOOL enable) { Default(); }

  UINT m_nFlags = 0;
  int m_nModalResult = 0;
  WNDPROC m_pfnSuper = nullptr;

 protected:
  // A friend, so that the window procedure can reach the protected members.
  friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()
};

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- dialogs ------------------------------------------------------------------

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CDialog(LPCTSTR templateName, CWnd* parent = nullptr);

  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  BOOL Create(LPCTSTR templateName, CWnd* parent = nullptr);
  virtual INT_PTR DoModal();
  void EndDialog(int result);
  // Return TRUE to let the focus go to the default control, or FALSE after setting the focus
  // yourself.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* msg) override;

  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd* control);
  void SetDefID(UINT id) { SendMessage(DM_SETDEFID, id, 0); }
  // The id is in the low word and the high word holds DC_HASDEFID, so take LOWORD before
  // comparing. The value is 0 when there is no default button.
  DWORD GetDefID() const { return static_cast<DWORD>(::SendMessage(m_hWnd, DM_GETDEFID, 0, 0)); }
  // Converts dialog units to pixels in place, using the dialog's font.
  void MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }

  UINT m_nIDHelp = 0;
  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

 protected:
  LRESULT HandleInitDialog(WPARAM, LPARAM);
  BOOL CreateFromTemplate(UINT templateId, CWnd* parent, bool modal);
  DECLARE_MESSAGE_MAP()
};

// ---- standard controls --------------------------------------------------------

class CButton : public CWnd {
 public:
  BOOL Create(LPCTSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetCheck() const { return static_cast<int>(::SendMessage(m_hWnd, BM_GETCHECK, 0, 0)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check), 0); }
  UINT GetState() const { return static_cast<UINT>(::SendMessage(m_hWnd, BM_GETSTATE, 0, 0)); }
  void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, highlight, 0); }
  // The low 16 bits belong to the control class and the upper bits are general window styles:
  // 0x50010003 gives 3.
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
  // Hides the two-argument SetIcon of CWnd, which sets a window's title icon rather than the
  // button image. The earlier image is returned and not destroyed.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon))); }
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
};

class CStatic : public CWnd {
 public:
  // The default id is shared by static controls that nobody looks up. Pass a distinct id if
  // GetDlgItem or ON_STN_CLICKED must find this one.
  BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
  // STM_SETICON takes the icon in wParam, unlike BM_SETIMAGE and STM_SETIMAGE, which take the
  // handle in lParam.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0)); }
  HICON GetIcon() const { return reinterpret_cast<HICON>(::SendMessage(m_hWnd, STM_GETICON, 0, 0)); }
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
};

class CEdit : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Packs the start into the low word and the end into the high word: 0x00050002 covers characters
  // 2 to 4. Positions above 65535 do not fit.
  DWORD GetSel() const { return static_cast<DWORD>(::SendMessage(m_hWnd, EM_GETSEL, 0, 0)); }
  void GetSel(int& start, int& end) const;
  // 0 and -1 select the whole text, and a start of -1 removes the selection.
  void SetSel(int start, int end, BOOL noScroll = FALSE) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
  // Accepts the packed form returned by GetSel, so a selection can be saved and set again.
  void SetSel(DWORD selection, BOOL noScroll = FALSE) { SetSel(LOWORD(selection), HIWORD(selection), noScroll); }
  // Without a selection the text is inserted at the caret.
  void ReplaceSel(LPCTSTR text, BOOL canUndo = FALSE) { SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text)); }
  // Zero asks for the largest limit the control supports.
  void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max), 0); }
  void SetLimitText(UINT max) { SendMessage(EM_SETLIMITTEXT, max, 0); }
  UINT GetLimitText() const { return static_cast<UINT>(::SendMessage(m_hWnd, EM_GETLIMITTEXT, 0, 0)); }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly, 0)); }
  BOOL GetModify() const { return static_cast<BOOL>(::SendMessage(m_hWnd, EM_GETMODIFY, 0, 0)); }
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified, 0); }
  int GetLineCount() const { return static_cast<int>(::SendMessage(m_hWnd, EM_GETLINECOUNT, 0, 0)); }
  // The inner cast keeps a character above 127 from being sign extended: 0xB7 stays 0xB7. Zero
  // turns masking off.
  void SetPasswordChar(TCHAR ch) { SendMessage(EM_SETPASSWORDCHAR, static_cast<WPARAM>(static_cast<unsigned char>(ch)), 0); }
  void Clear() { SendMessage(WM_CLEAR, 0, 0); }
  void Cut() { SendMessage(WM_CUT, 0, 0); }
  void Copy() { SendMessage(WM_COPY, 0, 0); }
  void Paste() { SendMessage(WM_PASTE, 0, 0); }
  BOOL CanUndo() const { return FALSE; }
  BOOL Undo() { return FALSE; }
};

class CComboBox : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetCount() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCOUNT, 0, 0)); }
  // Gives -1 (CB_ERR) when nothing is selected, so test it before using it as an index.
  int GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCURSEL, 0, 0)); }
  int SetCurSel(int select) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(select), 0)); }
  // Returns where the item landed. In a sorted list that need not be the end, so use this index
  // for SetItemData.
  int AddString(LPCTSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  // Index -1 appends, and the list is not sorted even if the control has the sort style.
  int InsertString(int index, LPCTSTR text) {
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  // Later items move down by one, so delete several items from the highest index to the lowest.
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index, 0)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT, 0, 0); }
  // The buffer must hold GetLBTextLen(index) + 1 characters, since the control is not told its
  // size.
  int GetLBText(int index, LPTSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  void GetLBText(int index, CString& text) const;
  int GetLBTextLen(int index) const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0)); }
  // Matches the beginning of an item regardless of case. The search starts after start and wraps
  // around, so -1 covers the list from the top.
  int FindString(int start, LPCTSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
  }
  // Matches the whole item, again regardless of case.
  int FindStringExact(int start, LPCTSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
  }
  int SelectString(int start, LPCTSTR text) {
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  // A bad index returns CB_ERR, which looks the same as stored data of -1.
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(::SendMessage(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
  }
  // The control only stores the pointer. Free the target yourself before deleting the item or
  // calling ResetContent.
  int SetItemDataPtr(int index, void* p) { return SetItemData(index, reinterpret_cast<DWORD_PTR>(p)); }
  void* GetItemDataPtr(int index) const { return reinterpret_cast<void*>(GetItemData(index)); }
  BOOL LimitText(int max) { return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(max), 0)); }
  void ShowDropDown(BOOL show = TRUE) { SendMessage(CB_SHOWDROPDOWN, show, 0); }
  BOOL GetDroppedState() const { return static_cast<BOOL>(::SendMessage(m_hWnd, CB_GETDROPPEDSTATE, 0, 0)); }
};

// Selection depends on the list's style: GetCurSel and SetCurSel are for single selection, while
// SetSel, GetSelCount, GetSelItems and SelItemRange are for lists that allow several.
class CListBox : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetCount() const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETCOUNT, 0, 0)); }
  int GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETCURSEL, 0, 0)); }
  int SetCurSel(int select) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(select), 0)); }
  int GetSel(int index) const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETSEL, static_cast<WPARAM>(index), 0)); }
  // Here the flag goes in wParam and the index in lParam, the reverse of what the other calls
  // suggest. Index -1 applies to the whole list.
  int SetSel(int index, BOOL select = TRUE) { return static_cast<int>(SendMessage(LB_SETSEL, select, index)); }
  int GetSelCount() const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETSELCOUNT, 0, 0)); }
  // Writes at most max indexes and returns how many were written, so the array needs room for max
  // integers.
  int GetSelItems(int max, LPINT indexes) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETSELITEMS, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(indexes)));
  }
  // Both ends are included and are packed as 16-bit words, so they must lie between 0 and 65535: 2
  // and 5 become 0x00050002.
  int SelItemRange(BOOL select, int first, int last) {
    return static_cast<int>(SendMessage(LB_SELITEMRANGE, select, MAKELPARAM(static_cast<WORD>(first), static_cast<WORD>(last))));
  }
  int AddString(LPCTSTR text) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int InsertString(int index, LPCTSTR text) {
    return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(LB_DELETESTRING, index, 0)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT, 0, 0); }
  // The buffer must hold GetTextLen(index) + 1 characters.
  int GetText(int index, LPTSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  void GetText(int index, CString& text) const;
  int GetTextLen(int index) const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0)); }
  int FindString(int start, LPCTSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
  }
  int FindStringExact(int start, LPCTSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
  }
  int SelectString(int start, LPCTSTR text) {
    return static_cast<int>(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(::SendMessage(m_hWnd, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
  }
  int GetTopIndex() const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETTOPINDEX, 0, 0)); }
  int SetTopIndex(int index) { return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index), 0)); }
  int GetCaretIndex() const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETCARETINDEX, 0, 0)); }
  int SetCaretIndex(int index, BOOL = TRUE) { return static_cast<int>(SendMessage(LB_SETCARETINDEX, static_cast<WPARAM>(index), 0)); }
};

// ---- data exchange ------------------------------------------------------------

class CDataExchange {
 public:
  // TRUE moves values from the controls into variables and checks them; FALSE fills the controls
  // from the variables.
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // Does not return: control leaves by an exception, so the rest of DoDataExchange is skipped and
  // later variables keep their old values.
  [[noreturn]] void Fail();

  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
  BOOL m_bEditLastControl = FALSE;
  // The control a failed check refers to. For that reason a DDV_ call belongs directly after the
  // DDX_ call for the same control.
  HWND m_hWndLastControl = nullptr;
};

// The variable is passed by reference because each DDX_ function either reads or writes it,
// depending on the direction.
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, short& value);
// Treats the byte as a number from 0 to 255, not as a character.
void DDX_Text(CDataExchange* dx, int id, BYTE& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// Takes the id of the first button of the group. The value counts from 0, so the third button
// gives 2, and -1 means that none is checked.
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
// Looks for a whole item when filling the control, where DDX_CBString accepts an item that begins
// with the value.
void DDX_CBStringExact(CDataExchange* dx, int id, CString& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& index);
void DDX_LBString(CDataExchange* dx, int id, CString& value);
void DDX_LBStringExact(CDataExchange* dx, int id, CString& value);
void DDX_IPAddress(CDataExchange* dx, int id, DWORD& value);
// Ties the object to the control's window, so it must live at least as long as that window; it is
// normally a member of the dialog.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);
// Both bounds are allowed values.
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max);
void DDV_MinMaxLong(CDataExchange* dx, long value, long min, long max);
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD min, DWORD max);
void DDV_MinMaxByte(CDataExchange* dx, BYTE value, BYTE min, BYTE max);

// ---- application --------------------------------------------------------------

class CWinThread : public CCmdTarget {
 public:
  CWnd* m_pMainWnd = nullptr;
  // FALSE ends the program without entering Run. An application built around one modal dialog runs
  // it here and then returns FALSE.
  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return 0; }
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL PumpMessage();
  // FALSE means no idle work is left; return TRUE to be called again before the next message.
  virtual BOOL OnIdle(LONG) { return FALSE; }
};

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;

  HICON LoadIcon(UINT id) const { return ::LoadIcon(m_hInstance, MAKEINTRESOURCE(id)); }
  HICON LoadIcon(LPCTSTR name) const { return ::LoadIcon(m_hInstance, name); }
  // A null instance selects the system's own cursors, such as IDC_WAIT, instead of the program's
  // resources.
  HCURSOR LoadStandardCursor(LPCTSTR name) const { return ::LoadCursor(nullptr, name); }
  HICON LoadStandardIcon(LPCTSTR name) const { return ::LoadIcon(nullptr, name); }
  void BeginWaitCursor();
  void EndWaitCursor();
  void RestoreWaitCursor();

  LPCTSTR m_pszAppName = nullptr;
  HINSTANCE m_hInstance = nullptr;

 private:
  std::string appName_;
  // Begin and End calls can nest, so each BeginWaitCursor needs its own EndWaitCursor.
  int waitCount_ = 0;
  HCURSOR savedCursor_ = nullptr;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
LPCTSTR AfxGetAppName();
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxGetInstanceHandle();
// Changes the module in which CBitmap::LoadBitmap and CImageList::Create look up their resources.
void AfxSetResourceHandle(HINSTANCE instance);
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
// A literal 0 as the first argument is ambiguous between the two overloads, as it converts equally
// well to a pointer and to a UINT.
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = UINT(-1));
BOOL AfxPumpMessage();
BOOL AfxPreTranslateMessage(MSG* msg);

class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  // Not copyable, so the saved cursor is put back by one object only.
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
  // Shows the wait cursor again after something else, such as a message box, has changed it.
  void Restore();

 private:
  HCURSOR saved_;
};

// ---- thunks that need the classes above ---------------------------------------

namespace afx_detail {
// CPoint reads the coordinates as signed, so a captured mouse can report positions left of or
// above the window.
template <class T, auto F>
BOOL OnMouse(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(static_cast<UINT>(a.wParam), CPoint(a.lParam));
  return TRUE;
}
// For WM_SETFOCUS wParam is the window losing the focus, for WM_KILLFOCUS the one gaining it.
template <class T, auto F>
BOOL OnFocus(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(CWnd::FromHandle(reinterpret_cast<HWND>(a.wParam)));
  return TRUE;
}
template <class T, auto F>
BOOL OnCtlColor(CCmdTarget* t, AfxMsgArgs& a) {
  CDC dc;
  dc.Attach(reinterpret_cast<HDC>(a.wParam));
  // Turns the message number into a CTLCOLOR_ index by subtraction: WM_CTLCOLORSTATIC, 0x0138,
  // minus 0x0132 gives 6. A number outside the range counts as a dialog.
  UINT kind = a.message >= WM_CTLCOLORMSGBOX && a.message <= WM_CTLCOLORSTATIC ? a.message - WM_CTLCOLORMSGBOX : CTLCOLOR_DLG;
  *a.result = reinterpret_cast<LRESULT>((static_cast<T*>(t)->*F)(&dc, CWnd::FromHandle(reinterpret_cast<HWND>(a.lParam)), kind));
  // The context belongs to the sender, so the local wrapper lets go of it without releasing it.
  dc.Detach();
  return TRUE;
}
template <class T, auto F>
BOOL CtlColorReflect(CCmdTarget* t, AfxMsgArgs& a) {
  CDC dc;
  dc.Attach(reinterpret_cast<HDC>(a.wParam));
  UINT kind = a.message >= WM_CTLCOLORMSGBOX && a.message <= WM_CTLCOLORSTATIC ? a.message - WM_CTLCOLORMSGBOX : CTLCOLOR_DLG;
  HBRUSH brush = (static_cast<T*>(t)->*F)(&dc, kind);
  dc.Detach();
  // Declines and leaves *a.result alone, so the color can still be chosen elsewhere.
  if (!brush) return FALSE;
  *a.result = reinterpret_cast<LRESULT>(brush);
  return TRUE;
}
template <class T, auto F>
BOOL OnEraseBkgnd(CCmdTarget* t, AfxMsgArgs& a) {
  CDC dc;
  dc.Attach(reinterpret_cast<HDC>(a.wParam));
  *a.result = (static_cast<T*>(t)->*F)(&dc);
  dc.Detach();
  return TRUE;
}
// The position is in screen coordinates. A menu opened from the keyboard sends (-1, -1), which the
// signed unpacking in CPoint preserves.
template <class T, auto F>
BOOL OnContextMenu(CCmdTarget* t, AfxMsgArgs& a) {
  (static_cast<T*>(t)->*F)(CWnd::FromHandle(reinterpret_cast<HWND>(a.wParam)), CPoint(a.lParam));
  return TRUE;
}
}  // namespace afx_detail

