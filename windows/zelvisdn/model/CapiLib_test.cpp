/*
 * The tests run CControllerUtil against a fake capi2032.dll that is installed on the emulated
 * machine of the test base. A case describes its controllers and faults in FakeCapiOptions, lets
 * InitControllerUtil load the library and build the list, and then compares entries, counts,
 * return code or exception. The fake has to be in place before the load, because the library is
 * found and bound at that moment.
 */
#include "windows/zelvisdn/model/CapiLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Loader.h"
#include "windows/zelvisdn/model/Exceptions.h"
#include "windows/zelvisdn/model/testing/FakeCapiLibrary.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"

namespace {

using zelvisdn::testing::FakeCapiOptions;
using zelvisdn::testing::FakeController;

class ControllerList : public zelvisdn::testing::ModelTest {
 protected:
  // Installs the fake first and then loads through the shared capi object. A test may call this
  // repeatedly: the later call has to replace the list, the counts and the flag of the earlier
  // one.
  DWORD Init(FakeCapiOptions options, bool load = true) {
    zelvisdn::testing::InstallFakeCapiLibrary(machine, std::move(options));
    return capi.InitControllerUtil(load);
  }
  // The id is family x 65536 + type, so 0x00070002 is family 7, type 2. Equal netcard numbers mark
  // two controllers as ports of one adapter, and 0 channels keeps a controller off the list.
  static FakeController Card(DWORD id, WORD netcard, WORD channels = 2) {
    FakeController c;
    c.adapterId = id;
    c.netcardNumber = netcard;
    c.bChannels = channels;
    return c;
  }
  // controller/adapter index/port kind/name of every entry.
  std::vector<std::string> Listed() const {
    std::vector<std::string> out;
    // The channel count stands between port kind and name, as in "1/1/3/2/Vintorra USB U2A  ( 1
    // )". The port kind is cast to int so that kPortForeign prints as -2 and not as a large
    // unsigned number.
    for (const auto& e : capi.Entries())
      out.push_back(std::to_string(e.Controller) + "/" + std::to_string(e.AdapterIndex) + "/" +
                    std::to_string(static_cast<int>(e.PortKind)) + "/" + std::to_string(e.Channels) + "/" + e.Name);
    return out;
  }
  CControllerUtil capi;
};

TEST_F(ControllerList, AdaptersArePairedNumberedAndNamed) {
  struct Case {
    const char* what;
    std::vector<FakeController> controllers;
    std::vector<std::string> listed;
  };
  // In the first case both USB U2 ports have netcard 1, so they get port kinds 3 and 4 and share
  // adapter index 1, and the next adapter gets 2. The number in the names is the controller's, not
  // the adapter's. The unknown id 0x00123456 yields an empty name but still uses up adapter index
  // 3.
  const Case cases[] = {
      {"a two-port USB adapter, then a single-port one",
       {Card(0x00070002, 1), Card(0x00070002, 1), Card(0x00070001, 2)},
       {"1/1/3/2/Vintorra USB U2A  ( 1 )", "2/1/4/2/Vintorra USB U2B  ( 2 )", "3/2/0/2/Vintorra USB U1  ( 3 )"}},
      {"a controller without B channels is left out, the others keep their numbers",
       {Card(0x00070001, 1), Card(0x00070001, 2, 0), Card(0x00070001, 3)},
       {"1/1/0/2/Vintorra USB U1  ( 1 )", "3/2/0/2/Vintorra USB U1  ( 3 )"}},
      {"a first port whose next controller is another adapter's",
       {Card(0x00040014, 1), Card(0x00070001, 2)},
       {"1/1/3/2/Orvalith V3DA  ( 1 )", "2/2/0/2/Vintorra USB U1  ( 2 )"}},
      {"single-port adapters of every kind count as adapters of their own",
       {Card(0x00080001, 1), Card(0x00080002, 2), Card(0x00123456, 3), Card(0x00070001, 4)},
       {"1/1/0/2/Brindel SL  ( 1 )", "2/2/0/2/Orvalith SLX  ( 2 )", "3/3/0/2/", "4/4/0/2/Vintorra USB U1  ( 4 )"}},
      {"primary rate and the router",
       {Card(0x00060301, 1, 30), Card(0x00050001, 2)},
       {"1/1/10/30/Brisotta PRI30  ( 1 )", "2/2/0/2/Fennowagon   ( 2 )"}},
  };
  for (const auto& c : cases) {
    FakeCapiOptions o;
    o.controllers = c.controllers;
    // ASSERT_EQ leaves the whole test on a failed load, since the comparisons after it would only
    // repeat the fault.
    ASSERT_EQ(Init(o), 0u) << c.what;
    EXPECT_EQ(Listed(), c.listed) << c.what;
    // The count is that of the listed entries: the second case offers three controllers and
    // expects 2, although the last entry keeps controller number 3.
    EXPECT_EQ(capi.ControllerCount(), c.listed.size()) << c.what;
    EXPECT_EQ(capi.ManufacturerFlag(), CAPI_ZELVANOUR_LOCAL) << c.what;
  }
}

TEST_F(ControllerList, BChannelsAreCountedOverTheControllersOnly) {
  FakeCapiOptions o;
  o.controllers = {Card(0x00070001, 1), Card(0x00060301, 2, 30)};
  ASSERT_EQ(Init(o), 0u);
  // 2 channels of the first card and 30 of the second make 32; reading the global profile must add
  // nothing.
  EXPECT_EQ(capi.BChannelCount(), 32u);
  EXPECT_EQ(capi.GetCapiVersionText(), "2.0.1.367");
  EXPECT_EQ(capi.GetNetcardNumber(2), 2u);
  EXPECT_EQ(capi.GetAdapterID(1), 0x00070001u);
  // Lookup goes by controller number, which starts at 1: with two controllers, 3 is past the end
  // and 0 is no controller.
  EXPECT_EQ(capi.GetControllerEntry(3), nullptr);
  EXPECT_EQ(capi.GetControllerEntry(0), nullptr);
}

TEST_F(ControllerList, AnotherMakersCapiAndTheSharingClient) {
  FakeCapiOptions foreign;
  foreign.manufacturer = "Other Maker GmbH";
  // Both cards share a netcard number, yet under another maker's CAPI they are not paired: they
  // become adapters 1 and 2 with generic names, and their ids read as 0.
  foreign.controllers = {Card(0x00070001, 1), Card(0x00070001, 1)};
  ASSERT_EQ(Init(foreign), 0u);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"1/1/-2/2/ISDN-Adapter-1", "2/2/-2/2/ISDN-Adapter-2"}));
  EXPECT_TRUE(capi.IsForeignCapi());
  EXPECT_EQ(capi.GetAdapterID(1), 0u);

  FakeCapiOptions remote;
  remote.manufacturer = "ZELVANOUR AG";
  remote.globalWord60 = 0x9;
  remote.controllers = {Card(0x00070001, 1)};
  ASSERT_EQ(Init(remote), 0u);
  EXPECT_EQ(capi.ManufacturerFlag(), CAPI_ZELVANOUR_REMOTE);
  // IsNativeCapi means only "not foreign", so it holds for the sharing client as well as for the
  // local library.
  EXPECT_TRUE(capi.IsNativeCapi());
}

TEST_F(ControllerList, FailuresOfTheLibrary) {
  FakeCapiOptions one;
  one.controllers = {Card(0x00070001, 1)};
  // Turns an exception into "number text" for one comparison. An Init that returns normally gives
  // "nothing", whatever its return code.
  auto thrown = [&](FakeCapiOptions o) {
    try {
      Init(std::move(o));
    } catch (const CapiException& e) {
      return std::to_string(e.GetNumber()) + " " + e.GetText();
    }
    return std::string("nothing");
  };
  FakeCapiOptions noProfile = one;
  noProfile.missingExports = {"CAPI_GET_PROFILE"};
  EXPECT_EQ(thrown(noProfile), "5 GetProcAddress-Error: CAPI_GET_PROFILE");
  FakeCapiOptions noWait = one;
  noWait.missingExports = {"CAPI_WAIT_FOR_SIGNAL"};
  EXPECT_EQ(thrown(noWait), "6 GetProcAddress-Error: CAPI_WAIT_FOR_SIGNAL");
  FakeCapiOptions badProfile = one;
  // The CAPI error itself becomes the exception number: 0x2002 is 8194 in decimal.
  badProfile.profileError = 0x2002;
  EXPECT_EQ(thrown(badProfile), "8194 GET_PROFILE for Controller");

  // From here on the failures come back as return codes and are not thrown.
  FakeCapiOptions notRunning = one;
  notRunning.installed = 0x1009;
  EXPECT_EQ(Init(notRunning), 0x1009u);
  FakeCapiOptions noGlobal = one;
  noGlobal.globalProfileFails = true;
  EXPECT_EQ(Init(noGlobal), 85u);
  EXPECT_EQ(Init(FakeCapiOptions{}), 0x1000u);  // no controller
  EXPECT_EQ(Init(one, false), 0x1000u);          // the CAPI library is not to be loaded
  // Earlier calls in this test loaded the library through the same object; after a call with load
  // false none may remain.
  EXPECT_FALSE(emu::win32::IsModuleLoaded("capi2032.dll"));
}

TEST_F(ControllerList, AMissingLibraryIsRaised) {
  try {
    // No fake is installed here, so the load must throw. Without ADD_FAILURE a normal return would
    // pass unnoticed.
    capi.InitControllerUtil(true);
    ADD_FAILURE() << "no exception";
  } catch (const CapiException& e) {
    EXPECT_EQ(e.GetNumber(), 1u);
    EXPECT_EQ(e.GetText(), "CAPI2032.DLL not loaded");
  }
}

TEST_F(ControllerList, CapabilityTestsReadTheProfile) {
  FakeController c = Card(0x00070001, 1);
  c.b1 = 0x1 | 0x4 | 0x80;
  c.b2 = 0x1 | 0x2 | 0x80;
  c.b3 = 0x1 | 0x80;
  c.features = 0x1 | 0x8;
  FakeCapiOptions o;
  o.controllers = {c};
  ASSERT_EQ(Init(o), 0u);
  EXPECT_TRUE(capi.SupportsX75(1));
  EXPECT_TRUE(capi.SupportsFaxModem(1));
  EXPECT_TRUE(capi.SupportsV110(1));
  EXPECT_FALSE(capi.SupportsV120(1));
  EXPECT_FALSE(capi.SupportsX25(1));
  EXPECT_TRUE(capi.SupportsTOnline(1));
  EXPECT_TRUE(capi.SupportsChannelBundling(1));
  EXPECT_TRUE(capi.SupportsXVin(1));
  EXPECT_FALSE(capi.SupportsAutoDetection(1));
  EXPECT_TRUE(capi.SupportsX75Bundling(1));
  // Controller 2 is not listed, so its capability is false rather than an error.
  EXPECT_FALSE(capi.SupportsX75(2));
  EXPECT_FALSE(capi.HasRouterController());
}

TEST_F(ControllerList, TheLibraryGoesWithTheObject) {
  FakeCapiOptions o;
  o.controllers = {Card(0x00070001, 1)};
  o.manufacturer = std::string(80, 'Z');  // longer than the library's 64 bytes
  {
    // The inner scope ends the object's life before the test does, so that the unloading by its
    // destructor can be checked afterwards.
    CControllerUtil local;
    zelvisdn::testing::InstallFakeCapiLibrary(machine, o);
    ASSERT_EQ(local.InitControllerUtil(true), 0u);
    // Of the 80 characters 63 remain, because the 64th byte of the buffer holds the terminator.
    EXPECT_EQ(local.GetCapiManufacturer().size(), 63u);
    EXPECT_TRUE(emu::win32::IsModuleLoaded("capi2032.dll"));
  }
  EXPECT_FALSE(emu::win32::IsModuleLoaded("capi2032.dll"));
  CControllerUtil never;  // nothing loaded: nothing to free
}

}  // namespace
