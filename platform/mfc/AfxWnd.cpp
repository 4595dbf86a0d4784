// CCmdTarget and CWnd: message maps, routing, reflection, subclassing,
// temporary objects, modal loops and pre-translation.
#include <algorithm>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"

using namespace mfc::detail;

// ---- message maps -------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The root of every map chain: one terminating entry with a null pfn, and a null base getter
  // that stops the walk in DispatchMsgMap.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

// Walks the maps from the most derived class to the root and stops at the first matching entry
// whose pfn returns TRUE. A matching entry that returns FALSE doesn't end the search, so a later
// entry or a base class can still take the message.
BOOL CCmdTarget::DispatchMsgMap(UINT lookup, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT local = 0;
  if (!result) result = &local;
  // Handlers of reflected messages receive the plain number: a lookup of WM_REFLECT_BASE +
  // WM_NOTIFY is passed on as WM_NOTIFY.
  UINT message = lookup >= WM_REFLECT_BASE ? lookup - WM_REFLECT_BASE : lookup;
  // WM_CTLCOLOR is one lookup key for a range of colour messages, so the one really sent, such as
  // WM_CTLCOLOREDIT, is recovered from lastSent.
  if (message == WM_CTLCOLOR) message = CurrentThread().lastSent.message;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      if (e->nMessage != lookup || e->nCode != code) continue;
      // The id range is inclusive at both ends. Callers that have no id pass 0, so their entries
      // must cover 0.
      if (id < e->nID || id > e->nLastID) continue;
      AfxMsgArgs args{message, wParam, lParam, result};
      if (e->pfn(this, args)) return TRUE;
    }
  }
  return FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, LRESULT* result) {
  // The wParam is rebuilt from id and code, each cut to 16 bits, and lParam is 0, so a handler
  // reached this way sees no control handle.
  return DispatchMsgMap(WM_COMMAND, static_cast<UINT>(code), id, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)), 0,
                        result);
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
  ON_WM_DRAWITEM()
  ON_WM_MEASUREITEM()
  ON_WM_CTLCOLOR()
  ON_WM_NCDESTROY()
END_MESSAGE_MAP()

// ---- the window procedure ------------------------------------------------------

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only a permanently attached object gets messages here. A window with just a temporary wrapper,
  // or none, goes to its built-in behaviour.
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  if (!wnd) return BuiltinProc(hwnd, message, wParam, lParam);
  ThreadState& ts = CurrentThread();
  // Handlers often send further messages, which nest through here. Saving and restoring lastSent
  // keeps Default() and SendChildNotifyLastMsg() tied to the message of their own level. The
  // object isn't used after WindowProc returns, because handling may have deleted it.
  MSG saved = ts.lastSent;
  ts.lastSent = MSG{hwnd, message, wParam, lParam, 0, {0, 0}};
  LRESULT r = wnd->WindowProc(message, wParam, lParam);
  ts.lastSent = saved;
  return r;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
  return r;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT r = 0;
  // Commands and notifications have their own routes and never reach the general lookup below.
  // *result is written only when the message was handled; otherwise WindowProc takes the value
  // from DefWindowProc.
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    if (!lParam || !OnNotify(wParam, lParam, &r)) return FALSE;
    *result = r;
    return TRUE;
  }
  UINT lookup = message;
  // Folds the whole range of colour messages into one key, so a single ON_WM_CTLCOLOR entry serves
  // them all.
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) lookup = WM_CTLCOLOR;
  if (!DispatchMsgMap(lookup, 0, 0, wParam, lParam, &r)) return FALSE;
  *result = r;
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // m_pfnSuper is the procedure the window had before this object took over. Calling it keeps a
  // subclassed control's native behaviour.
  if (m_pfnSuper) return ::CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  // Replays the message as it arrived, so changes a handler made to its own parameters have no
  // effect here.
  const MSG& m = CurrentThread().lastSent;
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  UINT id = LOWORD(wParam);
  UINT code = HIWORD(wParam);
  auto ctl = reinterpret_cast<HWND>(lParam);
  // A non-zero lParam means a control sent the command. The control's own object gets the first
  // chance through reflection, and if it handles the command the parent's map isn't consulted.
  // Menu commands carry 0 and skip this step.
  if (ctl) {
    CWnd* child = FromHandlePermanent(ctl);
    LRESULT r = 0;
    if (child && child != this && child->OnChildNotify(WM_COMMAND, wParam, lParam, &r)) return TRUE;
  }
  LRESULT r = 0;
  return OnCmdMsg(id, static_cast<int>(code), &r);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  auto* h = reinterpret_cast<NMHDR*>(lParam);
  if (h->hwndFrom) {
    CWnd* child = FromHandlePermanent(h->hwndFrom);
    // The child != this test stops a window that notifies itself from being treated as its own
    // child.
    if (child && child != this && child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) return TRUE;
  }
  return DispatchMsgMap(WM_NOTIFY, h->code, static_cast<UINT>(h->idFrom), wParam, lParam, result);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return ReflectChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT local = 0;
  if (!result) result = &local;
  *result = 0;
  // Looks the message up in the child's own map under the reflected key. The id is 0 because the
  // child is already known; only the notification code tells entries apart, taken from
  // HIWORD(wParam) for commands and from the NMHDR for notifications.
  switch (message) {
    case WM_COMMAND:
      return DispatchMsgMap(WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0, wParam, lParam, result);
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lParam);
      return DispatchMsgMap(WM_REFLECT_BASE + WM_NOTIFY, h->code, 0, wParam, lParam, result);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return DispatchMsgMap(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, wParam, lParam, result);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      return DispatchMsgMap(WM_REFLECT_BASE + message, 0, 0, wParam, lParam, result);
  }
  return FALSE;
}

BOOL CWnd::SendChildNotifyLastMsg(LRESULT* result) {
  // Meant to be called while the parent is still handling the message, since that is when lastSent
  // holds it. A copy is taken because messages sent by the child's handler overwrite lastSent
  // while they run.
  const MSG m = CurrentThread().lastSent;
  return OnChildNotify(m.message, m.wParam, m.lParam, result);
}

HBRUSH CWnd::OnCtlColor(CDC*, CWnd* wnd, UINT) {
  LRESULT r = 0;
  // The FromHandlePermanent comparison turns away temporary wrappers. If the child declines, the
  // brush comes from default processing.
  if (wnd && wnd != this && FromHandlePermanent(wnd->m_hWnd) == wnd && wnd->SendChildNotifyLastMsg(&r))
    return reinterpret_cast<HBRUSH>(r);
  return reinterpret_cast<HBRUSH>(Default());
}

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT dis) {
  if (dis) {
    CWnd* child = FromHandlePermanent(dis->hwndItem);
    if (child && child != this && child->SendChildNotifyLastMsg()) return;
  }
  Default();
}

void CWnd::OnMeasureItem(int id, LPMEASUREITEMSTRUCT) {
  // MEASUREITEMSTRUCT carries no window handle, so the child is found by id, and is then accepted
  // only if its object is permanent.
  if (CWnd* child = GetDlgItem(id); child && FromHandlePermanent(child->m_hWnd) == child && child->SendChildNotifyLastMsg())
    return;
  Default();
}

void CWnd::OnNcDestroy() {
  // Default processing must run first, while m_hWnd and m_pfnSuper are still set.
  Default();
  if (Window* w = mfc::detail::FromHandle(m_hWnd); w && w->wnd == this) {
    w->wnd = nullptr;
    // Hands the window back to its earlier procedure, so anything it still receives no longer
    // passes through AfxWndProc.
    if (w->proc == AfxWndProc && m_pfnSuper) w->proc = m_pfnSuper;
  }
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
  // This stays last because an override may delete the object; no member may be touched
  // afterwards.
  PostNcDestroy();
}

// ---- objects and handles -------------------------------------------------------

CWnd::~CWnd() {
  // Destroys the window only if this object is still its permanent owner. Derived parts are
  // already gone at this point, so messages sent during destruction reach CWnd's versions of the
  // virtual methods.
  if (m_hWnd && ::IsWindow(m_hWnd) && FromHandlePermanent(m_hWnd) == this) ::DestroyWindow(m_hWnd);
  if (Window* w = mfc::detail::FromHandle(m_hWnd); w && w->wnd == this) w->wnd = nullptr;
}

namespace {
// Chooses the wrapper type from the window class, so a caller can cast the result of GetDlgItem to
// the matching control type. An unknown class gets a plain CWnd.
CWnd* MakeTemporary(const std::string& cls) {
  if (EqualNoCase(cls, "Button")) return new CButton;
  if (EqualNoCase(cls, "Edit")) return new CEdit;
  if (EqualNoCase(cls, "Static")) return new CStatic;
  if (EqualNoCase(cls, "ComboBox")) return new CComboBox;
  if (EqualNoCase(cls, "ListBox")) return new CListBox;
  if (EqualNoCase(cls, WC_LISTVIEW)) return new CListCtrl;
  if (EqualNoCase(cls, WC_HEADER)) return new CHeaderCtrl;
  if (EqualNoCase(cls, WC_TREEVIEW)) return new CTreeCtrl;
  if (EqualNoCase(cls, WC_IPADDRESS)) return new CIPAddressCtrl;
  if (cls == "#32770") return new CDialog;
  return new CWnd;
}
}  // namespace

CWnd* CWnd::FromHandle(HWND hwnd) {
  Window* w = mfc::detail::FromHandle(hwnd);
  if (!w) return nullptr;
  // The permanent object wins. Otherwise one wrapper is made on first use and kept in the window
  // record, so repeated calls return the same pointer. Callers must not delete it.
  if (w->wnd) return w->wnd;
  if (!w->temporary) {
    CWnd* t = MakeTemporary(w->className);
    t->m_hWnd = hwnd;
    w->temporary = std::shared_ptr<CWnd>(t, [](CWnd* p) {
      // Clearing the handle first makes the destructor leave the real window alone.
      p->m_hWnd = nullptr;
      delete p;
    });
  }
  return w->temporary.get();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  Window* w = mfc::detail::FromHandle(hwnd);
  return w ? w->wnd : nullptr;
}

BOOL CWnd::Attach(HWND hwnd) {
  Window* w = mfc::detail::FromHandle(hwnd);
  if (!w) return FALSE;
  ASSERT(m_hWnd == nullptr);
  ASSERT(w->wnd == nullptr || w->wnd == this);
  // Links object and window in both directions but leaves the window procedure unchanged, so
  // messages don't yet flow through AfxWndProc. SubclassWindow adds that step.
  w->wnd = this;
  m_hWnd = hwnd;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (Window* w = mfc::detail::FromHandle(h); w && w->wnd == this) w->wnd = nullptr;
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!Attach(hwnd)) return FALSE;
  // Runs after Attach, so an override can already use m_hWnd, but before the procedure is swapped.
  PreSubclassWindow();
  auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // If AfxWndProc was already installed it must not become m_pfnSuper, because DefWindowProc would
  // then call back into AfxWndProc without end.
  if (old != &AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND h = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return h ? SubclassWindow(h) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  // The procedure is restored before Detach, which clears m_hWnd. The window itself lives on and
  // its handle is returned.
  if (m_pfnSuper) ::SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  LPVOID param) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID param) {
  // The child id travels in the menu field, as Win32 expects. The structure lists height before
  // width and top before left.
  CREATESTRUCT cs{param, AfxGetInstanceHandle(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                  parent ? parent->m_hWnd : nullptr, rect.bottom - rect.top, rect.right - rect.left, rect.top, rect.left,
                  static_cast<LONG>(style), windowName, className, exStyle};
  // An override may edit cs. The creation call below reads its arguments from cs, so those edits
  // take effect.
  if (!PreCreateWindow(cs)) return FALSE;
  ThreadState& ts = CurrentThread();
  auto previous = ts.createHook;
  bool used = false;
  // Binds object and window from inside CreateWindowEx, so messages sent during creation can reach
  // this object's handlers. The used flag limits it to the first window: child windows created
  // while the call is still running must not be claimed as well.
  ts.createHook = [&](Window& w) {
    if (used) return;
    used = true;
    w.wnd = this;
    m_hWnd = w.Handle();
    m_pfnSuper = w.proc;
    w.proc = &AfxWndProc;
  };
  HWND h = ::CreateWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                            cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // Puts back the hook of an enclosing CreateEx, if one is in progress.
  ts.createHook = previous;
  if (!h) {
    m_hWnd = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

// ---- data exchange, modal loops, pre-translation --------------------------------

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  try {
    // A failed validation leaves DoDataExchange by throwing CUserException, which becomes FALSE
    // here. Fields exchanged before the throw are not rolled back, and other exceptions pass
    // through.
    DoDataExchange(&dx);
  } catch (CUserException* e) {
    e->Delete();
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

void CWnd::EndModalLoop(int result) {
  m_nModalResult = result;
  // The loop tests this flag only after pumping a message, so WM_NULL is posted to wake a blocked
  // GetMessage. A second call replaces the result but posts nothing.
  if (m_nFlags & WF_CONTINUEMODAL) {
    m_nFlags &= ~WF_CONTINUEMODAL;
    ::PostMessage(m_hWnd, WM_NULL, 0, 0);
  }
}

// Returns m_nModalResult, or -1 on WM_QUIT. WF_CONTINUEMODAL must already be set on entry;
// otherwise the loop ends after its first message.
int CWnd::RunModalLoop(DWORD flags) {
  bool idle = true;
  bool showIdle = (flags & MLF_SHOWONIDLE) && !(GetStyle() & WS_VISIBLE);
  // OnNcDestroy clears m_hWnd, so a copy is needed to test later whether the window still exists.
  HWND self = m_hWnd;
  m_nFlags |= WF_MODALLOOP;
  MSG msg;
  for (;;) {
    // Runs once each time the queue drains, because idle is cleared at the end. The first such
    // moment also shows a window that was still hidden, after its pending messages have been
    // handled.
    while (idle && !::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (showIdle) {
        ::ShowWindow(self, SW_SHOWNORMAL);
        ::UpdateWindow(self);
        showIdle = false;
      }
      if (!(flags & MLF_NOIDLEMSG) && ::IsWindow(self)) {
        if (HWND owner = ::GetParent(self)) ::SendMessage(owner, WM_ENTERIDLE, 0, reinterpret_cast<LPARAM>(self));
      }
      idle = false;
    }
    do {
      // WM_QUIT has just been taken off the queue here. It is posted again so that the enclosing
      // message loop ends too.
      if (!AfxPumpMessage()) {
        ::PostQuitMessage(0);
        m_nFlags &= ~WF_MODALLOOP;
        return -1;
      }
      // Checked after each message, since that message may have destroyed the window or called
      // EndModalLoop.
      if (!::IsWindow(self) || !ContinueModal()) {
        m_nFlags &= ~WF_MODALLOOP;
        return m_nModalResult;
      }
    } while (::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    idle = true;
  }
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
  // Offers the message to the target window first and then to its ancestors. IsWindow is repeated
  // because PreTranslateMessage may destroy windows.
  for (HWND h = msg->hwnd; h && ::IsWindow(h);) {
    CWnd* w = FromHandlePermanent(h);
    if (w && w->PreTranslateMessage(msg)) return TRUE;
    // The stop window has had its turn by now; the walk just goes no higher.
    if (h == stop || !::IsWindow(h)) break;
    // For a popup, GetParent would return the owner. Stopping at the first non-child keeps the
    // message within one top-level window.
    if (!(::GetWindowLong(h, GWL_STYLE) & WS_CHILD)) break;
    h = ::GetParent(h);
  }
  return FALSE;
}

BOOL AfxPreTranslateMessage(MSG* msg) {
  // With an application object, filtering is left entirely to it. Without one the walk has no stop
  // window and ends at the top-level window.
  if (CWinApp* app = AfxGetApp()) return app->PreTranslateMessage(msg);
  if (!msg->hwnd) return FALSE;
  return CWnd::WalkPreTranslateTree(nullptr, msg);
}

BOOL AfxPumpMessage() {
  MSG msg;
  if (!::GetMessage(&msg, nullptr, 0, 0)) return FALSE;
  // Closure messages belong to no window and go straight to dispatch, so no pre-translation filter
  // can swallow them.
  if (!msg.hwnd && msg.message == kRunClosureMessage) {
    ::DispatchMessage(&msg);
    return TRUE;
  }
  if (!AfxPreTranslateMessage(&msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
  }
  return TRUE;
}

// ---- state and geometry helpers ------------------------------------------------

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  DWORD style = GetStyle();
  // Bits are removed before others are added, so a bit in both masks ends up set. Style 6 with
  // remove 2 and add 1 gives 5. FALSE means that nothing changed.
  DWORD now = (style & ~remove) | add;
  if (now == style) return FALSE;
  ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(now));
  // The fixed flags keep size, position, order and activation as they are, so only the caller's
  // flags, such as SWP_FRAMECHANGED, have an effect.
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  DWORD style = GetExStyle();
  DWORD now = (style & ~remove) | add;
  if (now == style) return FALSE;
  ::SetWindowLong(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(now));
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

void CWnd::GetWindowText(CString& text) const {
  int n = ::GetWindowTextLength(m_hWnd);
  // One extra byte leaves room for the terminator. The string is then cut to the count really
  // copied, not the length announced.
  std::string buf(static_cast<std::size_t>(n) + 1, '\0');
  int got = ::GetWindowText(m_hWnd, buf.data(), n + 1);
  text = CString(buf.data(), got);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND c = ::GetDlgItem(m_hWnd, id);
  if (!c) {
    text.Empty();
    return 0;
  }
  CWnd* w = FromHandle(c);
  w->GetWindowText(text);
  return text.GetLength();
}

int CWnd::GetCheckedRadioButton(int first, int last) {
  for (int id = first; id <= last; ++id)
    if (::IsDlgButtonChecked(m_hWnd, id)) return id;
  // 0 means that no button in the inclusive range is checked.
  return 0;
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }

CWnd* CWnd::GetNextDlgTabItem(CWnd* control, BOOL previous) const {
  return FromHandle(::GetNextDlgTabItem(m_hWnd, control ? control->m_hWnd : nullptr, previous));
}

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

CWnd* CWnd::GetTopLevelParent() const {
  // A window without WS_CHILD is its own answer, and a popup's owner is not followed.
  HWND h = m_hWnd;
  while (h && (::GetWindowLong(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
  return FromHandle(h);
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  // Only the handle is passed on, so the font must stay alive as long as the window uses it.
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? static_cast<HFONT>(*font) : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
  return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessage(m_hWnd, WM_GETFONT, 0, 0)));
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
  return ::MessageBox(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

BOOL CWnd::RedrawWindow(LPCRECT rect, CRgn* region, UINT flags) {
  return ::RedrawWindow(m_hWnd, rect, region ? static_cast<HRGN>(region->m_hObject) : nullptr, flags);
}

void CWnd::ScreenToClient(LPRECT r) const {
  POINT a{r->left, r->top}, b{r->right, r->bottom};
  ::ScreenToClient(m_hWnd, &a);
  ::ScreenToClient(m_hWnd, &b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ClientToScreen(LPRECT r) const {
  POINT a{r->left, r->top}, b{r->right, r->bottom};
  ::ClientToScreen(m_hWnd, &a);
  ::ClientToScreen(m_hWnd, &b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  RECT me, around;
  GetWindowRect(&me);
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
  if (!owner) owner = ::GetDesktopWindow();
  ::GetWindowRect(owner, &around);
  int w = me.right - me.left, h = me.bottom - me.top;
  // Half of the spare space goes on each side: an owner spanning 100 to 900 and a window 300 wide
  // give 100 + (800 - 300) / 2 = 350. There is no clamping to the screen.
  int x = around.left + ((around.right - around.left) - w) / 2;
  int y = around.top + ((around.bottom - around.top) - h) / 2;
  // SetWindowPos takes a child's position in its parent's client coordinates, while x and y are
  // still in screen coordinates.
  if (GetStyle() & WS_CHILD) {
    POINT p{x, y};
    ::ScreenToClient(::GetParent(m_hWnd), &p);
    x = p.x, y = p.y;
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CRect::NormalizeRect() {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
}
