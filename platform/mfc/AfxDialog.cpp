// CDialog: modeless and modal dialogs from the resource templates.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"
#include "platform/mfc/Resources.h"

using namespace mfc::detail;

// Dialogs are built from a resource template by CreateFromTemplate, which ties the new window to
// this object. Create leaves it modeless, while DoModal disables the owner, runs a message loop
// and returns the result passed to EndDialog. WM_INITDIALOG loads the controls through
// UpdateData(FALSE), OK saves them through UpdateData(TRUE) before closing, and Cancel closes
// without saving.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
  ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::CDialog(LPCTSTR templateName, CWnd* parent) : m_pParentWnd(parent) {
  // A small integer disguised as a string pointer is accepted as the template id. A real name
  // leaves the ids at their defaults.
  if (IS_INTRESOURCE(templateName)) m_nIDTemplate = m_nIDHelp = static_cast<UINT>(reinterpret_cast<UINT_PTR>(templateName));
}

BOOL CDialog::CreateFromTemplate(UINT templateId, CWnd* parent, bool modal) {
  const mfc::DialogTemplate* t = mfc::FindDialogTemplate(AfxGetResourceHandle(), static_cast<int>(templateId));
  if (!t) {
    ReportFailure(Cat("no dialog template ", std::to_string(templateId), " in the resources"));
    return FALSE;
  }
  HWND parentHandle = parent ? parent->m_hWnd : nullptr;
  // The callback links both sides: the window learns its object, its former procedure is kept in
  // m_pfnSuper, and AfxWndProc takes over the messages. The former one must be saved before it is
  // replaced.
  HWND h = CreateDialogFromTemplate(*t, parentHandle, AfxGetResourceHandle(), 0, modal, [this](Window& w) {
    w.wnd = this;
    m_hWnd = w.Handle();
    m_pfnSuper = w.proc;
    w.proc = &AfxWndProc;
  });
  if (!h) {
    // The callback may have stored a handle before creation failed, so a handle to a window that
    // is gone is dropped.
    if (m_hWnd && !::IsWindow(m_hWnd)) m_hWnd = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDTemplate = templateId;
  m_pParentWnd = parent;
  return CreateFromTemplate(templateId, parent, false);
}

BOOL CDialog::Create(LPCTSTR templateName, CWnd* parent) {
  if (!IS_INTRESOURCE(templateName)) return FALSE;
  return Create(static_cast<UINT>(reinterpret_cast<UINT_PTR>(templateName)), parent);
}

INT_PTR CDialog::DoModal() {
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : ::GetActiveWindow();
  while (owner && (::GetWindowLong(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);
  HWND focusBefore = ::GetFocus();
  bool reenable = false;
  // An owner that is already disabled, for instance by another modal dialog, is left alone and is
  // not enabled at the end.
  if (owner && ::IsWindowEnabled(owner)) {
    ::EnableWindow(owner, FALSE);
    reenable = true;
  }
  m_nModalResult = -1;
  // Set before creation, because OnInitDialog may already call EndDialog. If the flag is gone
  // afterwards, the loop is skipped.
  m_nFlags |= WF_CONTINUEMODAL;
  CWnd* ownerWnd = owner ? CWnd::FromHandle(owner) : nullptr;
  if (CreateFromTemplate(m_nIDTemplate, ownerWnd, true) && (m_nFlags & WF_CONTINUEMODAL)) {
    DWORD flags = MLF_SHOWONIDLE;
    if (GetStyle() & DS_NOIDLEMSG) flags |= MLF_NOIDLEMSG;
    RunModalLoop(flags);
  }
  m_nFlags &= ~WF_CONTINUEMODAL;
  if (m_hWnd) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  // The owner is enabled before the dialog is destroyed; otherwise Windows could find no enabled
  // window here to activate and bring another program to the front.
  if (reenable) ::EnableWindow(owner, TRUE);
  if (owner && ::IsWindow(owner) && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(owner);
  DestroyWindow();
  if (focusBefore && ::IsWindow(focusBefore) && !::GetFocus()) ::SetFocus(focusBefore);
  return m_nModalResult;
}

// Ends the modal loop if one is running or about to run, so it works from OnInitDialog as well.
void CDialog::EndDialog(int result) {
  if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) EndModalLoop(result);
  ::EndDialog(m_hWnd, result);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
  // If the controls cannot be loaded, the dialog closes with -1, the same result DoModal gives
  // when creation fails.
  if (!UpdateData(FALSE)) {
    EndDialog(-1);
    return FALSE;
  }
  return TRUE;
}

void CDialog::OnOK() {
  // When validation fails, the dialog stays open for the user to correct the entry.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (GetStyle() & WS_CHILD) return FALSE;  // a page: the dialog around it navigates
  bool keyboard = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
  bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
  if (!keyboard && !mouse) return FALSE;
  // IsDialogMessage also dispatches what it handles, so TRUE tells the caller to do nothing more
  // with the message.
  return ::IsDialogMessage(m_hWnd, msg);
}

void CDialog::NextDlgCtrl() const { ::SendMessage(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
void CDialog::PrevDlgCtrl() const { ::SendMessage(m_hWnd, WM_NEXTDLGCTL, 1, 0); }
// With TRUE in lParam, wParam is the handle of the control to focus; with 0, as in the two methods
// above, it is a direction.
void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control) SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), TRUE);
}
