// The remote-sites page: rows from the model, routes added, replaced and
// deleted at once in the router, the model and the registry, refused
// collisions and texts, the dial and the poll of the selected route, the
// accounting and NetBIOS dialogs sending the route again, and the status
// texts of the CAPI values.
#include "windows/zelvisdn/pages/RoutingIPMapDlg.h"

#include <gtest/gtest.h>

#include "windows/include/DriverConfig.h"
#include "windows/zelvisdn/model/testing/FakeRouter.h"
#include "windows/zelvisdn/pages/CapiStatusText.h"
#include "windows/zelvisdn/pages/ConfigPageTest.h"
#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"
#include "windows/zelvisdn/pages/ProgressDlg.h"

namespace {

using zelvisdn::testing::FakeConfigControl;
using zelvisdn::testing::FakeRouter;
using zelvisdn::testing::ListPageTest;
using RowList = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// The device setup class of network adapters. Windows keeps each adapter in a numbered subkey
// below it, such as 0003, which is the form of the controllers' RegistryKey.
constexpr const char* kNetClass =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// The position in the list is the field index: 0 id, 1 address, 2 netmask, 3 number and subaddress
// joined by "|", 4 channels, 5 short hold, 6 second number, 7 "C" or "T", 8 to 11 the limits
// (units, connections, time, charges), 12 filter flags, 13 names. A shorter list leaves the later
// fields as they are by default; a longer one than Field would write past its end.
RoutingEntry Route(std::initializer_list<const char*> fields, const char* comment = "") {
  RoutingEntry r;
  int i = 0;
  for (const char* f : fields) r.Field[i++] = f;
  r.Comment = comment;
  return r;
}

// Opens the page on two controllers with a fake router behind the fake device. The tests can
// therefore compare four places after each click: the list, the model, the router's table and the
// registry.
class IPMapTest : public ListPageTest {
 protected:
  // The members are initialised in the order of their declaration, so device is bound before
  // router takes it.
  IPMapTest() : device(OpenDevice()), router(device) {
    for (const char* key : {"0003", "0004"}) {
      ControllerSettings& c = AddController(std::string("Fennowagon ") + key, {}, 0x00070003);
      c.RegistryKey = key;
      // The key exists from the start but has no Route value, so StoredRoutes is empty until the
      // page has written one.
      machine.Registry().Create(RouteKey(key));
    }
  }
  // The body of this destructor runs before the members are destroyed, so the page closes while
  // the router and device it may still call are alive.
  ~IPMapTest() override { Close(page); }

  // "0003" gives the path ending in \0003\0\VendorSpecific, below the adapter class.
  static std::string RouteKey(const std::string& key) { return std::string(kNetClass) + "\\" + key + "\\0\\VendorSpecific"; }
  // The routes as the registry holds them for the first controller.
  Texts StoredRoutes() {
    // A missing key, a missing value and a value of another type all count as no routes.
    auto key = machine.Registry().Open(RouteKey("0003"));
    const auto* value = key ? key->FindValue("Route") : nullptr;
    return value ? value->AsMultiString().value_or(Texts{}) : Texts{};
  }
  // Routes the model and the router both hold.
  void Give(std::vector<RoutingEntry> routes) {
    // The router's table is keyed by the numeric id, so "10" becomes entry 10, while the model
    // keeps the id as text.
    for (const RoutingEntry& r : routes) {
      std::array<std::string, 14> fields;
      for (int i = 0; i < 14; ++i) fields[i] = r.Field[i];
      router.routes[std::atoi(r.Field[0].c_str())] = fields;
      // Indexing alone creates the line with its default state, so the tests can set connected or
      // counters on it later.
      router.lines[std::atoi(r.Field[0].c_str())];
    }
    // The routes are moved only after the loop has read them. They replace whatever the first
    // controller had, so tests call Give before Open, when the page has not yet built its rows.
    model->Controllers[0].Routes = std::move(routes);
  }
  RowList Rows() {
    RowList rows;
    for (int r = 0; r < mfc::RowCount(List()); ++r) rows.push_back(mfc::Row(List(), r));
    return rows;
  }
  // Looks the list up through p, so it needs the result of Open first.
  HWND List() { return Item(p, IDC_PAGE_LIST); }
  std::string Status() { return mfc::Text(Item(p, IDC_IPMAP_STATUS)); }
  // Counts since the device was opened, not since the last call. A test that wants the requests of
  // one step takes the count before it and compares.
  std::size_t Requests(std::uint16_t fctn) {
    std::size_t n = 0;
    for (const auto& r : device.requests) n += r.Fctn() == fctn;
    return n;
  }
  // The buttons Add, Replace, Delete, Connect, Extended and NetBIOS.
  std::vector<bool> Buttons() {
    std::vector<bool> on;
    for (int id : {IDC_ADD, IDC_REPLACE, IDC_DELETE, IDC_IPMAP_CONNECT, IDC_IPMAP_EXTENDED, IDC_IPMAP_NETBIOS})
      on.push_back(mfc::Enabled(Item(p, id)));
    return on;
  }
  // Sets only the three fields a route needs. Subaddress, mode, second number, channels and short
  // hold keep what an earlier step left in them, and go into the next Add.
  void Fill(const char* address, const char* netmask, const char* number) {
    ui->SetAddress(Item(p, IDC_IPMAP_ADDRESS), address);
    ui->SetAddress(Item(p, IDC_IPMAP_NETMASK), netmask);
    ui->ReplaceText(p, IDC_IPMAP_NUMBER, number);
  }
  // Runs one of the page's modal dialogs and returns it.
  HWND Press(int button, int dialog) {
    // The result is null when the click opened no dialog of that template, so the callers assert
    // it before they use its controls.
    ui->Click(p, button);
    return mfc::FindDialogByTemplate(dialog);
  }

  FakeConfigControl& device;
  FakeRouter router;
  CRoutingIPMapDlg page;
  HWND p = nullptr;
};

TEST_F(IPMapTest, RowsShowTheModelsRoutesAndARowFillsTheFields) {
  // The ids 10 and 2 are chosen to tell text order from numeric order, and the second route leaves
  // fields empty to show how blanks appear.
  Give({Route({"10", "10.1.0.0", "255.255.0.0", "4711|12", "2", "60", "0815", "C", "100", "5", "3600", "1250", "ph",
               "SRV1|SRV2"},
              "Office"),
        Route({"2", "192.168.7.0", "255.255.255.0", "0711", "1", "0", "", "T", "", "", "", "5"})});
  p = Open(page);
  // "4711|12" is split over the number and subaddress columns, "C" and "T" become words of the
  // page language, and charges are stored in hundredths: 1250 shows as 12.50 and 5 as 0.05.
  EXPECT_EQ(Rows(), (RowList{{"10", "10.1.0.0", "255.255.0.0", "4711", "12", "Callback", "0815", "", "2", "60", "100",
                              "5", "3600", "12.50", "ph", "SRV1|SRV2", "Office"},
                             {"2", "192.168.7.0", "255.255.255.0", "0711", "", "Trigger", "", "", "1", "0", "", "",
                              "", "0.05", "", "", ""}}))
      << "IDs sort as text";
  Texts columns = mfc::Columns(List());
  // The 14 stored fields give 17 columns: each of the two numbers has its own subaddress column,
  // and the comment is added at the end.
  ASSERT_EQ(columns.size(), 17u);
  EXPECT_EQ(columns[5], "Callback/Trigger");
  EXPECT_EQ(columns[13], "Max. charge currency");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_NUMBER_LABEL)), "ISDN Dialnumber");
  EXPECT_EQ(mfc::Items(Item(p, IDC_IPMAP_CHANNELS)), (Texts{"1", "2"}));
  EXPECT_EQ(mfc::Items(Item(p, IDC_IPMAP_MODE)), (Texts{"Callback", "Trigger"}));
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_SHORT_HOLD)), "0");
  // The page opens with no row selected and no number, so there is nothing to add and no route to
  // act on.
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false, false, false, false}));

  // Row 0 is the route with id 10, since "10" sorts before "2" as text.
  ui->ClickRow(List(), 0);
  EXPECT_EQ(mfc::Address(Item(p, IDC_IPMAP_ADDRESS)), "10.1.0.0");
  EXPECT_EQ(mfc::Address(Item(p, IDC_IPMAP_NETMASK)), "255.255.0.0");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_NUMBER)), "4711");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_SUBADDRESS)), "12");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_MODE)), "Callback");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_SECOND)), "0815");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_CHANNELS)), "2");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_SHORT_HOLD)), "60");
  EXPECT_EQ(Status(), "Connection released");
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true, true, true, true}));
  // Selected without a complete route: no Add, no Replace.
  ui->ReplaceText(p, IDC_IPMAP_NUMBER, "");
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true, true, true, true}));
  ui->ClickRow(List(), 1);
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_MODE)), "Trigger");
  // The second route has no subaddress, so the 12 of the row clicked before must be gone from the
  // field.
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_SUBADDRESS)), "");

  // Another controller: its own (empty) list, and every page shows it.
  ui->Select(p, IDC_CONTROLLER, "Fennowagon 0004");
  EXPECT_EQ(app->CurrentController, 1);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(mfc::Address(Item(p, IDC_IPMAP_ADDRESS)), "...");
  ui->ReplaceText(p, IDC_IPMAP_NUMBER, "4711");
  // A typed number enables Add alone, because the other five buttons need a selected row and this
  // list has none.
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false, false, false, false}));
}

TEST_F(IPMapTest, AddAndReplaceReachTheRouterTheModelAndTheRegistryAtOnce) {
  p = Open(page);
  Fill("10.1.2.3", "255.255.0.0", "4711");
  ui->ReplaceText(p, IDC_IPMAP_SUBADDRESS, "12");
  ui->Select(p, IDC_IPMAP_MODE, "Trigger");
  ui->ReplaceText(p, IDC_IPMAP_SECOND, "0815");
  ui->Select(p, IDC_IPMAP_CHANNELS, "2");
  // An empty short hold is sent as "0", as the sixth stored field below shows, and not as an empty
  // field.
  ui->ReplaceText(p, IDC_IPMAP_SHORT_HOLD, "");
  ui->Click(p, IDC_ADD);
  // Refers to the model's own vector, so every later add, replace and delete can be checked
  // through it.
  const auto& routes = model->Controllers[0].Routes;
  ASSERT_EQ(routes.size(), 1u);
  const Texts fields(routes[0].Field, routes[0].Field + 14);
  // The subaddress has joined the number as "4711|12", "Trigger" is stored as "T", and the first
  // id is 1. The limits, the filter and the names were not touched and stay empty.
  EXPECT_EQ(fields, (Texts{"1", "10.1.2.3", "255.255.0.0", "4711|12", "2", "0", "0815", "T", "", "", "", "", "", ""}));
  ASSERT_TRUE(router.routes.count(1));
  EXPECT_EQ(router.routes[1][3], "4711|12");
  EXPECT_EQ(StoredRoutes(), (Texts{MakeRouteString(routes[0])}));
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(mfc::SelectedRows(List()), (std::vector<int>{0}));
  EXPECT_EQ(Status(), "Connection released");
  EXPECT_FALSE(window.apply) << "nothing is left for Apply";

  // The next route takes the smallest free id.
  Fill("192.168.1.0", "255.255.255.0", "0711");
  ui->Click(p, IDC_ADD);
  // Route 1 is deleted while 2 remains, so the next Add has to reuse the gap at 1 and not go on to
  // 3.
  ui->ClickRow(List(), 0);
  ui->Click(p, IDC_DELETE);
  Fill("172.16.0.0", "255.255.0.0", "0712");
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(mfc::Cell(List(), 0, CRoutingIPMapDlg::COL_ID), "1");
  EXPECT_EQ(mfc::Cell(List(), 1, CRoutingIPMapDlg::COL_ID), "2");

  // Replace: the same id with the new number, in its place.
  ui->ClickRow(List(), 1);
  ui->ReplaceText(p, IDC_IPMAP_NUMBER, "0799");
  ui->Click(p, IDC_REPLACE);
  // Subaddress 12 was typed for the first route only. It stayed in the field through the Add of
  // route 2 and so became part of that route too.
  EXPECT_EQ(router.routes[2][3], "0799|12");
  ASSERT_EQ(routes.size(), 2u);
  // The model keeps the order of adding while the list sorts: after route 1 was deleted and added
  // again, the model holds 2, 1 and the list shows 1, 2. Route 2 is therefore routes[0] but row 1.
  EXPECT_EQ(routes[0].Field[3], "0799|12");
  EXPECT_EQ(routes[0].Field[1], "192.168.1.0");
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(StoredRoutes().size(), 2u);
}

TEST_F(IPMapTest, TheNextIdIsTheSmallestFreeOne) {
  // Ids 1, 2 and 4 are taken, so a count of the routes plus one would give 4 and collide; the gap
  // gives 3.
  Give({Route({"1", "10.0.1.0", "255.255.255.0", "1"}), Route({"2", "10.0.2.0", "255.255.255.0", "2"}),
        Route({"4", "10.0.4.0", "255.255.255.0", "4"})});
  p = Open(page);
  Fill("10.0.3.0", "255.255.255.0", "3");
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(model->Controllers[0].Routes.back().Field[0], "3");
}

TEST_F(IPMapTest, ACollidingNetworkIsRefusedAndNothingIsSent) {
  Give({Route({"1", "10.1.7.7", "255.255.0.0", "4711", "1", "0"}), Route({"2", "10.2.0.0", "255.255.0.0", "0815", "1"})});
  p = Open(page);
  std::size_t sent = device.requests.size();
  Fill("10.1.2.3", "255.255.0.0", "0711");
  mfc::ExpectMessageBox(IDOK, "already exist in the list");
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(model->Controllers[0].Routes.size(), 2u);
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_ADD), 0u);
  // Replace of that very row is no collision; one that meets another row is.
  ui->ClickRow(List(), 0);
  ui->ReplaceText(p, IDC_IPMAP_NUMBER, "4799");
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(model->Controllers[0].Routes[0].Field[3], "4799");
  ui->ClickRow(List(), 0);
  ui->SetAddress(Item(p, IDC_IPMAP_ADDRESS), "10.2.3.4");
  mfc::ExpectMessageBox(IDOK, "already exist in the list");
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(model->Controllers[0].Routes[0].Field[1], "10.1.7.7");
  // Only the change of the number was sent; the replace that collided never reached the router.
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_REPLACE), 1u);
  EXPECT_GT(device.requests.size(), sent);
}

TEST_F(IPMapTest, BadInputIsRefusedBeforeItReachesTheRouter) {
  p = Open(page);
  // A multicast network is cleared as it is typed; a part above 255 is the control's 255.
  ui->SetAddress(Item(p, IDC_IPMAP_ADDRESS), "230.1.2.3");
  // Text that begins with the dot has an empty first part, which is the one that made the address
  // multicast (224 to 239).
  EXPECT_EQ(mfc::Address(Item(p, IDC_IPMAP_ADDRESS)).substr(0, 1), ".");
  ui->SetAddress(Item(p, IDC_IPMAP_ADDRESS), "300.1.2.3");
  EXPECT_EQ(mfc::Address(Item(p, IDC_IPMAP_ADDRESS)), "255.1.2.3");
  // A "|" in a number would become a subaddress, a quote would end the stored field.
  for (const char* number : {"0711|9", "07\"11"}) {
    Fill("10.1.0.0", "255.255.0.0", number);
    mfc::ExpectMessageBox(IDOK, "may not contain");
    ui->Click(p, IDC_ADD);
  }
  // Model, router and registry are checked one by one, since an Add that failed halfway could
  // leave the route in just one of them.
  EXPECT_TRUE(model->Controllers[0].Routes.empty());
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_ADD), 0u);
  EXPECT_TRUE(StoredRoutes().empty());
}

TEST_F(IPMapTest, ARefusedReplaceKeepsTheRowAndTheRoute) {
  Give({Route({"1", "10.1.0.0", "255.255.0.0", "4711", "1", "0"})});
  p = Open(page);
  ui->ClickRow(List(), 0);
  ui->ReplaceText(p, IDC_IPMAP_NUMBER, "4799");
  // From here on the device fails each Replace request, while the other requests work as before.
  device.answers[zelv::CFG_FCTN_ROUTING_REPLACE] = STATUS_UNSUCCESSFUL;
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(mfc::Cell(List(), 0, CRoutingIPMapDlg::COL_NUMBER), "4711");
  // The refused number is cleared from the field, so what is left to see is the 4711 of the row,
  // which still applies.
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_NUMBER)), "");
  // Switching the controller away and back keeps the route in the model.
  ui->Select(p, IDC_CONTROLLER, "Fennowagon 0004");
  ui->Select(p, IDC_CONTROLLER, "Fennowagon 0003");
  ASSERT_EQ(model->Controllers[0].Routes.size(), 1u);
  EXPECT_EQ(model->Controllers[0].Routes[0].Field[3], "4711");
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(IPMapTest, DeleteAsksTheRouterAndLeavesAConnectedRoute) {
  Give({Route({"1", "10.1.0.0", "255.255.0.0", "4711", "1", "0"}), Route({"2", "10.2.0.0", "255.255.0.0", "4712"})});
  router.lines[1].connected = true;
  p = Open(page);
  ui->ClickRow(List(), 0);
  EXPECT_EQ(Status(), "Connection established");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_CONNECT)), "Disconnect");
  ui->Click(p, IDC_DELETE);
  // The page itself holds back the delete of a connected route: no request goes out, so the router
  // is not even asked.
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_DELETE), 0u);
  EXPECT_EQ(Rows().size(), 2u);
  ui->ClickRow(List(), 1);
  ui->Click(p, IDC_DELETE);
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_DELETE), 1u);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(model->Controllers[0].Routes.size(), 1u);
  EXPECT_FALSE(router.routes.count(2));
  EXPECT_EQ(StoredRoutes().size(), 1u);
  // A route the router does not know stays.
  router.routes.clear();
  router.lines.clear();
  ui->ClickRow(List(), 0);
  ui->Click(p, IDC_DELETE);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(model->Controllers[0].Routes.size(), 1u);
}

TEST_F(IPMapTest, ConnectDialsAndThePollFollowsTheSelectedLine) {
  // The ninth field limits the route to 50 units, which the refused dial further down needs.
  Give({Route({"1", "10.1.0.0", "255.255.0.0", "4711", "1", "0", "", "", "50"})});
  app->Trace = 1;
  p = Open(page);
  // Without a selected route nothing is polled.
  ui->ClickAt(List(), POINT{10, 100});
  world.RunFor(3 * emu::kSecond);
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_STATE), 0u);

  ui->ClickRow(List(), 0);
  ui->Click(p, IDC_IPMAP_CONNECT);
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_DIAL), 1u);
  EXPECT_TRUE(router.lines[1].connected);
  EXPECT_EQ(Status(), "Connection established");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_CONNECT)), "Disconnect");
  std::size_t polled = Requests(zelv::CFG_FCTN_ROUTING_STATE);
  world.RunFor(3 * emu::kSecond);
  // The timer period is 1000 ms, so three seconds must bring exactly three requests. A second
  // timer started by the dial would show here as six.
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_STATE), polled + 3);
  // The router drops the line: the next tick shows it.
  router.lines[1].connected = false;
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Status(), "Connection released");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_CONNECT)), "Connect");

  // Refused dials keep their text until the route is up again.
  router.lines[1].counters[0] = 50;
  ui->Click(p, IDC_IPMAP_CONNECT);
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Status(), "The dial-up failed due to exceeded accounting");
  // 0x9900 is the page's kAccountingExceeded and not a CAPI value, which is why the log line
  // begins with "Info" here and with "Capi status code" for the busy station below.
  EXPECT_EQ(app->LogText, "Info -> 0x9900 The dial-up failed due to exceeded accounting");
  // Two more polls find the line down, but they must not replace the reason with "Connection
  // released".
  world.RunFor(2 * emu::kSecond);
  EXPECT_EQ(Status(), "The dial-up failed due to exceeded accounting");
  // The units go back below the limit first, otherwise the dial would be refused for accounting
  // again and the busy code would not show.
  router.lines[1].counters[0] = 0;
  router.dialInfo = 0x3491;
  ui->Click(p, IDC_IPMAP_CONNECT);
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Status(), "Remote station is busy");
  EXPECT_EQ(app->LogText, "Capi status code -> 0x3491 Remote station is busy");
  router.lines[1].connected = true;
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Status(), "Connection established");

  // Hidden, the page polls nothing.
  Hide(page);
  polled = Requests(zelv::CFG_FCTN_ROUTING_STATE);
  world.RunFor(3 * emu::kSecond);
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ROUTING_STATE), polled);
}

TEST_F(IPMapTest, LimitsAndFilterSendTheSelectedRouteAgain) {
  Give({Route({"1", "10.1.0.0", "255.255.0.0", "4711", "1", "0", "", "", "100", "5", "3600", "1250", "p", "SRV1"},
              "Office")});
  // The price of one unit in hundredths, so 25 stands for 0.25.
  model->ChargeUnitPrice = 25;
  p = Open(page);
  ui->ClickRow(List(), 0);
  // The first counter is the units and the fourth the charges, also counted in units: 250 at 0.25
  // each give the 62.50 expected below.
  router.lines[1].counters = {12, 345, 3, 250};
  HWND acc = Press(IDC_IPMAP_EXTENDED, IDD_ACCOUNTING);
  ASSERT_TRUE(acc);
  // The dialog shows the router's counters of the route and resets them there.
  EXPECT_EQ(mfc::Text(Item(acc, IDC_ACCT_UNITS)), "12");
  EXPECT_EQ(mfc::Text(Item(acc, IDC_ACCT_CHARGES)), "62.50");
  ui->Click(acc, IDC_ACCT_RESET);
  EXPECT_EQ(router.lines[1].counters[0], 0u);
  EXPECT_EQ(mfc::Text(Item(acc, IDC_ACCT_MAX_CHARGES)), "12.50");
  EXPECT_EQ(mfc::Text(Item(acc, IDC_ACCT_COMMENT)), "Office");
  ui->ReplaceText(acc, IDC_ACCT_MAX_CONNECTIONS, "9");
  ui->ReplaceText(acc, IDC_ACCT_COMMENT, "Branch");
  ui->Click(acc, IDOK);
  ui->Settle();
  // Refers to the route inside the model, so the checks below see each later change. This holds
  // because Replace keeps the route at its place in the vector.
  const RoutingEntry& r = model->Controllers[0].Routes[0];
  EXPECT_EQ(r.Field[9], "9");
  // The limit stored as 1250 was shown as 12.50, but OK works it out again from the 100 units and
  // the price: 100 times 25 is 2500.
  EXPECT_EQ(r.Field[11], "2500") << "100 units at 0.25";
  EXPECT_EQ(r.Comment, "Branch");
  EXPECT_EQ(router.routes[1][9], "9");
  EXPECT_EQ(mfc::Cell(List(), 0, CRoutingIPMapDlg::COL_MAX_CONNECTIONS), "9");
  EXPECT_EQ(mfc::Cell(List(), 0, CRoutingIPMapDlg::COL_COMMENT), "Branch");

  HWND nb = Press(IDC_IPMAP_NETBIOS, IDD_NETBIOS_FILTER);
  ASSERT_TRUE(nb);
  // The stored flag "p" belongs to the first check box. The fifth one, ticked next, adds the "n"
  // of "pn".
  EXPECT_TRUE(mfc::Checked(Item(nb, IDC_NB_FIRST_FLAG)));
  ui->Click(nb, IDC_NB_FIRST_FLAG + 4);
  ui->Click(nb, IDC_NB_ADD);
  ui->ReplaceText(nb, IDC_NB_NAME, "PRINTSRV");
  ui->Click(nb, IDC_NB_ADD);
  ui->Click(nb, IDC_NB_DELETE);
  ui->Click(nb, IDOK);
  ui->Settle();
  EXPECT_EQ(r.Field[12], "pn");
  EXPECT_EQ(r.Field[13], "PRINTSRV|SRV1");
  EXPECT_EQ(router.routes[1][13], "PRINTSRV|SRV1");
  EXPECT_EQ(mfc::Cell(List(), 0, CRoutingIPMapDlg::COL_NAMES), "PRINTSRV|SRV1");
  // The filter dialog does not show the comment, but the whole route is sent again, so the comment
  // has to be carried over from the row.
  EXPECT_EQ(r.Comment, "Branch");

  // Refused by the router: the page keeps the filter the route has.
  device.answers[zelv::CFG_FCTN_ROUTING_REPLACE] = STATUS_UNSUCCESSFUL;
  nb = Press(IDC_IPMAP_NETBIOS, IDD_NETBIOS_FILTER);
  ui->Click(nb, IDC_NB_FIRST_FLAG + 1);
  ui->Click(nb, IDOK);
  ui->Settle();
  EXPECT_EQ(r.Field[12], "pn");
  // Opened again to see the page's own copy of the filter: the flag of the refused change must be
  // unticked, or the next accepted change would send it along.
  nb = Press(IDC_IPMAP_NETBIOS, IDD_NETBIOS_FILTER);
  EXPECT_FALSE(mfc::Checked(Item(nb, IDC_NB_FIRST_FLAG + 1)));
  ui->Click(nb, IDCANCEL);
  ui->Settle();

  // A quote in the comment would end the stored comment early.
  device.answers.clear();
  acc = Press(IDC_IPMAP_EXTENDED, IDD_ACCOUNTING);
  ui->ReplaceText(acc, IDC_ACCT_COMMENT, "Branch \"B\"");
  mfc::ExpectMessageBox(IDOK, "may not contain");
  ui->Click(acc, IDOK);
  ui->Settle();
  EXPECT_EQ(r.Comment, "Branch");
  EXPECT_EQ(mfc::Cell(List(), 0, CRoutingIPMapDlg::COL_COMMENT), "Branch");
}

TEST_F(IPMapTest, ALanguageChangeKeepsTheCallbackMarkOfTheRoutes) {
  Give({Route({"1", "10.1.0.0", "255.255.0.0", "4711", "1", "0", "0815", "C"})});
  p = Open(page);
  app->Language = 0;
  ui->Run([&] { page.SetLanguageTexts(); });
  // The literal is split because "c" is a hexadecimal digit and would otherwise be read as part of
  // the \xFC escape.
  EXPECT_EQ(mfc::Cell(List(), 0, CRoutingIPMapDlg::COL_MODE), "R\xFC" "ckruf");
  EXPECT_EQ(mfc::Text(Item(p, IDC_IPMAP_CONNECT)), "Verbinden");
  ui->ClickRow(List(), 0);
  HWND nb = Press(IDC_IPMAP_NETBIOS, IDD_NETBIOS_FILTER);
  // Any accepted change sends the whole row again, and the row now says the German word. It has to
  // be turned back into "C", or the route would lose its callback.
  ui->Click(nb, IDC_NB_FIRST_FLAG);
  ui->Click(nb, IDOK);
  ui->Settle();
  EXPECT_EQ(model->Controllers[0].Routes[0].Field[12], "p");
  EXPECT_EQ(model->Controllers[0].Routes[0].Field[7], "C");
}

TEST_F(IPMapTest, CapiValuesHaveTheirTexts) {
  int withText = 0;
  // The counter is wider than a WORD on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (unsigned v = 0; v <= 0xFFFF; ++v) withText += !CapiStatusText(1, static_cast<WORD>(v)).empty();
  EXPECT_EQ(withText, 180);
  EXPECT_EQ(CapiStatusText(1, 0x2003), "No PLCI available");
  EXPECT_EQ(CapiStatusText(1, 0x3490), "Connection to remote station released");
  // Some values have no wording of their own and get a general text with the value in hexadecimal.
  // The first argument is the language: 0 German, 1 English, 2 French.
  EXPECT_EQ(CapiStatusText(0, 0x34A0), "Verbindung getrennt (Grund: 0x34A0)");
  EXPECT_EQ(CapiStatusText(2, 0x34F5), "Connexion interrompue (Raison : 0x34F5)");
  EXPECT_EQ(CapiStatusText(1, 0x1234), "");
}

// In the window the page is made under "Remote sites", keeps the Escape
// key and leaves nothing for Apply or Cancel to ask about.
TEST_F(ConfigPageTest, TheRemoteSitesPageOfTheWindow) {
  model->zelvNet = true;
  C(0).Routes = {Route({"1", "10.1.0.0", "255.255.0.0", "4711", "1", "0"})};
  Open();
  HWND page = Show("Network Settings/Remote sites", PAGE_ROUTING_IPMAP);
  ASSERT_TRUE(page);
  EXPECT_EQ(mfc::Text(mfc::Control(page, IDC_IPMAP_ADDRESS_LABEL)), "IP Address");
  // One progress dialog at a time: while another runs, Connect starts none.
  ui->ClickRow(mfc::Control(page, IDC_PAGE_LIST), 0);
  CProgressDlg other(*model, 1);
  // The window's pointer alone marks a progress dialog as running, so this object need not be
  // shown. The pointer is reset below before Connect is tried again.
  window->m_pProgressDlg = &other;
  ui->Click(page, IDC_IPMAP_CONNECT);
  EXPECT_FALSE(mfc::FindDialogByTemplate(IDD_PROGRESS));
  window->m_pProgressDlg = nullptr;
  ui->Click(page, IDC_IPMAP_CONNECT);
  EXPECT_TRUE(mfc::FindDialogByTemplate(IDD_PROGRESS));
  EXPECT_TRUE(window->m_pProgressDlg);
  world.RunFor(emu::kSecond);
  EXPECT_FALSE(mfc::FindDialogByTemplate(IDD_PROGRESS));
  EXPECT_FALSE(window->m_pProgressDlg);
  ui->Type(page, IDC_IPMAP_NUMBER, "4711");
  // A plain dialog takes Escape as Cancel and closes, which would leave the window with an empty
  // page.
  ui->Key(VK_ESCAPE);
  EXPECT_TRUE(mfc::Visible(page)) << "the page closed itself";
  Show("Network Settings/Incoming calls", PAGE_ROUTING_IN);
  EXPECT_FALSE(mfc::Visible(page));
  // The number typed above was never added, so it does not count as a change.
  EXPECT_FALSE(ApplyEnabled());
  Close(IDCANCEL);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(mfc::MessageBoxes().empty());
}

}  // namespace
