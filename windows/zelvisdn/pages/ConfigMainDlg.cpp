/*
 * Runs the configuration window. OnInitDialog takes the application object and its model, resolves
 * the language and fills the tree with the pages that suit this machine. Each node carries a page
 * kind, and selecting it leads through OnSelChanged to ShowPage, which transfers and hides the old
 * page and makes the new one on first use. The model is the shared state: a page writes to it when
 * it is left or applied, and OnApply then saves it. The enabled state of the Apply button doubles
 * as the mark for unsaved changes. DestroyPages ends the pages before the window itself goes.
 */
#include "windows/zelvisdn/pages/ConfigMainDlg.h"

#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/Language.h"
#include "windows/zelvisdn/pages/ProgressDlg.h"
#include "windows/zelvisdn/pages/WaitDlg.h"

namespace {

// Tree captions.
constexpr UINT IDS_TREE_GENERAL = 3005;
// Text adds 100 or 200 to these ids for the second and third language. The captions run from 3005
// to 3048, a span under 100, so the three blocks do not overlap. A new caption has to keep to
// that.
constexpr UINT IDS_TREE_ADAPTER = 3006;
constexpr UINT IDS_TREE_GENERAL_FOREIGN = 3007;
constexpr UINT IDS_TREE_MSN = 3008;
constexpr UINT IDS_TREE_CAPI_MSN = 3009;
constexpr UINT IDS_TREE_COM = 3010;
constexpr UINT IDS_TREE_NDIS = 3011;
constexpr UINT IDS_TREE_NDIS_IN = 3012;
constexpr UINT IDS_TREE_NDIS_OUT = 3013;
constexpr UINT IDS_TREE_ACCESS = 3014;
constexpr UINT IDS_TREE_ACCESS_ADAPTER = 3015;
constexpr UINT IDS_TREE_POTS = 3016;
constexpr UINT IDS_TREE_VINSHARE_SERVER = 3017;
constexpr UINT IDS_TREE_VINSHARE_SECURITY = 3019;
constexpr UINT IDS_TREE_VINSHARE_LOG = 3020;
constexpr UINT IDS_TREE_VINSHARE_CLIENT = 3021;
constexpr UINT IDS_TREE_ROUTING = 3041;
constexpr UINT IDS_TREE_ROUTING_IPMAP = 3042;
constexpr UINT IDS_TREE_ROUTING_IN = 3043;
constexpr UINT IDS_TREE_SMS = 3047;
constexpr UINT IDS_TREE_VIN_OVER_IP = 3048;

// Where a page sits in the window (dialog units).
constexpr int kPageX = 120;
constexpr int kPageY = 0;

// Gives the CAPI flag that decides which pages FillTree shows. CAPI_NOT_LOADED does not get past
// this point, so FillTree need not handle it.
int CapiFlag(const DataBrowser& model) {
  int flag = model.ControllerUtil().ManufacturerFlag();
  // Without the library (the debug switch) the pages of the own CAPI show.
  return flag == CAPI_NOT_LOADED ? CAPI_ZELVANOUR_LOCAL : flag;
}

}  // namespace

// OK and Cancel are absent here because CDialog already routes IDOK and IDCANCEL to the virtual
// OnOK and OnCancel.
BEGIN_MESSAGE_MAP(CConfigMainDlg, CDialog)
  ON_BN_CLICKED(IDC_APPLY, &CConfigMainDlg::OnApply)
  ON_BN_CLICKED(IDC_LANGUAGE_SET, &CConfigMainDlg::OnSetLanguage)
  ON_NOTIFY(TVN_SELCHANGED, IDC_PAGE_TREE, &CConfigMainDlg::OnSelChanged)
  ON_WM_LBUTTONUP()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CConfigMainDlg::CConfigMainDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_CPL));
}

// After a normal close OnDestroy has emptied everything and this call finds nothing left. It
// matters when the object dies without that message having come.
CConfigMainDlg::~CConfigMainDlg() { DestroyPages(); }

// Kind -1, the value before the first selection, and kind 0 both give null, so callers can pass
// m_nCurrentKind unchecked.
CDialog* CConfigMainDlg::Page(int kind) const {
  return kind > 0 && kind < PAGE_KIND_LIMIT ? m_pages[kind].get() : nullptr;
}

// The language is an offset into the string ids: with language 1, IDS_TREE_ADAPTER 3006 is loaded
// as 3106. m_nLanguage must be resolved before the first call, or the text comes out in language
// 0.
std::string CConfigMainDlg::Text(UINT id) const {
  CString s;
  s.LoadString(id + 100 * static_cast<UINT>(m_nLanguage));
  return std::string(s.GetString());
}

// Without administrator rights the call does nothing, so Apply keeps the disabled state of the
// dialog template. The m_hWnd test covers calls made while the window does not exist.
void CConfigMainDlg::EnableApply(bool enable) {
  if (!m_pApp || !m_pApp->Admin || !m_hWnd) return;
  if (CWnd* apply = GetDlgItem(IDC_APPLY)) apply->EnableWindow(enable);
}

void CConfigMainDlg::EnableOK(bool enable) {
  if (!m_hWnd) return;
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(enable);
}

void CConfigMainDlg::EnableCancelButton(bool enable) {
  if (!m_hWnd) return;
  if (CWnd* cancel = GetDlgItem(IDCANCEL)) cancel->EnableWindow(enable);
}

BOOL CConfigMainDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  m_pApp = ConfigApp();
  m_pModel = m_pApp ? m_pApp->Model : nullptr;
  // The tree must be attached before FillTree or FillTreeAll inserts nodes through m_tree.
  m_tree.SubclassDlgItem(IDC_PAGE_TREE, this);
  // Resolved here because the window caption below is set before BeginTree resolves the language
  // again.
  m_nLanguage = ResolveLanguage(m_pApp ? m_pApp->Language : -1);
  SetWindowText(Text(IDS_CAPTION).c_str());
  EnableOK(m_pApp && m_pApp->Admin);
  if (m_pApp && m_pApp->ShowAll)
    FillTreeAll();
  else
    FillTree();
  // The first node's page shows at once.
  if (HTREEITEM first = m_tree.GetRootItem()) m_tree.SelectItem(first);
  return TRUE;
}

// Appends a node under its parent, or at the top level when parent is null. TVI_LAST makes the
// order of the calls the order on screen. The kind stored as item data is what OnSelChanged later
// passes to ShowPage.
HTREEITEM CConfigMainDlg::AddNode(UINT caption, int kind, HTREEITEM parent) {
  HTREEITEM item = m_tree.InsertItem(Text(caption).c_str(), parent ? parent : TVI_ROOT, TVI_LAST);
  m_tree.SetItemData(item, static_cast<DWORD_PTR>(kind));
  m_nodes.push_back({item, kind});
  return item;
}

void CConfigMainDlg::BeginTree() {
  m_nodes.clear();
  m_tree.DeleteAllItems();
  // The old handles died with the items, so the stored selection must not outlive them.
  m_hSelected = nullptr;
  // OnSetLanguage changes the application's language and then refills the tree. Resolving it here
  // puts the new captions and button texts in that language.
  m_nLanguage = ResolveLanguage(m_pApp ? m_pApp->Language : -1);
}

void CConfigMainDlg::EndTree() {
  // Walks the top level, which is enough because the tree is at most two levels deep.
  for (HTREEITEM item = m_tree.GetRootItem(); item; item = m_tree.GetNextSiblingItem(item))
    if (m_tree.ItemHasChildren(item)) m_tree.Expand(item, TVE_EXPAND);
  SetDlgItemText(IDOK, Text(IDS_OK).c_str());
  SetDlgItemText(IDCANCEL, Text(IDS_CANCEL).c_str());
  SetDlgItemText(IDC_APPLY, Text(IDS_APPLY).c_str());
}

// Builds the tree from the CAPI flag, the operating system and the installed products. Own local
// CAPI on NT 4, with no extra products, no SMS and no router controller, gives ten nodes: general,
// adapter, MSN, CAPI MSN, COM, NDIS with two children, and access control with one. A remote CAPI
// gets no MSN or COM page, and a foreign one gets the general and MSN pages.
void CConfigMainDlg::FillTree() {
  BeginTree();
  if (!m_pModel) {
    EndTree();
    return;
  }
  DataBrowser& model = *m_pModel;
  bool client = model.IsProductInstalled(kProductSharingClient);
  // A non-null model came from m_pApp in OnInitDialog, so m_pApp needs no test here. A sharing
  // client that does not use CAPI skips this whole branch and gets just the client page.
  if (m_pApp->UseCapi || !client) {
    int flag = CapiFlag(model);
    if (flag != CAPI_FOREIGN) {
      AddNode(IDS_TREE_GENERAL, PAGE_GENERAL);
      if (flag != CAPI_ZELVANOUR_REMOTE) AddNode(IDS_TREE_ADAPTER, PAGE_ADAPTER);
    } else {
      AddNode(IDS_TREE_GENERAL_FOREIGN, PAGE_GENERAL_FOREIGN_CAPI);
    }
    if (flag == CAPI_ZELVANOUR_LOCAL || flag == CAPI_FOREIGN) AddNode(IDS_TREE_MSN, PAGE_MSN);
    if (flag != CAPI_FOREIGN) AddNode(IDS_TREE_CAPI_MSN, PAGE_CAPI_MSN);
    if (flag == CAPI_ZELVANOUR_LOCAL) {
      HTREEITEM com = AddNode(IDS_TREE_COM, PAGE_COM);
      if (model.SmsLoaded) AddNode(IDS_TREE_SMS, PAGE_SMS, com);
      DWORD os = model.GetOSType();
      // The network driver's pages take the place of the NDIS pages; a tree from here does not
      // hold both.
      if (model.IsZelvNetInstalled()) {
        HTREEITEM net = AddNode(IDS_TREE_ROUTING, PAGE_ROUTING);
        AddNode(IDS_TREE_ROUTING_IPMAP, PAGE_ROUTING_IPMAP, net);
        AddNode(IDS_TREE_ROUTING_IN, PAGE_ROUTING_IN, net);
      } else {
        HTREEITEM ndis = AddNode(IDS_TREE_NDIS, PAGE_NDIS);
        AddNode(IDS_TREE_NDIS_IN, PAGE_NDIS_IN, ndis);
        if (os != OSTYPE_W2000 && os != OSTYPE_WXP) AddNode(IDS_TREE_NDIS_OUT, PAGE_NDIS_OUT, ndis);
      }
      // Access control only where the model saves it (NT 4 and 2000).
      if (os == OSTYPE_NT4 || os == OSTYPE_W2000) {
        HTREEITEM access = AddNode(IDS_TREE_ACCESS, PAGE_ACCESS);
        AddNode(IDS_TREE_ACCESS_ADAPTER, PAGE_ACCESS_ADAPTER, access);
      }
      if (model.ControllerUtil().HasRouterController()) AddNode(IDS_TREE_POTS, PAGE_POTS);
    }
    if (model.IsProductInstalled(kProductSharingServer)) {
      HTREEITEM server = AddNode(IDS_TREE_VINSHARE_SERVER, PAGE_VINSHARE_SERVER);
      AddNode(IDS_TREE_VINSHARE_SECURITY, PAGE_VINSHARE_SECURITY, server);
      AddNode(IDS_TREE_VINSHARE_LOG, PAGE_VINSHARE_LOG, server);
    }
    if (client && flag == CAPI_ZELVANOUR_REMOTE) AddNode(IDS_TREE_VINSHARE_CLIENT, PAGE_VINSHARE_CLIENT);
  } else {
    AddNode(IDS_TREE_VINSHARE_CLIENT, PAGE_VINSHARE_CLIENT);
  }
  EndTree();
}

// Shows pages whatever the machine has, without asking the model, so it also works when there is
// none. It includes the Vin-over-IP page, which FillTree does not add.
void CConfigMainDlg::FillTreeAll() {
  BeginTree();
  AddNode(IDS_TREE_GENERAL, PAGE_GENERAL);
  AddNode(IDS_TREE_ADAPTER, PAGE_ADAPTER);
  AddNode(IDS_TREE_GENERAL_FOREIGN, PAGE_GENERAL_FOREIGN_CAPI);
  AddNode(IDS_TREE_VIN_OVER_IP, PAGE_VIN_OVER_IP);
  AddNode(IDS_TREE_MSN, PAGE_MSN);
  AddNode(IDS_TREE_CAPI_MSN, PAGE_CAPI_MSN);
  AddNode(IDS_TREE_COM, PAGE_COM);
  HTREEITEM ndis = AddNode(IDS_TREE_NDIS, PAGE_NDIS);
  AddNode(IDS_TREE_NDIS_IN, PAGE_NDIS_IN, ndis);
  AddNode(IDS_TREE_NDIS_OUT, PAGE_NDIS_OUT, ndis);
  HTREEITEM net = AddNode(IDS_TREE_ROUTING, PAGE_ROUTING);
  AddNode(IDS_TREE_ROUTING_IPMAP, PAGE_ROUTING_IPMAP, net);
  AddNode(IDS_TREE_ROUTING_IN, PAGE_ROUTING_IN, net);
  HTREEITEM access = AddNode(IDS_TREE_ACCESS, PAGE_ACCESS);
  AddNode(IDS_TREE_ACCESS_ADAPTER, PAGE_ACCESS_ADAPTER, access);
  AddNode(IDS_TREE_POTS, PAGE_POTS);
  HTREEITEM server = AddNode(IDS_TREE_VINSHARE_SERVER, PAGE_VINSHARE_SERVER);
  AddNode(IDS_TREE_VINSHARE_SECURITY, PAGE_VINSHARE_SECURITY, server);
  AddNode(IDS_TREE_VINSHARE_LOG, PAGE_VINSHARE_LOG, server);
  AddNode(IDS_TREE_VINSHARE_CLIENT, PAGE_VINSHARE_CLIENT);
  EndTree();
}

// Runs for a click or key in the tree and also for the SelectItem call in OnInitDialog. With no
// selection nothing is shown or hidden.
void CConfigMainDlg::OnSelChanged(NMHDR*, LRESULT* result) {
  *result = 0;
  m_hSelected = m_tree.GetSelectedItem();
  if (m_hSelected) ShowPage(static_cast<int>(m_tree.GetItemData(m_hSelected)));
}

// Switches to the page of a kind. Selecting the current kind again returns at once, with no
// transfer and no reload.
void CConfigMainDlg::ShowPage(int kind) {
  if (kind == m_nCurrentKind) return;
  // HidePage finds the old page through m_nCurrentKind, so it must run before that is overwritten;
  // otherwise the old page would stay visible and its values would not be transferred.
  HidePage();
  m_nCurrentKind = kind;
  const ConfigPageEntry* entry = FindPageEntry(kind);
  if (!entry) return;
  if (!m_pages[kind]) {
    CDialog* page = entry->create ? entry->create(this) : nullptr;
    // m_nCurrentKind already names the failed page, but Page gives null for it, so the next
    // HidePage and TransferAllPages pass over it. Leaving the node and coming back tries the
    // creation again.
    if (!page) {
      ::MessageBox(m_hWnd, entry->creationError, "", MB_OK);
      return;
    }
    m_pages[kind].reset(page);
    // MapDialogRect turns dialog units into pixels for this window's font. The tree ends at 5 +
    // 113 = 118 units, so a page at 120 just clears it. The rectangle has no extent because the
    // page keeps its own size.
    CRect area(kPageX, kPageY, kPageX, kPageY);
    MapDialogRect(area);
    // Right after the tree in the tab order, before the window's buttons.
    page->SetWindowPos(&m_tree, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }
  m_pages[kind]->ShowWindow(SW_SHOW);
}

// Moves the current page's values into the model, then hides its window. The page object stays in
// m_pages for the next time. Does nothing before the first page or after a failed creation.
void CConfigMainDlg::HidePage() {
  CDialog* page = Page(m_nCurrentKind);
  if (!page) return;
  const ConfigPageEntry* entry = FindPageEntry(m_nCurrentKind);
  if (entry && entry->transfer) entry->transfer(*page);
  page->ShowWindow(SW_HIDE);
}

void CConfigMainDlg::TransferAllPages() {
  // A hidden page was transferred when it was left and reloads when it is
  // shown again, so only the page shown holds values the model lacks.
  // Transferring the hidden ones too would write back their old rows over
  // what another page changed since (a number replaced on the MSN page).
  CDialog* page = Page(m_nCurrentKind);
  const ConfigPageEntry* entry = FindPageEntry(m_nCurrentKind);
  if (page && entry && entry->transfer) entry->transfer(*page);
}

// The transfer has to come before SaveParams, or edits still in the visible page would be missing
// from what is saved. RestartRequired is not cleared here, so once set it brings up the message on
// later applies too.
void CConfigMainDlg::OnApply() {
  if (!m_pModel) return;
  TransferAllPages();
  m_pModel->SaveParams();
  if (m_pModel->RestartRequired)
    ::MessageBox(m_hWnd, Text(IDS_RESTART_REQUIRED).c_str(), Text(IDS_CAPTION).c_str(), MB_OK | MB_ICONWARNING);
  if (m_pApp) m_pApp->SetModified(false);
}

// Saves even when nothing was changed, because OnApply does not look at the Apply button.
void CConfigMainDlg::OnOK() {
  OnApply();
  EndDialog(IDOK);
}

// An enabled Apply button means there are unsaved changes, and answering No keeps the window open.
// Without administrator rights Apply stays disabled, so the window closes without asking.
void CConfigMainDlg::OnCancel() {
  CWnd* apply = GetDlgItem(IDC_APPLY);
  if (apply && apply->IsWindowEnabled() &&
      ::MessageBox(m_hWnd, Text(IDS_CLOSE_UNSAVED).c_str(), Text(IDS_CAPTION).c_str(),
                   MB_YESNO | MB_ICONWARNING) == IDNO)
    return;
  EndDialog(IDCANCEL);
}

// Catches Escape and Enter for the window and its descendants before a control sees them. MFC
// offers a message to the inner windows first, so a page that handles a key itself keeps it from
// reaching this point.
BOOL CConfigMainDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd))) {
    if (msg->wParam == static_cast<WPARAM>(VK_ESCAPE)) {
      OnCancel();
      return TRUE;
    }
    if (msg->wParam == static_cast<WPARAM>(VK_RETURN)) {
      CWnd* ok = GetDlgItem(IDOK);
      // Enter is swallowed even when OK is disabled, so it cannot reach the default handling of
      // the dialog.
      if (ok && ok->IsWindowEnabled()) OnOK();
      return TRUE;
    }
  }
  return CDialog::PreTranslateMessage(msg);
}

void CConfigMainDlg::OnLButtonUp(UINT, CPoint) {
  // GetKeyState is negative while a key is down, so this lets a click on the window pass only with
  // the left Alt key held. Each such click shows or hides the language controls.
  if (::GetKeyState(VK_LMENU) >= 0) return;
  m_bSelectorShown = m_bSelectorShown ? 0 : 1;
  int show = m_bSelectorShown ? SW_SHOW : SW_HIDE;
  if (CWnd* selector = GetDlgItem(IDC_LANGUAGE_SELECTOR)) selector->ShowWindow(show);
  if (CWnd* set = GetDlgItem(IDC_LANGUAGE_SET)) set->ShowWindow(show);
}

void CConfigMainDlg::OnSetLanguage() {
  if (!m_pApp) return;
  int index = static_cast<int>(SendDlgItemMessage(IDC_LANGUAGE_SELECTOR, CB_GETCURSEL, 0, 0));
  // No choice yet, or "--Default--": the locale's language.
  m_pApp->Language = index <= 0 ? -1 : index - 1;
  int shown = m_nCurrentKind;
  FillTree();
  // The tree is new: its selection belongs to no node, the page stays.
  for (int kind = 1; kind < PAGE_KIND_LIMIT; ++kind) {
    // Hidden pages are included because they are kept and shown again without being remade.
    const ConfigPageEntry* entry = FindPageEntry(kind);
    if (m_pages[kind] && entry && entry->setLanguageTexts) entry->setLanguageTexts(*m_pages[kind]);
  }
  // The page still on screen must remain the current one, so that the next switch transfers and
  // hides it.
  m_nCurrentKind = shown;
}

// Can run twice, from OnDestroy and from the destructor, since every pointer is null after the
// first pass. A page's window is destroyed before its object is deleted.
void CConfigMainDlg::DestroyPages() {
  for (auto& page : m_pages) {
    if (page && page->m_hWnd) page->DestroyWindow();
    page.reset();
  }
  delete m_pProgressDlg;
  m_pProgressDlg = nullptr;
  delete m_pWaitDlg;
  m_pWaitDlg = nullptr;
}

void CConfigMainDlg::OnDestroy() {
  // WM_DESTROY reaches a parent before its children are destroyed, so the page windows still exist
  // here and can be taken down in order.
  DestroyPages();
  CDialog::OnDestroy();
}

// Registers the window's texts, bitmap and dialog template. The texts stand in the order German,
// English, French, matching languages 0, 1 and 2.
void AddConfigMainDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_OK, "OK", "OK", "OK");
  t.AddStrings(IDS_CANCEL, "Abbrechen", "Cancel", "Annuler");
  // The literal is split because a hex escape takes in every hex digit that follows: the "be" of
  // the word would otherwise become part of the escape. Texts below are split for the same reason
  // where a letter from a to f comes next.
  t.AddStrings(IDS_APPLY, "\xDC" "bernehmen", "Apply", "Appliquer");
  t.AddStrings(IDS_CLOSE_UNSAVED, "M\xF6" "chten Sie die Anwendung beenden, ohne die \xC4nderungen zu speichern?",
               "Do you want to close the application without saving the changes?",
               "Voulez-vous fermer l'application sans enregistrer les modifications ?");
  t.AddStrings(IDS_RESTART_REQUIRED,
               "Einige der \xC4nderungen werden erst nach einem Neustart des Systems wirksam.\nBitte starten Sie Ihren "
               "Computer neu, um die \xC4nderungen zu aktivieren.",
               "Some of the changes made are only useable after rebooting the system.\nPlease restart your computer to "
               "activate the changes.",
               "Certaines modifications ne seront effectives qu'apr\xE8s le red\xE9marrage du syst\xE8me.\nVeuillez "
               "red\xE9marrer votre ordinateur pour activer les modifications.");
  t.AddStrings(IDS_TREE_GENERAL, "Allgemeine Informationen", "General Informations", "Informations g\xE9n\xE9rales");
  t.AddStrings(IDS_TREE_ADAPTER, "Adapter-Einstellungen", "Adapter Settings", "Param\xE8tres de l'adaptateur");
  t.AddStrings(IDS_TREE_GENERAL_FOREIGN, "Allgemeine Informationen", "General Informations",
               "Informations g\xE9n\xE9rales");
  t.AddStrings(IDS_TREE_MSN, "MSN-Einstellungen", "MSN Settings", "Param\xE8tres MSN");
  t.AddStrings(IDS_TREE_CAPI_MSN, "CAPI-MSN-Einstellungen", "CAPI MSN Settings", "Param\xE8tres MSN CAPI");
  t.AddStrings(IDS_TREE_COM, "COM-Port-Einstellungen", "COM-Port Settings", "Param\xE8tres des ports COM");
  t.AddStrings(IDS_TREE_NDIS, "NDIS-Einstellungen", "NDIS Settings", "Param\xE8tres NDIS");
  t.AddStrings(IDS_TREE_NDIS_IN, "Eingehende Anrufe", "Incoming calls", "Appels entrants");
  t.AddStrings(IDS_TREE_NDIS_OUT, "Ausgehende Anrufe", "Outgoing calls", "Appels sortants");
  t.AddStrings(IDS_TREE_ACCESS, "Zugangskontrolle", "Access Control Settings", "Contr\xF4le d'acc\xE8s");
  t.AddStrings(IDS_TREE_ACCESS_ADAPTER, "Adapterspezifische Einstellungen", "Adapter specific settings",
               "Param\xE8tres sp\xE9" "cifiques \xE0 l'adaptateur");
  t.AddStrings(IDS_TREE_POTS, "Fennowagon Analog-Port", "Fennowagon Analog Port", "Port analogique Fennowagon");
  t.AddStrings(IDS_TREE_VINSHARE_SERVER, "VinShare Server", "VinShare Server", "Serveur VinShare");
  t.AddStrings(IDS_TREE_VINSHARE_SECURITY, "IP-Sicherheit", "IP Security", "S\xE9" "curit\xE9 IP");
  t.AddStrings(IDS_TREE_VINSHARE_LOG, "Protokoll", "Protocol", "Journal");
  t.AddStrings(IDS_TREE_VINSHARE_CLIENT, "VinShare Client", "VinShare Client", "Client VinShare");
  t.AddStrings(IDS_TREE_ROUTING, "Netzwerk-Einstellungen", "Network Settings", "Param\xE8tres r\xE9seau");
  t.AddStrings(IDS_TREE_ROUTING_IPMAP, "Gegenstellen", "Remote sites", "Sites distants");
  t.AddStrings(IDS_TREE_ROUTING_IN, "Eingehende Anrufe", "Incoming calls", "Appels entrants");
  t.AddStrings(IDS_TREE_SMS, "SMS-Einstellungen", "SMS Settings", "Param\xE8tres SMS");
  t.AddStrings(IDS_TREE_VIN_OVER_IP, "Vin-over-IP-Einstellungen", "Vin Over IP Settings", "Param\xE8tres Vin over IP");
  t.AddBitmap(IDB_MAIN, 110, 18, "Zelvanour");

  // The order of the controls is the tab order. The button captions are placeholders that EndTree
  // replaces with the chosen language. The list of languages must keep its order, since
  // OnSetLanguage computes the language from the index.
  DialogTemplate d;
  d.id = IDD_CONFIG_MAIN;
  d.caption = "Corvano";
  d.style = kModalDialogStyle | DS_CENTER;
  d.cx = 361;
  d.cy = 239;
  d.Add(Control("", IDC_PAGE_TREE, WC_TREEVIEW,
                TVS_HASLINES | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP | WS_BORDER | WS_TABSTOP, 5, 5,
                113, 211))
      .Add(Bitmap(IDB_MAIN, IDC_MAIN_BITMAP, 5, 220))
      .Add(ComboBox(IDC_LANGUAGE_SELECTOR, 122, 222, 60, 60)
               .Items({"--Default--", "Deutsch", "English", "Francais"})
               .Hidden())
      .Add(PushButton("set", IDC_LANGUAGE_SET, 186, 222, 20, 14).Hidden())
      .Add(DefPushButton("OK", IDOK, 210, 222, 45, 14))
      .Add(PushButton("Abbrechen", IDCANCEL, 259, 222, 45, 14))
      .Add(PushButton("\xDC" "bernehmen", IDC_APPLY, 308, 222, 48, 14).Disabled());
  t.AddDialog(d);
}
