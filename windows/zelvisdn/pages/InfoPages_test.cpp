// The information pages: versions and system lines, the tool buttons.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win32/Process.h"
#include "windows/zelvisdn/pages/ConfigPageTest.h"
#include "windows/zelvisdn/pages/InfoPage.h"

namespace {

DWORD Idle(LPCSTR) { return 0; }

class GeneralPage : public ConfigPageTest {
 protected:
  // The version fields are filled before any window exists, so a test that needs other model data
  // changes it before OpenPage.
  explicit GeneralPage(ConfigPageSetup setup = TwoPorts()) : ConfigPageTest(setup) {
    model->DriverVersion = "3.00";
    model->DriverDate = "12.03.2001";
    WORD wan[4] = {3, 0, 0, 67}, none[4] = {};
    std::copy(wan, wan + 4, model->WanDriverVersion);
    std::copy(none, none + 4, model->ComDriverVersion);
    model->FirmwareVersion = "2.13";
  }
  HWND OpenPage() {
    Open();
    page = PageOf(PAGE_GENERAL);  // the first node is shown at once
    return page;
  }
  // Reads from the page that OpenPage stored, so OpenPage has to run first.
  std::string At(int id) { return mfc::Text(mfc::Control(page, id)); }
  HWND page = nullptr;
};

TEST_F(GeneralPage, ShowsTheVersionsAndTheSystem) {
  OpenPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(At(IDC_INFO_MAIN), "3.00");
  EXPECT_EQ(At(IDC_INFO_DATE), "12.03.2001");
  EXPECT_EQ(At(IDC_INFO_WAN_LABEL), "WAN Driver");
  EXPECT_EQ(At(IDC_INFO_WAN), "3.0.0.67");
  EXPECT_EQ(At(IDC_INFO_COM), "");  // no version known
  EXPECT_EQ(At(IDC_INFO_FIRMWARE), "2.13");
  EXPECT_EQ(At(IDC_INFO_CAPIDLL), "2.0.1.367");
  EXPECT_EQ(At(IDC_INFO_CPL_LABEL), "CPL Version");
  // rfind with start 0 can match only at the very beginning, which makes this a prefix test.
  EXPECT_EQ(At(IDC_INFO_OS).rfind("NT ", 0), 0u) << At(IDC_INFO_OS);
  EXPECT_TRUE(mfc::Visible(mfc::Control(page, IDC_INFO_PHONEBOOK)));
}

TEST_F(GeneralPage, WithTheRouterNetworkDriverTheWanLineIsTheNetDriver) {
  // Set before the page opens, so that the label is already chosen by this flag when it is read.
  model->zelvNet = true;
  OpenPage();
  EXPECT_EQ(At(IDC_INFO_WAN_LABEL), "NET Driver");
}

TEST_F(GeneralPage, TheTraceProgramStartsFromTheSystemFolderOrIsReportedMissing) {
  OpenPage();
  // The expected box is announced before the click that brings it up.
  mfc::ExpectMessageBox(IDOK, "'ZTrace.exe' from the driver CD");
  ui->Click(page, IDC_INFO_TRACE);
  EXPECT_TRUE(emu::win32::ProgramStarts(machine).empty());

  std::string path = model->System.SystemDirectory + "\\ZTrace.exe";
  // The program is registered with the machine and also gets a file on its disk, which the first
  // click did not find.
  emu::win32::InstallProgram(machine, path, &Idle);
  std::ofstream(machine.HostPath(path)) << "MZ";
  ui->Click(page, IDC_INFO_TRACE);
  auto starts = emu::win32::ProgramStarts(machine);
  // Exactly one start, as the first click started nothing.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, model->System.SystemDirectory + "\\ZTrace.exe");
  EXPECT_EQ(starts[0].commandLine, "");
}

TEST_F(GeneralPage, TheSettingsPrintoutGoesToTheChosenFile) {
  OpenPage();
  mfc::ExpectFileDialog({true, "C:\\settings.log"});
  ui->Click(page, IDC_INFO_PRINT);
  // The name proposed in the dialog is independent of the path the user picks.
  EXPECT_EQ(mfc::FileDialogs().back().fileName, "Zelvanour_CPL_Settings.log");
  EXPECT_TRUE(std::filesystem::exists(machine.HostPath("C:\\settings.log")));
}

class GeneralPageOn98 : public GeneralPage {
 protected:
  // Static because the setup is built before the base class that receives it.
  static ConfigPageSetup Machine() {
    ConfigPageSetup s = TwoPorts();
    s.os = emu::OsKind::kWin98;
    return s;
  }
  GeneralPageOn98() : GeneralPage(Machine()) {}
};

TEST_F(GeneralPageOn98, HasNoPhonebook) {
  OpenPage();
  EXPECT_FALSE(mfc::Visible(mfc::Control(page, IDC_INFO_PHONEBOOK)));
}

class ForeignCapiPage : public ConfigPageTest {
 protected:
  static ConfigPageSetup Machine() {
    ConfigPageSetup s = TwoPorts();
    // Another manufacturer name is what brings up the foreign-CAPI page instead of the general
    // one.
    s.capi.manufacturer = "Other Maker";
    return s;
  }
  ForeignCapiPage() : ConfigPageTest(Machine()) {}
};

TEST_F(ForeignCapiPage, ShowsTheLibrarysMakerAndVersion) {
  Open();
  HWND page = PageOf(PAGE_GENERAL_FOREIGN_CAPI);
  ASSERT_TRUE(page);
  EXPECT_EQ(mfc::Text(mfc::Control(page, IDC_INFO_CAPI_MAKER)), "Other Maker");
  EXPECT_EQ(mfc::Text(mfc::Control(page, IDC_INFO_CAPI_VERSION)), "2.0.1.367");
  EXPECT_EQ(mfc::Text(mfc::Control(page, IDC_INFO_CPL_LABEL)), "ZelvISDN.CPL");
  bool searched = false;
  // Replaces the application's search, so the click only sets the flag and reports success.
  app->SelectServer = [&] { return searched = true; };
  ui->Click(page, IDC_INFO_CONNECTION);
  EXPECT_TRUE(searched);
}

}  // namespace
