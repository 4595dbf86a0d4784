#pragma once
// The fixture of the list-page tests: a Windows machine with the
// control panel's resources, its application object with a model of the
// machine's variant whose controllers a test adds, a stand-in for the main
// window that records Apply, and a host window the page lives in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/testing/UiTest.h"
#include "platform/win32/Locale.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/ModelResources.h"
#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"
#include "windows/zelvisdn/pages/ComDlg.h"
#include "windows/zelvisdn/pages/NdisGeneralDlg.h"
#include "windows/zelvisdn/pages/NdisOutDlg.h"
#include "windows/zelvisdn/pages/PageResources.h"
#include "windows/zelvisdn/pages/PotsDlg.h"
#include "windows/zelvisdn/pages/RoutingInDlg.h"
#include "windows/zelvisdn/pages/SMSDlg.h"

namespace zelvisdn::testing {

class RecordingMainWindow : public IConfigMainWindow {
 public:
  void EnableApply(bool enable) override { apply = enable; }
  void EnableOK(bool enable) override { ok = enable; }
  void EnableCancelButton(bool enable) override { cancel = enable; }
  bool apply = false, ok = true, cancel = true;
};

class ListPageTest : public mfc::testing::UiTest {
 protected:
  static constexpr int kHost = 9050;

  explicit ListPageTest(emu::OsKind os = emu::OsKind::kWin2000, LCID locale = 0x0409) : UiTest(os) {
    emu::win32::SetUserLocale(machine, locale);
    AddPageResources(resources);
    AddModelResources(resources);
    // The pages' own resources, unless the window's page table brought them.
    const std::pair<int, void (*)(mfc::ResourceTable&)> pages[] = {
        {CComDlg::IDD, AddComDlgResources},   {CNdisGeneralDlg::IDD, AddNdisGeneralDlgResources},
        {CRoutingInDlg::IDD, AddRoutingInDlgResources}, {CNdisOutDlg::IDD, AddNdisOutDlgResources},
        {CPotsDlg::IDD, AddPotsDlgResources}, {CSMSDlg::IDD, AddSMSDlgResources}};
    for (auto [id, add] : pages)
      if (!resources.FindDialog(id)) add(resources);
    mfc::DialogTemplate host;
    host.id = kHost;
    host.caption = "Host";
    host.cx = 260;
    host.cy = 240;
    resources.AddDialog(host);
    UseResources(resources);
    app = std::make_unique<CConfigApp>();
    app->Admin = 1;
    app->Language = 1;
    int osType = os == emu::OsKind::kWinNT4 ? 1 : os == emu::OsKind::kWin95 ? 3 : os == emu::OsKind::kWin98 ? 4
                 : os == emu::OsKind::kWinXP ? 5 : 2;
    std::unique_ptr<DataBrowser> created = CreateDataBrowser(osType, app.get());
    model = created.release();
    app->Model = model;  // the application deletes it
    model->FillSystemInfo();
    model->System.OSType = static_cast<DWORD>(osType);
    model->InitConfigUtil(model);
    app->MainWindow = &window;
    ui->Run([&] { hostDlg.Create(kHost); hostDlg.ShowWindow(SW_SHOW); });
  }
  ~ListPageTest() override {
    ui->Run([&] { hostDlg.DestroyWindow(); });
    ui.reset();
    app->MainWindow = nullptr;
    app.reset();
  }

  // A controller of the model and of its CAPI data: X.75 and Fax/Modem in
  // the profile, two B channels.
  ControllerSettings& AddController(const std::string& name, std::vector<std::string> msns = {},
                                    DWORD adapterId = 0x00070001, DWORD b1 = 0x83, DWORD b2 = 0x81, DWORD b3 = 0x81) {
    ControllerEntry e;
    e.Controller = static_cast<DWORD>(model->Controllers.size() + 1);
    e.AdapterIndex = e.Controller;
    e.Name = name;
    e.AdapterID = adapterId;
    e.NetcardNumber = static_cast<WORD>(e.Controller);
    e.Channels = 2;
    auto put = [&](std::size_t at, DWORD v) {
      for (int i = 0; i < 4; ++i) e.Profile[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(8, b1);
    put(12, b2);
    put(16, b3);
    model->ControllerUtil().AppendEntry(e);
    ControllerSettings c;
    c.Controller = e;
    for (auto& m : msns) c.MsnAll.push_back({"", m});
    model->Controllers.push_back(c);
    return model->Controllers.back();
  }

  // The configuration device of the drivers, answering as a test tells it.
  zelvisdn::testing::FakeConfigControl& OpenDevice() {
    EXPECT_EQ(zelvisdn::testing::InstallFakeConfigDevice(machine), STATUS_SUCCESS);
    model->ControllerUtil().SetDevicePath("\\\\.\\ZelvCAPI");
    model->GetIOCTLHandle();
    return zelvisdn::testing::FakeConfigOf(machine);
  }

  // Creates the page in the host and shows it.
  template <class Page>
  HWND Open(Page& page) {
    ui->Run([&] {
      page.Create(Page::IDD, &hostDlg);
      page.ShowWindow(SW_SHOW);
    });
    return page.m_hWnd;
  }
  template <class Page>
  void Hide(Page& page) {
    ui->Run([&] { page.ShowWindow(SW_HIDE); });
  }
  template <class Page>
  void Show(Page& page) {
    ui->Run([&] { page.ShowWindow(SW_SHOW); });
  }
  template <class Page>
  void Close(Page& page) {
    ui->Run([&] { page.DestroyWindow(); });
  }
  HWND Item(HWND page, int id) { return mfc::Control(page, id); }

  mfc::ResourceTable resources;
  std::unique_ptr<CConfigApp> app;
  DataBrowser* model = nullptr;
  RecordingMainWindow window;
  CDialog hostDlg;
};

}  // namespace zelvisdn::testing
