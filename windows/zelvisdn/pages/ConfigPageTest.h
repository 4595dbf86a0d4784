#pragma once
// The fixture of the configuration window's tests: a machine with the
// user's locale, a CAPI library of the tests, the control panel's
// resources, an application object and a model whose save is counted, and
// the window run modally on the UI thread as the start routine runs it.
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/UiThread.h"
#include "platform/mfc/testing/UiTest.h"
#include "platform/win32/Installation.h"
#include "platform/win32/Locale.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/ModelResources.h"
#include "windows/zelvisdn/model/testing/FakeCapiLibrary.h"
#include "windows/zelvisdn/pages/ConfigMainDlg.h"
#include "windows/zelvisdn/pages/PageResources.h"

// A model whose save writes nothing: it counts and keeps what was saved.
class FakeModel : public DataBrowser {
 public:
  using DataBrowser::DataBrowser;
  bool SaveParams() override {
    ++saves;
    saved = Controllers;
    return true;
  }
  bool IsZelvNetInstalled() override { return zelvNet; }
  int saves = 0;
  bool zelvNet = false;
  std::vector<ControllerSettings> saved;
};

struct ConfigPageSetup {
  emu::OsKind os = emu::OsKind::kWinNT4;
  bool admin = true;
  LCID locale = 0x0409;
  zelvisdn::testing::FakeCapiOptions capi;
};

class ConfigPageTest : public mfc::testing::UiTest {
 protected:
  // Two controllers on one two-port card of a family with every D-channel protocol.
  static ConfigPageSetup TwoPorts() {
    ConfigPageSetup s;
    zelvisdn::testing::FakeController c;
    c.adapterId = 0x00010010;  // Vintorra PCI2A and PCI2B
    s.capi.controllers = {c, c};
    return s;
  }

  explicit ConfigPageTest(ConfigPageSetup setup = TwoPorts()) : mfc::testing::UiTest(setup.os) {
    emu::win32::InstallWindows(machine);
    emu::win32::SetUserLocale(machine, setup.locale);
    AddPageResources(resources);
    AddModelResources(resources);
    UseResources(resources);
    zelvisdn::testing::InstallFakeCapiLibrary(machine, setup.capi);
    app = std::make_unique<CConfigApp>();
    app->Admin = setup.admin ? 1 : 0;
    model = new FakeModel(app.get());
    app->Model = model;  // the application deletes it
    model->InitConfigUtil(model);
    model->FillSystemInfo();
    model->GetCapiData();
    for (const ControllerEntry& e : model->ControllerUtil().Entries()) {
      ControllerSettings c;
      c.Controller = e;
      model->Controllers.push_back(c);
    }
  }
  ~ConfigPageTest() override {
    if (window && window->m_hWnd) {
      if (ApplyEnabled()) mfc::ExpectMessageBox(IDYES, "without saving the changes");
      Close(IDCANCEL);
    }
    ui.reset();
  }

  // Opens the window modally (it stays open for the test's hands).
  void Open() {
    window = std::make_unique<CConfigMainDlg>();
    app->MainWindow = window.get();
    ui->Post([this] {
      result = static_cast<int>(window->DoModal());
      app->MainWindow = nullptr;
    });
    ui->Settle();
  }
  void Close(int button) {
    ui->Click(Hwnd(), button);
    ui->Settle();
  }
  HWND Hwnd() const { return window ? window->m_hWnd : nullptr; }
  HWND Tree() const { return mfc::Control(Hwnd(), IDC_PAGE_TREE); }
  HWND PageOf(int kind) const {
    CDialog* page = window ? window->Page(kind) : nullptr;
    return page ? page->m_hWnd : nullptr;
  }
  // Selects the node of that caption path and returns its page.
  HWND Show(std::string_view path, int kind) {
    ui->SelectTreeItem(Tree(), path);
    return PageOf(kind);
  }
  HWND Focus() {
    HWND focus = nullptr;
    ui->Run([&] { focus = ::GetFocus(); });
    return focus;
  }
  bool ApplyEnabled() const { return mfc::Enabled(mfc::Control(Hwnd(), IDC_APPLY)); }
  ControllerSettings& C(int index) { return model->Controllers.at(static_cast<std::size_t>(index)); }

  mfc::ResourceTable resources;
  std::unique_ptr<CConfigApp> app;
  FakeModel* model = nullptr;
  std::unique_ptr<CConfigMainDlg> window;
  int result = -1;
};
