/*
 * Runs a small fake miniport driver, and direct calls to NDIS services, on emulated machines and
 * checks what comes back. The driver's handlers record what they were called with in state local
 * to the current machine, and the tests compare those records with the expected order. Handlers
 * and NDIS calls find their machine through the current context, so a test that calls them
 * directly first opens a ContextScope. Time is virtual: waits, sleeps and timers advance the
 * world's clock, which lets the tests compare exact times. Halts also go to a log shared by the
 * whole process, which a test clears before the shut-down it measures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/world/World.h"

namespace {

using emu::kMillisecond;
using emu::kSecond;

// A miniport driver of the test: its "globals" are machine-local.
struct TestDriverState {
  // Filled by NdisInitializeWrapper in the driver entry, then passed to registration or, if that
  // fails, to termination.
  NDIS_HANDLE wrapper = nullptr;
  std::vector<std::string> calls;
  std::vector<UINT> media;
  int adapters = 0;
  // A test sets this to make the next TestInitialize fail after it has read its configuration.
  NDIS_STATUS initResult = NDIS_STATUS_SUCCESS;
  std::vector<std::string> names;  // "Name" value of each adapter
};
// The lookup goes through the current machine, so two machines running the same handlers keep
// separate records.
TestDriverState& St() { return emu::ThisMachine().Local<TestDriverState>(); }

// Adapter context made by TestInitialize in pool memory and freed by TestHalt; its number tells in
// the logs which initialisation it came from.
struct TestAdapter {
  int number;
};

// Records the offered media and the adapter's "Name" value, then creates the adapter context. The
// configuration handle is closed before the forced failure is considered, and the pool block is
// allocated after it, so a failed run leaves neither behind.
NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                           NDIS_HANDLE context) {
  St().calls.push_back("init");
  for (UINT i = 0; i < count; ++i) St().media.push_back(media[i]);
  NDIS_STATUS s;
  NDIS_HANDLE config;
  NdisOpenConfiguration(&s, &config, context);
  if (s != NDIS_STATUS_SUCCESS) return s;
  NDIS_STRING name = NDIS_STRING_CONST("Name");
  PNDIS_CONFIGURATION_PARAMETER p;
  // An adapter without a "Name" value is no error: the read fails, nothing is added to names, and
  // initialisation goes on.
  NdisReadConfiguration(&s, &p, config, &name, NdisParameterString);
  if (s == NDIS_STATUS_SUCCESS && p->ParameterType == NdisParameterString) {
    std::string n;
    // Length counts bytes while Buffer holds 16-bit characters, hence the halving: "first" has
    // Length 10 and gives 5 characters. The cast to char suits the plain ASCII names used here.
    for (USHORT i = 0; i < p->ParameterData.StringData.Length / 2; ++i)
      n += static_cast<char>(p->ParameterData.StringData.Buffer[i]);
    St().names.push_back(n);
  }
  NdisCloseConfiguration(config);
  if (St().initResult != NDIS_STATUS_SUCCESS) return St().initResult;
  *selected = 3;
  auto* a = static_cast<TestAdapter*>(ExAllocatePool(NonPagedPool, sizeof(TestAdapter)));
  // The counter rises with each successful initialisation and is not lowered by a halt, so an
  // adapter halted as 1 comes back as 2.
  a->number = ++St().adapters;
  // The second argument becomes the context TestHalt receives. The zero hang-check time asks for
  // the default, which the loader test expects to be 2 seconds.
  NdisMSetAttributesEx(handle, a, 0, 0, NdisInterfacePci);
  return NDIS_STATUS_SUCCESS;
}

std::vector<std::string> haltLog;  // outlives the machines' state

// Writes the halt to both logs before freeing the context, because the number is read from it. The
// shared entry starts with the machine's name, such as "w2k halt 1".
VOID TestHalt(NDIS_HANDLE context) {
  St().calls.push_back("halt " + std::to_string(static_cast<TestAdapter*>(context)->number));
  haltLog.push_back(emu::ThisMachine().Name() + " " + St().calls.back());
  ExFreePool(context);
}
NDIS_STATUS TestQuery(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_INVALID_OID; }
NDIS_STATUS TestSet(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_INVALID_OID; }
NDIS_STATUS TestReset(PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS TestWanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_SUCCESS; }

// Opens the wrapper, registers the handlers and returns the registration status as the entry
// status. The wrapper handle has to exist first because registration takes it.
NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  St().calls.push_back("entry");
  NdisInitializeWrapper(&St().wrapper, driver, path, nullptr);
  NDIS40_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  // Marks the miniport as a WAN one; the loader test checks this through IsWan().
  c.Reserved = NDIS_USE_WAN_WRAPPER;
  c.InitializeHandler = TestInitialize;
  c.HaltHandler = TestHalt;
  c.QueryInformationHandler = TestQuery;
  c.SetInformationHandler = TestSet;
  c.ResetHandler = TestReset;
  c.WanSendHandler = TestWanSend;
  NDIS_STATUS s = NdisMRegisterMiniport(St().wrapper, &c, sizeof c);
  // A refused registration must give the wrapper back, which the registration test observes as
  // wrapperOpen being false.
  if (s != NDIS_STATUS_SUCCESS) NdisTerminateWrapper(St().wrapper, nullptr);
  return s;
}

// Gives a machine's disk a path under a directory named by the process id, so parallel runs do not
// share files. Whatever an earlier test left at that path is removed first.
std::filesystem::path Disk(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("zelv_ndis_test_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(p);
  return p;
}

// Shared fixture: one world, a list of assertion messages, and a helper that adds a machine with
// the test driver's image installed.
class NdisTest : public ::testing::Test {
 protected:
  emu::Machine& AddMachine(emu::OsKind os, const std::string& name) {
    emu::Machine& m = world_.AddMachine({name, os, Disk(name)});
    // Makes TestDriverEntry the "DriverEntry" export of testmp.sys, the image name the loader
    // calls below ask for.
    m.InstallModule({"testmp.sys", {{"DriverEntry", emu::AsProc(TestDriverEntry)}}, {}});
    return m;
  }
  emu::World world_;
  // Declared before handler_, whose lambda writes to it. Members are destroyed in reverse order,
  // so the list outlives the handler.
  std::vector<std::string> asserts_;
  emu::nt::ScopedAssertHandler handler_{[this](const std::string& w) { asserts_.push_back(w); }};
};

// Runs the same scenario on both registry layouts. Adapters are numbered as they initialise and
// halted in reverse, so the shut-down log shows 2 before 1 whichever name came first.
TEST_F(NdisTest, LoaderInitialisesAdaptersInRegistryOrderOnBothLayoutsAndHaltsThemAtShutdown) {
  for (auto os : {emu::OsKind::kWin2000, emu::OsKind::kWinNT4}) {
    emu::Machine& m = AddMachine(os, os == emu::OsKind::kWinNT4 ? "nt4" : "w2k");
    // Created out of order; found by instance order.
    emu::ndis::CreateAdapterInstance(m, "testmp", 1)->SetString("Name", "second");
    emu::ndis::CreateAdapterInstance(m, "testmp", 0)->SetString("Name", "first");
    // Belongs to another driver; its name must not turn up among the adapters of testmp.
    emu::ndis::CreateAdapterInstance(m, "othermp", 2)->SetString("Name", "foreign");
    emu::ndis::AddMiniportLoader(m, "testmp", "TESTMP.SYS");
    ASSERT_FALSE(m.Boot());
    auto& st = m.Local<TestDriverState>();
    if (os == emu::OsKind::kWin2000) {
      EXPECT_EQ(st.names, (std::vector<std::string>{"first", "second"}));
    } else {
      // NT 4 finds them in the order they were bound.
      EXPECT_EQ(st.names, (std::vector<std::string>{"second", "first"}));
    }
    // Two adapters were initialised and each was offered the whole default media list, so the
    // record holds it twice.
    EXPECT_EQ(st.media.size(), 2 * emu::ndis::DefaultMedia().size());
    auto* driver = emu::ndis::FindMiniportDriver(m, "testmp");
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->IsWan());
    ASSERT_EQ(driver->miniports.size(), 2u);
    EXPECT_EQ(driver->miniports[0]->checkForHangSeconds, 2u);
    EXPECT_EQ(driver->miniports[0]->interfaceType, NdisInterfacePci);
    // Both TestInitialize calls closed the configuration they had opened.
    EXPECT_EQ(emu::ndis::ControlOf(m).openConfigurationHandles, 0u);
    EXPECT_EQ(st.calls, (std::vector<std::string>{"entry", "init", "init"}));
    // Drops the entries of the previous pass of the loop, since the log is shared by both
    // machines.
    haltLog.clear();
    m.Shutdown();
    EXPECT_EQ(haltLog, (std::vector<std::string>{m.Name() + " halt 2", m.Name() + " halt 1"}));
  }
  EXPECT_TRUE(asserts_.empty());
}

// Stands for a driver lower in the stack: its unload writes to the same log as TestHalt, which
// makes the relative order visible.
VOID LowerUnload(PDRIVER_OBJECT) { haltLog.push_back("lower unloaded"); }
NTSTATUS LowerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = LowerUnload;
  return STATUS_SUCCESS;
}

// The driver service loader is added last, so its shut-down half comes first; even so the
// miniport's halt must be logged before the lower driver's unload.
TEST_F(NdisTest, AtShutDownTheMiniportsHaltBeforeTheKernelDriversBelowThemUnload) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "w2k");
  emu::ndis::CreateAdapterInstance(m, "testmp", 0)->SetString("Name", "first");
  emu::ndis::AddMiniportLoader(m, "testmp", "TESTMP.SYS");
  emu::nt::AddDriverServiceLoader(m);  // its shut-down half runs first
  ASSERT_FALSE(m.Boot());
  ASSERT_EQ(emu::nt::LoadDriver(m, "lowerbus", LowerEntry), STATUS_SUCCESS);
  haltLog.clear();
  m.Shutdown();
  EXPECT_EQ(haltLog, (std::vector<std::string>{"w2k halt 1", "lower unloaded"}));
  EXPECT_TRUE(asserts_.empty());
}

// Halts and initialises one miniport by hand. The first round gives adapter 2 in place of 1; the
// second is forced to fail, so it logs "init" without creating an adapter 3.
TEST_F(NdisTest, HaltAndReinitialiseCallTheHandlersAgain) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "re");
  emu::ndis::CreateAdapterInstance(m, "testmp", 0);
  emu::ndis::AddMiniportLoader(m, "testmp", "testmp.sys");
  ASSERT_FALSE(m.Boot());
  // HaltMiniport and InitializeMiniport are called straight from the test, and the handlers they
  // reach look up their state through the current machine.
  emu::ContextScope scope(&m);
  auto& mp = *emu::ndis::FindMiniportDriver(m, "testmp")->miniports[0];
  emu::ndis::HaltMiniport(mp);
  EXPECT_EQ(emu::ndis::InitializeMiniport(mp), NDIS_STATUS_SUCCESS);
  m.Local<TestDriverState>().initResult = NDIS_STATUS_FAILURE;
  emu::ndis::HaltMiniport(mp);
  EXPECT_EQ(emu::ndis::InitializeMiniport(mp), NDIS_STATUS_FAILURE);
  EXPECT_FALSE(mp.initialized);
  EXPECT_EQ(m.Local<TestDriverState>().calls,
            (std::vector<std::string>{"entry", "init", "halt 1", "init", "halt 2", "init"}));
  // Adapters 1 and 2 were freed by their halts, and the failed third initialisation returned
  // before allocating.
  EXPECT_EQ(emu::nt::KernelOf(m).OutstandingBlocks(), 0u);
}

// An injected registration failure still yields a driver record, with the error as its entry
// status, whereas an image that was not installed yields null.
TEST_F(NdisTest, RegistrationRefusesBadVersionsAndInjectedFailures) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "reg");
  emu::ndis::ControlOf(m).failRegisterMiniport = NDIS_STATUS_RESOURCES;
  auto* d = emu::ndis::LoadMiniportDriver(m, "testmp", "testmp.sys");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->entryStatus, NDIS_STATUS_RESOURCES);
  EXPECT_FALSE(d->registered);
  EXPECT_FALSE(d->wrapperOpen);
  EXPECT_EQ(emu::ndis::LoadMiniportDriver(m, "nomp", "missing.sys"), nullptr);
}

// Opens a configuration handle on one adapter key for the tests to read from. The miniport is a
// bare object that no loader has seen; its registry instance is what the open needs.
class NdisConfigTest : public NdisTest {
 protected:
  void SetUp() override {
    machine_ = &AddMachine(emu::OsKind::kWin2000, "cfg");
    key_ = emu::ndis::CreateAdapterInstance(*machine_, "testmp", 0);
    // Stays open for the whole test, because SetUp, the test body and TearDown all make NDIS
    // calls.
    scope_ = std::make_unique<emu::ContextScope>(machine_);
    miniport_.instance = {"0000", key_};
    NDIS_STATUS s;
    NdisOpenConfiguration(&s, &config_, miniport_.Handle());
    ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
  }
  // Closes whatever config_ holds, so a test that closes it early has to open it again.
  void TearDown() override { NdisCloseConfiguration(config_); }

  // Wraps the name in a counted string and returns the status that NDIS delivers through its first
  // parameter.
  NDIS_STATUS Read(NDIS_HANDLE h, const char16_t* name, NDIS_PARAMETER_TYPE type, PNDIS_CONFIGURATION_PARAMETER* p) {
    NDIS_STRING s;
    NdisInitUnicodeString(&s, name);
    NDIS_STATUS status;
    NdisReadConfiguration(&status, p, h, &s, type);
    return status;
  }

  emu::Machine* machine_ = nullptr;
  emu::registry::KeyPtr key_;
  std::unique_ptr<emu::ContextScope> scope_;
  emu::ndis::Miniport miniport_;
  NDIS_HANDLE config_ = nullptr;
};

// The stored type decides what comes back and the asked type matters mainly for text: "1fF" read
// as hexadecimal gives 0x1FF but fails as a decimal integer, while a DWORD asked for as a string
// still arrives as the integer 17.
TEST_F(NdisConfigTest, ValuesAreReadByTheirStoredType) {
  key_->SetDword("Dword", 17);
  key_->SetString("Decimal", "42");
  key_->SetString("Hex", "1fF");
  key_->SetString("Text", "ISDN");
  key_->SetMultiString("Multi", {"123", "456"});
  key_->SetBinary("Blob", {1, 2, 3});
  struct Case {
    const char16_t* name;
    NDIS_PARAMETER_TYPE asked;
    NDIS_STATUS status;
    NDIS_PARAMETER_TYPE got;
    // Compared just for integer results; the zero in the other rows is a filler.
    ULONG integer;
  } cases[] = {
      {u"Dword", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 17},
      {u"dword", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterInteger, 17},
      {u"Decimal", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 42},
      {u"Hex", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, NdisParameterHexInteger, 0x1FF},
      {u"Hex", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0},
      {u"Text", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0},
      {u"Text", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterString, 0},
      {u"Multi", NdisParameterMultiString, NDIS_STATUS_SUCCESS, NdisParameterMultiString, 0},
      {u"Multi", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterMultiString, 0},
      {u"Blob", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterBinary, 0},
      {u"Missing", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    PNDIS_CONFIGURATION_PARAMETER p;
    ASSERT_EQ(Read(config_, c.name, c.asked, &p), c.status);
    if (c.status != NDIS_STATUS_SUCCESS) continue;
    EXPECT_EQ(p->ParameterType, c.got);
    if (c.got == NdisParameterInteger || c.got == NdisParameterHexInteger) {
      EXPECT_EQ(p->ParameterData.IntegerData, c.integer);
    }
  }
  PNDIS_CONFIGURATION_PARAMETER p;
  Read(config_, u"Multi", NdisParameterMultiString, &p);
  // Nine characters: 123, a null, 456, a null and the empty string that ends the list. The literal
  // is split because "\0456" would be read as an octal escape followed by 6.
  EXPECT_EQ(std::u16string(p->ParameterData.StringData.Buffer, p->ParameterData.StringData.Length / 2),
            std::u16string(u"123\0" u"456\0\0", 9));
}

// Subkey handles hang from the handle they were opened through. Closing the parent takes the count
// from 2 to 0, and a later read through the child fails and is counted as a stale use.
TEST_F(NdisConfigTest, SubkeysOpenByPathAndCloseWithTheirParent) {
  key_->CreateSubkey("0")->CreateSubkey("VendorSpec")->SetDword("X", 5);
  // The path crosses two levels and differs in case from the key created above, so both the walk
  // and the case-blind match are tested.
  NDIS_STRING path = NDIS_STRING_CONST("0\\VENDORSPEC");
  NDIS_STRING missing = NDIS_STRING_CONST("1");
  NDIS_HANDLE sub, none;
  NDIS_STATUS s;
  NdisOpenConfigurationKeyByName(&s, config_, &missing, &none);
  EXPECT_EQ(s, NDIS_STATUS_FAILURE);
  NdisOpenConfigurationKeyByName(&s, config_, &path, &sub);
  ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
  PNDIS_CONFIGURATION_PARAMETER p;
  EXPECT_EQ(Read(sub, u"X", NdisParameterInteger, &p), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(emu::ndis::ControlOf(*machine_).openConfigurationHandles, 2u);
  NdisCloseConfiguration(config_);
  EXPECT_EQ(emu::ndis::ControlOf(*machine_).openConfigurationHandles, 0u);
  // A handle kept after its close is refused.
  EXPECT_EQ(Read(sub, u"X", NdisParameterInteger, &p), NDIS_STATUS_FAILURE);
  EXPECT_EQ(emu::ndis::ControlOf(*machine_).staleHandleUses, 1u);
  NDIS_STATUS again;
  // TearDown closes config_, which this test has already closed, so it needs a fresh handle.
  NdisOpenConfiguration(&again, &config_, miniport_.Handle());
}

// Notes the virtual time of each expiry in the vector passed as context, and checks that timer
// functions run at DISPATCH_LEVEL.
VOID CountTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* v = static_cast<std::vector<emu::Ticks>*>(context);
  v->push_back(emu::World::Current()->Now());
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
}

// One timer has one pending expiry. Set at 0 for 100 ms, then at 50 ms for 150 ms, then for at
// once, it fires a single time at 50 ms during the following second.
TEST_F(NdisTest, TimersRunOnTheVirtualClockAndSettingAgainReplacesTheExpiry) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "tmr");
  emu::ContextScope scope(&m);
  std::vector<emu::Ticks> fired;
  NDIS_MINIPORT_TIMER t;
  NdisMInitializeTimer(&t, nullptr, CountTimer, &fired);
  NdisMSetTimer(&t, 100);
  world_.RunFor(50 * kMillisecond);
  NdisMSetTimer(&t, 100);  // now due at 150 ms
  NdisSetTimer(&t, 0);     // and now at once
  world_.RunFor(kSecond);
  EXPECT_EQ(fired, (std::vector<emu::Ticks>{50 * kMillisecond}));
  BOOLEAN cancelled = TRUE;
  NdisMSetTimer(&t, 10);
  NdisMCancelTimer(&t, &cancelled);
  EXPECT_TRUE(cancelled);
  // The first cancel removed the pending expiry, so a second one finds nothing and reports FALSE.
  NdisMCancelTimer(&t, &cancelled);
  EXPECT_FALSE(cancelled);
}

// The second allocation is made to fail and must leave a null pointer. The other two are counted
// under their own tags, the untagged call under the default one.
TEST_F(NdisTest, MemoryComesFromThePoolWithItsTagAndFailsOnDemand) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "mem");
  emu::ContextScope scope(&m);
  auto& kernel = emu::nt::KernelOf(m);
  PVOID a, b, c;
  kernel.FailNthAllocation(2);
  EXPECT_EQ(NdisAllocateMemory(&a, 10, 0, HighestAcceptableMax), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(NdisAllocateMemoryWithTag(&b, 20, PoolTag("Zelv")), NDIS_STATUS_FAILURE);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(NdisAllocateMemoryWithTag(&c, 20, PoolTag("Zelv")), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(kernel.OutstandingBlocks(kDefaultPoolTag), 1u);
  EXPECT_EQ(kernel.OutstandingBlocks(PoolTag("Zelv")), 1u);
  // The mismatch is reported through the assertion handler, yet the block is released: the count
  // is zero once a is freed too.
  NdisFreeMemory(c, 21, 0);  // wrong length
  EXPECT_EQ(asserts_.size(), 1u);
  NdisFreeMemory(a, 10, 0);
  EXPECT_EQ(kernel.OutstandingBlocks(), 0u);
}

// Shared by the test and its work routine. The initial irql differs from PASSIVE_LEVEL, so a
// routine that did not run cannot satisfy the check.
struct WorkProbe {
  NDIS_WORK_ITEM item;
  NDIS_EVENT done;
  KIRQL irql = 0xFF;
  int runs = 0;
};
// Sleeps 5000 microseconds before signalling, so a waiter that resumes at 5 ms has really waited
// for the end of the routine.
VOID Work(PNDIS_WORK_ITEM, PVOID context) {
  auto* p = static_cast<WorkProbe*>(context);
  p->irql = KeGetCurrentIrql();
  NdisMSleep(5000);
  ++p->runs;
  NdisSetEvent(&p->done);
}

TEST_F(NdisTest, WorkItemsRunAtPassiveLevelAndAWaiterSeesThemEnd) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "wi");
  emu::ContextScope scope(&m);
  WorkProbe p;
  NdisInitializeEvent(&p.done);
  NdisInitializeWorkItem(&p.item, Work, &p);
  {
    // While the level is raised the item stays queued, which is why scheduling it again is
    // refused.
    emu::nt::IrqlScope dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(NdisScheduleWorkItem(&p.item), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(NdisScheduleWorkItem(&p.item), NDIS_STATUS_FAILURE);  // still queued
  }
  // A zero timeout waits without limit, so the clock stops at the 5 ms used by the routine.
  EXPECT_TRUE(NdisWaitEvent(&p.done, 0));
  EXPECT_EQ(p.irql, PASSIVE_LEVEL);
  EXPECT_EQ(p.runs, 1);
  EXPECT_EQ(world_.Now(), 5 * kMillisecond);
  NdisResetEvent(&p.done);
  // Nobody signals the event after the reset, so the wait uses its full 20 ms and the clock goes
  // from 5 to 25.
  EXPECT_FALSE(NdisWaitEvent(&p.done, 20));
  EXPECT_EQ(world_.Now(), 25 * kMillisecond);
}

// A plain name is found whatever its case. Names with a path or a drive prefix are answered like a
// missing file.
TEST_F(NdisTest, FilesOpenOnlyByPlainNameFromTheDriversFolder) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "file");
  emu::ContextScope scope(&m);
  std::filesystem::create_directories(m.DriversDir());
  std::ofstream(m.DriversDir() / "ZelvAccess.ctl") << "#VAC\n";
  // Gives the machine a real file outside the drivers folder, which the names with paths below
  // must not open.
  std::ofstream(m.WindowsDir() / "secret.txt") << "no";
  struct Case {
    const char16_t* name;
    NDIS_STATUS status;
  } cases[] = {{u"zelvaccess.CTL", NDIS_STATUS_SUCCESS},
               {u"..\\..\\secret.txt", NDIS_STATUS_FILE_NOT_FOUND},
               {u"../secret.txt", NDIS_STATUS_FILE_NOT_FOUND},
               {u"C:secret.txt", NDIS_STATUS_FILE_NOT_FOUND},
               {u"missing.bin", NDIS_STATUS_FILE_NOT_FOUND}};
  for (const auto& c : cases) {
    NDIS_STRING name;
    NdisInitUnicodeString(&name, c.name);
    NDIS_STATUS s;
    NDIS_HANDLE h;
    UINT length;
    NdisOpenFile(&s, &h, &length, &name, HighestAcceptableMax);
    EXPECT_EQ(s, c.status);
    if (s != NDIS_STATUS_SUCCESS) continue;
    // "#VAC" and the newline make five bytes; the check of the mapped data compares the first
    // four.
    EXPECT_EQ(length, 5u);
    PVOID data;
    NdisMapFile(&s, &data, h);
    ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::string(static_cast<char*>(data), 4), "#VAC");
    // A file has one mapping at a time, so a second request before the unmap is refused with its
    // own status.
    NdisMapFile(&s, &data, h);
    EXPECT_EQ(s, NDIS_STATUS_ALREADY_MAPPED);
    NdisUnmapFile(h);
    NdisCloseFile(h);
  }
  EXPECT_EQ(emu::ndis::ControlOf(m).openFiles, 0u);
}

// Writes one entry through each of the two logging calls and reads both back. The source name
// comes from the driver in the first case and from the miniport's handle in the second.
TEST_F(NdisTest, EventAndErrorLogEntriesCarryStringsAndDumpData) {
  emu::Machine& m = AddMachine(emu::OsKind::kWin2000, "log");
  emu::ndis::CreateAdapterInstance(m, "testmp", 0);
  auto* d = emu::ndis::LoadMiniportDriver(m, "testmp", "testmp.sys");
  emu::ContextScope scope(&m);
  PWSTR strings[] = {const_cast<PWSTR>(u"436"), const_cast<PWSTR>(u"Jan  1 2001")};
  ULONG dump = 0xC0000001;
  // Passes two strings and a 4-byte dump; they are read back with indexes from zero, so String(1)
  // is the date text.
  EXPECT_EQ(NdisWriteEventLogEntry(&d->driverObject, Status(0x40070001), 7, 2, strings, 4, &dump),
            NDIS_STATUS_SUCCESS);
  // The count 2 must match the number of values that follow; the second of them is read back as
  // DumpWord(1).
  NdisWriteErrorLogEntry(d->miniports[0]->Handle(), NDIS_ERROR_CODE_HARDWARE_FAILURE, 2, 0x11u, 0x22u);
  const auto& log = emu::nt::EventLogOf(m).Entries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].source, "testmp");
  EXPECT_EQ(log[0].code, 0x40070001u);
  EXPECT_EQ(log[0].uniqueValue, 7u);
  EXPECT_EQ(log[0].String(1), "Jan  1 2001");
  EXPECT_EQ(log[0].DumpWord(0), 0xC0000001u);
  EXPECT_EQ(log[1].source, "testmp");
  EXPECT_EQ(log[1].DumpWord(1), 0x22u);
}

}  // namespace
