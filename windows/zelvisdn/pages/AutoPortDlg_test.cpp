// The AutoPort dialog: the serial ports offered, what OK hands back, Cancel.
#include "windows/zelvisdn/pages/AutoPortDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ConfigPageTest.h"

namespace {

// Keeps the dialog and its result as members, because the posted DoModal call uses them after Run
// has returned.
class AutoPortTest : public ConfigPageTest {
 protected:
  // Writes the registry key in which Windows lists its serial ports, one value per port. It has to
  // be called before Run, since the lists are filled when the dialog opens.
  void SerialPorts(std::vector<std::string> names) {
    auto key = machine.Registry().Create("HKLM\\Hardware\\DEVICEMAP\\SERIALCOMM");
    for (std::size_t i = 0; i < names.size(); ++i) key->SetString("\\Device\\Serial" + std::to_string(i), names[i]);
  }
  // Opens the dialog on the record; the test answers it, then Close.
  HWND Run(const AutoPortSettings& settings) {
    dialog = std::make_unique<CAutoPortDlg>(settings, model);
    // DoModal returns only once the dialog is closed, so it is posted and the test goes on to
    // operate the open window.
    ui->Post([this] { answer = static_cast<int>(dialog->DoModal()); });
    ui->Settle();
    return mfc::FindDialogByTemplate(CAutoPortDlg::IDD);
  }
  AutoPortSettings Stored() {
    AutoPortSettings s;
    s.PortName = "COM5";
    s.ModemComPort = "COM2";
    s.ModemInitString = "ATZ";
    s.ModemResetString = "ATZ0";
    s.ModemDialPrefix = "0";
    s.ModemDialString = "ATD";
    s.GSMComPort = "COM1";
    s.GSMInitString = "AT+CPIN";
    return s;
  }
  std::unique_ptr<CAutoPortDlg> dialog;
  // Stays -1 until DoModal has returned.
  int answer = -1;
};

TEST_F(AutoPortTest, WithoutSerialPortsOnlyTheDashIsOffered) {
  HWND d = Run({});
  EXPECT_EQ(mfc::Items(mfc::Control(d, IDC_AUTOPORT_MODEM_PORT)), std::vector<std::string>{"--"});
  EXPECT_EQ(mfc::Items(mfc::Control(d, IDC_AUTOPORT_GSM_PORT)), std::vector<std::string>{"--"});
  ui->Click(d, IDCANCEL);
}

TEST_F(AutoPortTest, OkHandsBackThePortsAndStringsAndTheDashEmptiesADevice) {
  SerialPorts({"COM1", "COM2"});
  HWND d = Run(Stored());
  EXPECT_EQ(mfc::Items(mfc::Control(d, IDC_AUTOPORT_MODEM_PORT)), (std::vector<std::string>{"--", "COM1", "COM2"}));
  EXPECT_EQ(mfc::Text(mfc::Control(d, IDC_AUTOPORT_MODEM_PORT)), "COM2");
  EXPECT_EQ(mfc::Text(mfc::Control(d, IDC_AUTOPORT_MODEM_INIT)), "ATZ");
  ui->ReplaceText(d, IDC_AUTOPORT_MODEM_INIT, "AT&F");
  ui->Select(d, IDC_AUTOPORT_GSM_PORT, "--");
  ui->Click(d, IDOK);
  EXPECT_EQ(answer, IDOK);
  // Starts from a filled record, so the test can tell emptied GSM texts from texts never written,
  // and can see that the port name is left alone.
  AutoPortSettings out = Stored();
  dialog->GetSettings(out);
  EXPECT_EQ(out.PortName, "COM5");
  EXPECT_EQ(out.ModemComPort, "COM2");
  EXPECT_EQ(out.ModemInitString, "AT&F");
  EXPECT_EQ(out.ModemDialString, "ATD");
  EXPECT_EQ(out.GSMComPort, "");
  EXPECT_EQ(out.GSMInitString, "");
}

// The modem's stored COM2 is missing from the registry here. Without the extra list entry the box
// would fall back to "--", and OK would lose the reset string.
TEST_F(AutoPortTest, APortThatIsGoneStaysOfferedSoOkKeepsItsStrings) {
  SerialPorts({"COM1"});
  HWND d = Run(Stored());
  EXPECT_EQ(mfc::Text(mfc::Control(d, IDC_AUTOPORT_MODEM_PORT)), "COM2");
  ui->Click(d, IDOK);
  AutoPortSettings out;
  dialog->GetSettings(out);
  EXPECT_EQ(out.ModemComPort, "COM2");
  EXPECT_EQ(out.ModemResetString, "ATZ0");
}

TEST_F(AutoPortTest, CancelHandsBackNothing) {
  SerialPorts({"COM1"});
  HWND d = Run(Stored());
  // Changes a selection first, so that Cancel has a pending edit to discard.
  ui->Select(d, IDC_AUTOPORT_MODEM_PORT, "--");
  ui->Click(d, IDCANCEL);
  EXPECT_EQ(answer, IDCANCEL);
}

}  // namespace
