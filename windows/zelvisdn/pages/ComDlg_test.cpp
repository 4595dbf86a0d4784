// The COM-port page: rows from the model, the protocols a controller
// offers, adding and deleting ports in the registry and the driver, the
// AutoPort strings and what a transfer writes back.
#include "windows/zelvisdn/pages/ComDlg.h"

#include <gtest/gtest.h>

#include "windows/include/DriverConfig.h"
#include "windows/zelvisdn/pages/AutoPortDlg.h"
#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

using zelvisdn::testing::ListPageTest;
using zelvisdn::testing::FakeConfigControl;
using RowList = std::vector<std::vector<std::string>>;

// Holds the ComDB bitmap of COM names in use. The fixture seeds it, so the name New offers does
// not depend on the host.
constexpr const char* kArbiter = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\COM Name Arbiter";
// Ports lie below this key as Adapter<controller>\Port<n>. The controller counts from 1, and n is
// the number of the key, not of the COM name.
constexpr const char* kComTree = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\ZelvCOM\\Parameters";

// The AutoPort dialog answered from the test.
class TestComDlg : public CComDlg {
 public:
  // A copy of the entry as the page passed it in, taken before any string is changed, so a test
  // can check which port's strings the page supplied.
  ComPortEntry given;
  int opened = 0;
  bool ok = true;
  std::string modemPort = "COM1", gsmPort = "COM2", init = "ATZ";

 protected:
  bool EditAutoPort(ComPortEntry& port) override {
    ++opened;
    given = port;
    // Plays Cancel: the entry goes back untouched, so the page has to keep the strings it had.
    if (!ok) return false;
    // Only three of the ten strings are set. The other seven keep what the page passed in.
    port.ModemComPort = modemPort;
    port.ModemInitString = init;
    port.GSMComPort = gsmPort;
    return true;
  }
};

// Builds an enabled port with no AutoPort strings set. In these tests protocol 0 shows as X.75 and
// 10 as AutoPort; an MSN is given in the model's form, with "|" before the subaddress part.
ComPortEntry Port(const char* name, DWORD protocol, const char* msn, const char* callerId) {
  ComPortEntry p;
  p.COMPort = name;
  p.Protocol = protocol;
  p.MSN = msn;
  p.CallerID = callerId;
  p.Enable = 1;
  return p;
}

// The system is a template argument because the base class needs it in its constructor, before a
// test body runs. Each alias below is thus its own suite.
template <emu::OsKind Os>
class ComPageTest : public ListPageTest {
 protected:
  ComPageTest() : ListPageTest(Os) {
    // One bit per name, lowest bit first: 0x0F sets bits 0 to 3, which leaves COM5 as the first
    // free name on Windows 2000.
    machine.Registry().Create(kArbiter)->SetBinary("ComDB", std::vector<std::uint8_t>{0x0F});  // COM1 to COM4 taken
  }
  // The window has to go while the page object and the base fixture still exist; members and base
  // are destroyed only after this body. It also runs in tests that never opened this page or
  // closed it earlier.
  ~ComPageTest() override { Close(page); }
  // Reads the list as displayed. The columns are port, protocol, MSN, caller id, modem port and
  // GSM port.
  RowList Rows(HWND p) {
    RowList rows;
    HWND list = Item(p, IDC_PAGE_LIST);
    for (int r = 0; r < mfc::RowCount(list); ++r) rows.push_back(mfc::Row(list, r));
    return rows;
  }
  std::vector<std::uint16_t> Functions(const FakeConfigControl& device) {
    std::vector<std::uint16_t> f;
    for (const auto& r : device.requests) f.push_back(r.Fctn());
    return f;
  }
  // Reads a 16-bit value stored low byte first: bytes 07 00 give 7. The shift binds tighter than
  // the "|". The byte at `at` + 1 must still lie inside the block.
  static std::uint16_t Word(const zelvisdn::testing::ConfigRequestRecord& r, std::size_t at) {
    return static_cast<std::uint16_t>(r.block[at] | r.block[at + 1] << 8);
  }
  TestComDlg page;
};
using ComW2K = ComPageTest<emu::OsKind::kWin2000>;
using ComW98 = ComPageTest<emu::OsKind::kWin98>;

TEST_F(ComW2K, RowsAndBoxesShowTheController) {
  ControllerSettings& c = AddController("ISDN 1", {"4711", "4711|1", "4712"});
  c.ComPorts = {Port("COM5", 0, "4711|1", "4712"), Port("COM6", 10, "", "4711")};
  c.ComPorts[1].ModemComPort = "COM1";
  c.ComPorts[1].GSMComPort = "COM2";
  HWND p = Open(page);
  EXPECT_EQ(Rows(p), (RowList{{"COM5", "X.75", "4711-1", "4712", "", ""},
                              {"COM6", "AutoPort", "", "4711", "COM1", "COM2"}}));
  // The profile offers X.75 and Fax/Modem; SMS only once SMS centres are configured.
  EXPECT_EQ(mfc::Items(Item(p, IDC_COM_PROTOCOL)), (std::vector<std::string>{"X.75", "Fax/Modem", "AutoPort"}));
  // The dashes are the entry for "no number", and "|" is displayed as "-". A port without an MSN
  // selects the dashes here but has an empty cell in the list.
  EXPECT_EQ(mfc::Items(Item(p, IDC_COM_MSN)), (std::vector<std::string>{"------", "4711", "4711-1", "4712"}));
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_PORT_LABEL)), "COM-Port");
  // Neither a row is selected nor New pressed, so there is nothing to add, delete or configure.
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_ADD)));
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_DELETE)));
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_COM_SETTINGS)));

  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_PORT)), "COM5");
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_MSN)), "4711-1");
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_CALLER)), "4712");
  EXPECT_TRUE(mfc::Enabled(Item(p, IDC_REPLACE)));
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 1);
  EXPECT_TRUE(mfc::Enabled(Item(p, IDC_COM_SETTINGS)));
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_MSN)), "------");
  // The buttons follow the protocol chosen in the box, not the one stored for the row: COM6 is
  // still AutoPort in the model at this point.
  ui->Select(p, IDC_COM_PROTOCOL, "X.75");
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_COM_SETTINGS)));
  ui->Select(p, IDC_COM_PROTOCOL, "AutoPort");
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_COM_MSN)));

  // Closed first so that the next Open builds the protocol box and the rows from the changed
  // settings.
  Close(page);
  model->SmsLoaded = 1;
  c.SingleCallerIDFlag = 1;
  c.SingleCallerIDNr = "4711";
  p = Open(page);
  EXPECT_EQ(mfc::Items(Item(p, IDC_COM_PROTOCOL)), (std::vector<std::string>{"X.75", "Fax/Modem", "SMS", "AutoPort"}));
  // COM5 has 4712 of its own, but with the single caller id switched on the list shows 4711 for it
  // and the box is locked.
  EXPECT_EQ(mfc::Cell(Item(p, IDC_PAGE_LIST), 0, 3), "4711");
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_COM_CALLER)));
  // A change and a transfer: the ports keep their own caller ids and the MSN its "|".
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  // Replacing without editing still sends the displayed values through the page, so "4711-1" or
  // the single caller id would end up in the model if display text were stored as it stands.
  ui->Click(p, IDC_REPLACE);
  ui->Run([&] { page.TransferDialogData(); });
  ASSERT_EQ(c.ComPorts.size(), 2u);
  EXPECT_EQ(c.ComPorts[0].MSN, "4711|1");
  EXPECT_EQ(c.ComPorts[0].CallerID, "4712");
  EXPECT_EQ(c.ComPorts[1].CallerID, "4711");
  // One entry per port in port order, empty for a port without an MSN.
  EXPECT_EQ(c.MsnCom, (std::vector<std::string>{"4711|1", ""}));
}

TEST_F(ComW2K, NewAndAddMakeThePortInTheRegistryAndTheDriver) {
  FakeConfigControl& device = OpenDevice();
  ControllerSettings& c = AddController("ISDN 1", {"4711"});
  HWND p = Open(page);
  ui->Click(p, IDC_COM_NEW);
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_PORT)), "COM5");
  EXPECT_TRUE(mfc::Enabled(Item(p, IDC_ADD)));
  ui->Select(p, IDC_COM_MSN, "4711");
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(Rows(p), (RowList{{"COM5", "X.75", "4711", "", "", ""}}));
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_ADD)));
  // Add acts at once, with no transfer in between. The assert stops the test before the indexing
  // below could run past the end.
  ASSERT_EQ(device.requests.size(), 1u);
  EXPECT_EQ(device.requests[0].Fctn(), zelv::CFG_FCTN_ADD_PORT);
  EXPECT_EQ(device.requests[0].ApplID(), zelv::kConfigTargetCom);
  // The controller's index in the model plus one: index 0 is sent as 1.
  EXPECT_EQ(Word(device.requests[0], 16), 1);  // controller
  EXPECT_EQ(Word(device.requests[0], 18), 1);  // the key Port1
  auto key = machine.Registry().Open(std::string(kComTree) + "\\Adapter1\\Port1");
  ASSERT_TRUE(key);
  ASSERT_EQ(c.ComPorts.size(), 1u);
  EXPECT_EQ(c.ComPorts[0].NetcardNumber, 1u);
  EXPECT_EQ(model->RestartRequired, 0);
  EXPECT_TRUE(window.apply);

  // The arbiter knows nothing of COM5 until the save: New does not offer it twice.
  ui->Click(p, IDC_COM_NEW);
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_PORT)), "COM6");

  // A refused request: the port comes with the next restart.
  device.answers[zelv::CFG_FCTN_ADD_PORT] = STATUS_UNSUCCESSFUL;
  // Announced before the click, because the box opens while the click is being handled.
  mfc::ExpectMessageBox(IDOK, "could not be added dynamically");
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(model->RestartRequired, 1);
  EXPECT_EQ(mfc::RowCount(Item(p, IDC_PAGE_LIST)), 2);
  // Leaving the page and coming back: both ports once, in the model and the list.
  Hide(page);
  // The second transfer finds COM5 and COM6 already in the model and must not append them again.
  ui->Run([&] { page.TransferDialogData(); });
  ui->Run([&] { page.TransferDialogData(); });
  Show(page);
  EXPECT_EQ(c.ComPorts.size(), 2u);
  EXPECT_EQ(Rows(p), (RowList{{"COM5", "X.75", "4711", "", "", ""}, {"COM6", "X.75", "", "", "", ""}}));
}

TEST_F(ComW2K, APortWhoseKeyCannotBeMadeIsNotShownAsAdded) {
  FakeConfigControl& device = OpenDevice();
  ControllerSettings& c = AddController("ISDN 1");
  // With Port1 to Port63 all present, Add finds no number left for a new key.
  for (int i = 1; i <= 63; ++i)
    machine.Registry().Create(std::string(kComTree) + "\\Adapter1\\Port" + std::to_string(i));
  HWND p = Open(page);
  ui->Click(p, IDC_COM_NEW);
  mfc::ExpectMessageBox(IDOK, "could not be created");
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(mfc::RowCount(Item(p, IDC_PAGE_LIST)), 0);
  EXPECT_TRUE(c.ComPorts.empty());
  // The registry key comes first. When it fails the driver is not asked, so it cannot run a port
  // the configuration lacks.
  EXPECT_TRUE(device.requests.empty());
  EXPECT_EQ(model->RestartRequired, 0);
}

TEST_F(ComW2K, NewOffersNoNameAnotherControllerHas) {
  AddController("ISDN 1");
  // COM5 is free in the arbiter's bitmap and is known only from the second controller's ports, so
  // New has to look beyond the controller shown.
  AddController("ISDN 2").ComPorts = {Port("COM5", 0, "", "")};
  HWND p = Open(page);
  ui->Click(p, IDC_COM_NEW);
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_PORT)), "COM6");
}

TEST_F(ComW2K, DeleteAsksTheDriverAndSaysWhatHappened) {
  FakeConfigControl& device = OpenDevice();
  ControllerSettings& c = AddController("ISDN 1");
  c.ComPorts = {Port("COM7", 0, "", ""), Port("COM12", 0, "", "")};
  HWND p = Open(page);
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  // Makes sure row 0 is the intended port; sorted as plain text, COM12 would come before COM7.
  ASSERT_EQ(mfc::Text(Item(p, IDC_COM_PORT)), "COM7");
  ui->Click(p, IDC_DELETE);
  // The state is asked first, and the port is deleted in the driver only if that request succeeds.
  EXPECT_EQ(Functions(device), (std::vector<std::uint16_t>{zelv::CFG_FCTN_PORT_STATE, zelv::CFG_FCTN_DEL_PORT}));
  // Here the word at offset 16 is the COM number; in the add request the same offset carries the
  // controller.
  EXPECT_EQ(Word(device.requests[0], 16), 7);
  EXPECT_EQ(Word(device.requests[1], 16), 7);
  EXPECT_FALSE(window.cancel) << "the running driver changed";
  EXPECT_EQ(model->RestartRequired, 0);
  ASSERT_EQ(c.ComPorts.size(), 1u);

  // A port in use: the user is told it is gone from the configuration.
  device.requests.clear();
  device.answers[zelv::CFG_FCTN_PORT_STATE] = STATUS_UNSUCCESSFUL;
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  mfc::ExpectMessageBox(IDOK, "has been removed from the configuration");
  ui->Click(p, IDC_DELETE);
  // After the refused state request no delete is sent. The port still leaves the list and the
  // model, and the driver catches up at the restart.
  EXPECT_EQ(Functions(device), (std::vector<std::uint16_t>{zelv::CFG_FCTN_PORT_STATE}));
  EXPECT_EQ(mfc::RowCount(Item(p, IDC_PAGE_LIST)), 0);
  EXPECT_TRUE(c.ComPorts.empty());
  EXPECT_EQ(model->RestartRequired, 1);
}

TEST_F(ComW2K, AutoPortStringsBelongToTheirPort) {
  ControllerSettings& c = AddController("ISDN 1", {"4711"});
  c.ComPorts = {Port("COM5", 0, "4711", ""), Port("COM6", 10, "", "")};
  c.ComPorts[1].ModemComPort = "COM3";
  c.ComPorts[1].ModemInitString = "AT&F";
  HWND p = Open(page);
  // Settings on COM6 opens with COM6's strings, after COM5 was selected first.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 1);
  // Cancelled on purpose: COM6 must still have AT&F after the transfer at the end.
  page.ok = false;
  ui->Click(p, IDC_COM_SETTINGS);
  EXPECT_EQ(page.given.COMPort, "COM6");
  EXPECT_EQ(page.given.ModemInitString, "AT&F");

  // COM5 becomes an AutoPort port: its strings survive the transfer.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  ui->Select(p, IDC_COM_PROTOCOL, "AutoPort");
  page.ok = true;
  ui->Click(p, IDC_COM_SETTINGS);
  EXPECT_EQ(page.given.COMPort, "COM5");
  // Empty because COM5 has no strings yet; AT&F here would mean that those of COM6 were left over
  // from the previous selection.
  EXPECT_EQ(page.given.ModemInitString, "");
  ui->Click(p, IDC_REPLACE);
  // Switching COM5 to AutoPort also drops its MSN 4711, as the MSN box does not apply to that
  // protocol.
  EXPECT_EQ(Rows(p), (RowList{{"COM5", "AutoPort", "", "", "COM1", "COM2"}, {"COM6", "AutoPort", "", "", "COM3", ""}}));
  ui->Run([&] { page.TransferDialogData(); });
  ASSERT_EQ(c.ComPorts.size(), 2u);
  EXPECT_EQ(c.ComPorts[0].Protocol, 10u);
  EXPECT_EQ(c.ComPorts[0].ModemComPort, "COM1");
  EXPECT_EQ(c.ComPorts[0].ModemInitString, "ATZ");
  EXPECT_EQ(c.ComPorts[0].MSN, "");
  EXPECT_EQ(c.ComPorts[1].ModemInitString, "AT&F");
}

TEST_F(ComW2K, TheAutoPortDialogGetsAndGivesBackEveryString) {
  ControllerSettings& c = AddController("ISDN 1");
  ComPortEntry port = Port("COM6", 10, "", "");
  const std::string values[] = {"COM3", "mi", "mr", "mp", "md", "COM4", "gi", "gr", "gp", "gd"};
  // Same order as `values`, and as `got` below: index i must name the same string in all three, or
  // a mix-up between two fields would go unnoticed.
  std::string* fields[] = {&port.ModemComPort, &port.ModemInitString, &port.ModemResetString, &port.ModemDialPrefix,
                           &port.ModemDialString, &port.GSMComPort, &port.GSMInitString, &port.GSMResetString,
                           &port.GSMDialPrefix, &port.GSMDialString};
  for (int i = 0; i < 10; ++i) *fields[i] = values[i];
  c.ComPorts = {port};
  // The plain page class, so the real EditAutoPort runs instead of the test's override.
  CComDlg real;
  HWND p = Open(real);
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  ui->Click(p, IDC_COM_SETTINGS);
  HWND dlg = mfc::FindDialogByTemplate(CAutoPortDlg::IDD);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(mfc::Text(Item(dlg, IDC_AUTOPORT_MODEM_INIT)), "mi");
  EXPECT_EQ(mfc::Text(Item(dlg, IDC_AUTOPORT_GSM_RESET)), "gr");
  ui->ReplaceText(dlg, IDC_AUTOPORT_MODEM_DIAL, "new");
  ui->Click(dlg, IDOK);
  // Read with neither Replace nor a transfer in between: OK in the AutoPort dialog is enough to
  // change the port in the model.
  const ComPortEntry& after = c.ComPorts[0];
  const std::string* got[] = {&after.ModemComPort, &after.ModemInitString, &after.ModemResetString,
                              &after.ModemDialPrefix, &after.ModemDialString, &after.GSMComPort, &after.GSMInitString,
                              &after.GSMResetString, &after.GSMDialPrefix, &after.GSMDialString};
  // Index 4 is ModemDialString, the one field edited. The other nine must come back as they went
  // in.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*got[i], i == 4 ? "new" : values[i]) << i;
  EXPECT_TRUE(window.apply);
  // The fixture closes only its own page, and this one is a local that ends with the test.
  Close(real);
}

TEST_F(ComW2K, AHiddenPageDoesNotBringBackAnMsnDeletedElsewhere) {
  ControllerSettings& c = AddController("ISDN 1", {"4711", "4712"});
  c.ComPorts = {Port("COM5", 0, "4711", "4712")};
  HWND p = Open(page);
  Hide(page);
  ui->Run([&] { page.TransferDialogData(); });
  model->ReplaceMsn(0, "4711", "");  // the MSN page deletes the number
  // The hidden list was filled while the port still had 4711. Writing those rows back now would
  // undo the deletion.
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(c.ComPorts[0].MSN, "");
  Show(page);
  EXPECT_EQ(mfc::Cell(Item(p, IDC_PAGE_LIST), 0, 2), "");
}

TEST_F(ComW98, AddAlwaysNeedsARestart) {
  FakeConfigControl& device = OpenDevice();
  ControllerSettings& c = AddController("ISDN 1");
  HWND p = Open(page);
  ui->Click(p, IDC_COM_NEW);
  // The bitmap marks COM3 as taken, yet it is offered: on Windows 98 the arbiter's value does not
  // count.
  EXPECT_EQ(mfc::Text(Item(p, IDC_COM_PORT)), "COM3");
  mfc::ExpectMessageBox(IDOK, "could not be added dynamically");
  ui->Click(p, IDC_ADD);
  // The device is open and would answer, but on this system the page does not ask it. The port is
  // still entered in the model and waits for the restart.
  EXPECT_TRUE(device.requests.empty());
  EXPECT_EQ(model->RestartRequired, 1);
  EXPECT_EQ(c.ComPorts.size(), 1u);
}

}  // namespace
