// The sharing server page: the service's parameters between the model and
// the controls, and the service's state, start and stop through the service
// control manager against the sharing service of the world.
#include "windows/zelvisdn/pages/VinShareServerGeneralDlg.h"

#include <gtest/gtest.h>

#include "sim/vinshare/VinShareService.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/pages/ListPageTest.h"

namespace {

using zelvisdn::testing::ListPageTest;
constexpr emu::net::Address kOwnAddress = emu::net::MakeAddress(192, 168, 1, 3);

// The service is not installed by the fixture, so a test can first look at a machine without it.
// The page reads two sources that the helpers keep apart: vs() is the model, SetParameter() writes
// the registry values of the service itself.
class VinShareServerTest : public ListPageTest {
 protected:
  VinShareServerTest() : exchange(world) {
    sim::isdn::LineConfig line;
    line.name = "server line";
    line.numbers = {"4711"};
    lineId = exchange.AddLine(line);
    world.Net().AddHost({"pc", kOwnAddress, &machine});
  }
  // The page is a member of this class and is gone by the time the base destructor runs, so it has
  // to be closed here.
  ~VinShareServerTest() override { Close(page); }
  void InstallService() {
    sim::vinshare::ServerConfig base;
    base.guestAccess = true;
    sim::vinshare::InstallVinShareService(machine, exchange, {lineId}, base);
  }
  void SetParameter(const char* name, DWORD value) {
    std::lock_guard lock(machine.Registry().Mutex());
    machine.Registry().Create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Parameters")->SetDword(name, value);
  }
  // Service controls from outside the page (another administrator).
  void Control(DWORD code, bool start = false) {
    // With start set, the code is ignored. The call only asks the manager for the change, so the
    // tests let simulated time pass before they look at the result.
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceA(m, "VinShare", SERVICE_ALL_ACCESS);
    SERVICE_STATUS st{};
    if (start)
      EXPECT_TRUE(StartServiceA(s, 0, nullptr));
    else
      EXPECT_TRUE(ControlService(s, code, &st));
    CloseServiceHandle(s);
    CloseServiceHandle(m);
  }
  // One period of the page's service timer, 1500 ms of simulated time.
  void Tick() { world.RunFor(CVinShareServerGeneralDlg::kServiceTimerMs * emu::kMillisecond); }
  std::string Status(HWND p) { return mfc::Text(Item(p, IDC_VSSERVER_STATUS)); }
  std::string Button(HWND p) { return mfc::Text(Item(p, IDC_VSSERVER_START)); }
  VinShareSettings& vs() { return model->VinShare; }

  sim::isdn::Exchange exchange;
  sim::isdn::LineId lineId = 0;
  CVinShareServerGeneralDlg page;
};

TEST_F(VinShareServerTest, TheModelsParametersAreShown) {
  AddController("Vintorra USB 1");
  AddController("Vintorra USB 2");
  struct Case {
    DWORD address, port, forward, lineMax, lineReserved;
    const char *shownAddress, *shownPort;
    bool forwardTicked;
    const char *max, *reserved;
  } cases[] = {{0xC0A80103, 1886, 1, 2, 1, "192.168.1.3", "1886", true, "2", "1"},
               {0, 0, 0, 0, 0, "0.0.0.0", "0", false, "0", "0"},
               {0x0A000001, 65535, 1, 1, 2, "10.0.0.1", "65535", true, "1", "2"}};
  HWND p = Open(page);
  EXPECT_EQ(mfc::Text(Item(p, IDC_VSSERVER_FORWARD)), "forward incoming calls");
  EXPECT_EQ(mfc::Columns(Item(p, IDC_VSSERVER_CONTROLLERS)), (std::vector<std::string>{"ISDN-Adapter", "Channel"}));
  HWND list = Item(p, IDC_VSSERVER_CONTROLLERS);
  ASSERT_EQ(mfc::RowCount(list), 2);
  EXPECT_EQ(mfc::Row(list, 1), (std::vector<std::string>{"Vintorra USB 2", "2"}));
  // State images count from 1, and the index sits in bits 12 to 15 of the item state: image 2 is
  // 0x2000, image 1 is 0x1000.
  EXPECT_EQ(mfc::RowState(list, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(mfc::RowState(list, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  // The marks are shown only: a click does not change what nothing reads.
  ui->ClickStateImage(list, 1);
  EXPECT_EQ(mfc::RowState(list, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  for (const auto& c : cases) {
    vs().ServerIPAddress = c.address;
    vs().ServerIPPort = c.port;
    vs().ForwardIncommingCalls = c.forward;
    vs().LineInMax = c.lineMax;
    vs().LineInReserved = c.lineReserved;
    // Writing to the model's fields does not tell the page anything. Hiding and showing it makes
    // it load the values again.
    Hide(page);
    Show(page);
    EXPECT_EQ(mfc::Address(Item(p, IDC_VSSERVER_ADDRESS)), c.shownAddress);
    EXPECT_EQ(mfc::Text(Item(p, IDC_VSSERVER_PORT)), c.shownPort);
    EXPECT_EQ(mfc::Checked(Item(p, IDC_VSSERVER_FORWARD)), c.forwardTicked);
    EXPECT_EQ(mfc::Text(Item(p, IDC_VSSERVER_LINE_MAX)), c.max);
    EXPECT_EQ(mfc::Text(Item(p, IDC_VSSERVER_LINE_RESERVED)), c.reserved);
  }
  // Filling an edit control raises the same change notification as typing does. Loading must not
  // pass for an edit, or merely looking at the page would enable Apply.
  EXPECT_FALSE(window.apply);
}

TEST_F(VinShareServerTest, EachEditGoesIntoTheModelAtOnce) {
  vs().ServerIPPort = 1886;
  HWND p = Open(page);
  // The field is a function so that it is read after the edit has run; a plain DWORD in the table
  // would hold the value from before it. The forward box is clicked twice to cover both
  // directions, 0 to 1 and back to 0.
  struct Step {
    std::function<void()> edit;
    std::function<DWORD()> field;
    DWORD expected;
  } steps[] = {
      {[&] { ui->SetAddress(Item(p, IDC_VSSERVER_ADDRESS), "192.168.1.3"); }, [&] { return vs().ServerIPAddress; },
       0xC0A80103},
      {[&] { ui->ReplaceText(p, IDC_VSSERVER_PORT, "2000"); }, [&] { return vs().ServerIPPort; }, 2000},
      {[&] { ui->Click(p, IDC_VSSERVER_FORWARD); }, [&] { return vs().ForwardIncommingCalls; }, 1},
      {[&] { ui->Click(p, IDC_VSSERVER_FORWARD); }, [&] { return vs().ForwardIncommingCalls; }, 0},
      {[&] { ui->Select(p, IDC_VSSERVER_LINE_MAX, "2"); }, [&] { return vs().LineInMax; }, 2},
      {[&] { ui->Select(p, IDC_VSSERVER_LINE_RESERVED, "1"); }, [&] { return vs().LineInReserved; }, 1},
  };
  // The flag is cleared before each step, so that an earlier edit cannot make a later one pass.
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    window.apply = false;
    steps[i].edit();
    EXPECT_EQ(steps[i].field(), steps[i].expected) << "step " << i;
    EXPECT_TRUE(window.apply) << "step " << i;
  }
  // A port beyond 65535 is refused with the class library's message.
  mfc::ExpectMessageBox(IDOK, "between 0 and 65535");
  // The text arrives digit by digit, and each valid number goes into the model: 7, 70, 700, 7000.
  // The last digit would make 70000, which is refused, so the model stays at 7000. The message box
  // is announced beforehand because it comes up during the typing.
  ui->ReplaceText(p, IDC_VSSERVER_PORT, "70000");
  EXPECT_EQ(vs().ServerIPPort, 7000u);
}

// Follows one open page through a missing, installed, running and stopped service. The status text
// for a missing service is the system's own message for error 1060.
TEST_F(VinShareServerTest, TheServiceIsStartedAndStoppedThroughTheManager) {
  HWND p = Open(page);
  Tick();
  EXPECT_EQ(Status(p), "The specified service does not exist as an installed service.");
  ui->Click(p, IDC_VSSERVER_START);
  Tick();
  EXPECT_EQ(page.ServiceState(), -1) << "without the service the button does nothing";

  // The service appears while the page is already open, so the page has to try again on each tick
  // and not give up after the first failure. The port goes into the registry before the start,
  // because the running server is later expected to have taken it from there.
  InstallService();
  SetParameter("ServerIPPort", 2000);
  Tick();
  EXPECT_EQ(Status(p), "The service has not been started.");
  EXPECT_EQ(Button(p), "Start");
  // 1 is SERVICE_STOPPED, in contrast to the -1 of a service that was not reached.
  EXPECT_EQ(page.ServiceState(), 1);
  // The click only notes the request and a tick carries it out. The second tick gives the page a
  // chance to read the state that followed.
  ui->Click(p, IDC_VSSERVER_START);
  EXPECT_EQ(sim::vinshare::RunningVinShareServer(machine), nullptr) << "the start waits for the tick";
  Tick();
  Tick();
  EXPECT_EQ(Status(p), "Running");
  EXPECT_EQ(Button(p), "Stop");
  ASSERT_NE(sim::vinshare::RunningVinShareServer(machine), nullptr);
  EXPECT_EQ(sim::vinshare::RunningVinShareServer(machine)->Config().port, 2000);

  // The same button now means stop, since the last state seen was running.
  ui->Click(p, IDC_VSSERVER_START);
  Tick();
  Tick();
  EXPECT_EQ(sim::vinshare::RunningVinShareServer(machine), nullptr);
  EXPECT_EQ(Status(p), "The service has not been started.");
  EXPECT_EQ(Button(p), "Start");
  EXPECT_FALSE(window.apply) << "starting and stopping is no setting";
}

// A click leaves a request pending until the tick. If the service has reached the wanted state by
// other means, the request must be dropped; otherwise it would fire at the next stop and undo what
// the other administrator did.
TEST_F(VinShareServerTest, AStartRequestDoesNotOutliveTheStateItWasMadeIn) {
  InstallService();
  HWND p = Open(page);
  Tick();
  ASSERT_EQ(page.ServiceState(), 1);
  ui->Click(p, IDC_VSSERVER_START);
  // Another administrator starts it before the page's tick.
  Control(0, true);
  // 100 ms is well short of the 1500 ms tick, so the service is up before the page looks again.
  world.RunFor(100 * emu::kMillisecond);
  Tick();
  EXPECT_EQ(Status(p), "Running");
  Control(SERVICE_CONTROL_STOP);
  Tick();
  // Several ticks, so that the stop can finish and a left-over start request would have had time
  // to act.
  Tick();
  Tick();
  EXPECT_EQ(page.ServiceState(), 1);
  EXPECT_EQ(sim::vinshare::RunningVinShareServer(machine), nullptr) << "not started again unasked";
}

// The address is taken over from the registry only while the model holds 0 and the user has
// changed nothing. In the edited pass one click turns forwarding from 1 to 0, and from then on the
// empty address counts as the user's choice and stays 0.
TEST_F(VinShareServerTest, AnEmptyAddressShowsTheServicesOwnWhileNothingWasChanged) {
  InstallService();
  SetParameter("ServerIPAddress", 0xC0A80103);
  Control(0, true);
  world.RunFor(100 * emu::kMillisecond);
  for (bool edited : {false, true}) {
    // A new page for each pass, because the note that something was edited belongs to the page.
    // The model outlives it and is reset by hand.
    CVinShareServerGeneralDlg p2;
    vs() = VinShareSettings{};
    vs().ForwardIncommingCalls = 1;  // not in the registry: must survive the reload
    HWND p = Open(p2);
    if (edited) ui->Click(p, IDC_VSSERVER_FORWARD);
    Tick();
    EXPECT_EQ(mfc::Address(Item(p, IDC_VSSERVER_ADDRESS)), edited ? "0.0.0.0" : "192.168.1.3") << edited;
    EXPECT_EQ(vs().ServerIPAddress, edited ? 0u : 0xC0A80103u) << edited;
    EXPECT_EQ(vs().ForwardIncommingCalls, edited ? 0u : 1u) << edited;
    Close(p2);
  }
  Control(SERVICE_CONTROL_STOP);
  world.RunFor(100 * emu::kMillisecond);
}

}  // namespace
