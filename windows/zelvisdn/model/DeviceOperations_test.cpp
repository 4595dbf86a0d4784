/*
 * Exercises the boot-ROM checks on built images and the card operations against a fake config
 * device in an emulated system. The fixture installs the device, opens it and enters one
 * controller; each test then sets how the device answers, calls the model and compares the list of
 * requests that arrived. Requests pile up in the fake, so tests clear them between steps. Message
 * boxes have to be announced before the call that raises them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/nt/NtDef.h"
#include "platform/world/World.h"
#include "windows/include/DriverConfig.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"

namespace {

using zelvisdn::testing::FakeConfigOf;
using zelvisdn::testing::RequestLines;

class TestModel : public DataBrowserW2K {
 public:
  using DataBrowserW2K::DataBrowserW2K;
  void OpenDevice() { OpenConfigDevice("\\\\.\\ZelvCAPI", GENERIC_READ | GENERIC_WRITE, "device $%X"); }
};

// Only characters 0, 2 and 4 of the version are used, so it must have the form "1.2.3". The size
// must be at least 1024; a size of 1033 cuts off the last byte of the mark.
std::vector<std::uint8_t> UsbImage(const std::string& version, std::size_t size = 2048) {
  std::vector<std::uint8_t> image(size, 0x5A);
  const char v[] = {version[0], version[0], '.', '.', version[2], version[2], '.', '.', version[4], version[4]};
  std::memcpy(image.data() + 1024, v, std::min(sizeof v, size - 1024));
  return image;
}

// The capitals in the first word show that case does not matter. The first line feed stands right
// before "#", and the checksum covers only what follows the form feed.
std::vector<std::uint8_t> RouterImage(const std::string& checksumLine, const std::string& data) {
  std::string text = "FENNOWAGON II Firmware Version: 2.1\r\n#" + checksumLine + "\r\nheader\f" + data;
  return {text.begin(), text.end()};
}

// Adds signed bytes like the check itself, so "\xF4" gives "-12".
std::string Sum(const std::string& data) {
  std::int32_t sum = 0;
  for (char c : data) sum += static_cast<std::int8_t>(c);
  return std::to_string(sum);
}

TEST(BootRomImage, TheChecksOfBothKinds) {
  std::string version;
  EXPECT_TRUE(CheckUsbBootRomImage(UsbImage("1.2.3").data(), 2048, version));
  EXPECT_EQ(version, "1.2.3");
  EXPECT_FALSE(CheckUsbBootRomImage(UsbImage("1.2.3", 1033).data(), 1033, version));
  auto noDots = UsbImage("1.2.3");
  // Offset 1027 is the second dot of the first pair, so a single wrong separator byte must be
  // enough to reject the image.
  noDots[1027] = ',';
  EXPECT_FALSE(CheckUsbBootRomImage(noDots.data(), noDots.size(), version));

  // The byte 0xF0 counts as -16 here, which makes the sum 892. Unsigned bytes would give 1148, so
  // this data also tests the sign handling.
  const std::string data = "\x01\x02\xF0\x7F payload";
  struct Case {
    std::vector<std::uint8_t> image;
    bool valid;
  } cases[] = {
      {RouterImage(Sum(data), data), true},
      {RouterImage(Sum(data) + "1", data), false},
      {RouterImage("0", ""), true},                  // a short checksum ends at the line end
      {RouterImage("-12", "\xF4"), true},            // a negative sum
      {RouterImage(Sum(data), ""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckRouterBootRomImage(c.image.data(), c.image.size()), c.valid);
  // "#" as the image's last byte: nothing is read beyond it.
  std::string cut = "Fennowagon II Firmware Version: \f\n#";
  std::vector<std::uint8_t> tail(cut.begin(), cut.end());
  EXPECT_FALSE(CheckRouterBootRomImage(tail.data(), tail.size()));
  std::vector<std::uint8_t> header(RouterImage("0", ""));
  header[0] = 'X';
  EXPECT_FALSE(CheckRouterBootRomImage(header.data(), header.size()));
}

// The fake device must be in place before OpenDevice runs. The model serves as its own
// configuration model, and controller 1 starts with a USB adapter id, which a test may replace.
class DeviceOps : public zelvisdn::testing::ModelTest {
 protected:
  explicit DeviceOps(emu::OsKind os = emu::OsKind::kWin2000) : ModelTest(os) {
    EXPECT_EQ(zelvisdn::testing::InstallFakeConfigDevice(machine), STATUS_SUCCESS);
    model = std::make_unique<TestModel>(app.get());
    model->FillSystemInfo();
    model->InitConfigUtil(model.get());
    model->OpenDevice();
    ControllerSettings c;
    c.Controller.Controller = 1;
    c.Controller.AdapterID = 0x00070001;
    model->Controllers.push_back(c);
  }
  zelvisdn::testing::FakeConfigControl& Fake() { return FakeConfigOf(machine); }
  std::vector<std::string> Requests() { return RequestLines(Fake()); }
  // Writes into the drivers directory, where Windows 2000 looks for the image; an earlier file of
  // the same name is replaced.
  void WriteImage(const std::vector<std::uint8_t>& image, const char* name = "VinUSBbr.bin") {
    std::ofstream(machine.DriversDir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  // The boot ROM's answer to CFG_FCTN_ROM_VERSION.
  void RomAnswers(DWORD locked, const std::string& version) {
    // Other functions are left alone, so an update request keeps its image bytes. The 32 bytes are
    // cleared first because the request arrives with "0.0.0" in them.
    Fake().writeBack = [locked, version](std::uint16_t fctn, std::uint8_t* block) {
      if (fctn != zelv::CFG_FCTN_ROM_VERSION) return;
      zelv::detail::Put32(block + 16, locked);
      std::memset(block + 20, 0, 32);
      std::memcpy(block + 20, version.data(), version.size());
    };
  }
  std::unique_ptr<TestModel> model;
};

TEST_F(DeviceOps, AResetWaitsForTheCardAndGivesUpAfterTwoMinutes) {
  // A request that pends and then completes must not count as an error or raise a message box.
  Fake().pend = true;
  model->ResetController(1);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"RESET_CARD c1"}));

  Fake().requests.clear();
  Fake().pend = false;
  Fake().hold = true;
  auto start = world.Now();
  mfc::ExpectMessageBox(IDOK, "did not answer within 2 minutes");
  model->ResetController(1);
  // The clock is the emulated one. The upper bound of a second leaves room for a few 250 ms polls,
  // but not for a second full wait.
  EXPECT_GE(world.Now() - start, 120 * emu::kSecond);
  EXPECT_LT(world.Now() - start, 121 * emu::kSecond);
  EXPECT_EQ(Fake().cancelled, 1);
}

// The four cases stand for an equal, a newer, an older and a locked boot ROM, each against image
// 1.2.3. The version is asked every time, and only the older, unlocked one leads to an update.
TEST_F(DeviceOps, TheBootRomIsUpdatedOnlyWhenItMayAndMust) {
  WriteImage(UsbImage("1.2.3"));
  struct Case {
    DWORD locked;
    std::string rom;
    const char* box;  // the message, none when empty
    bool sent;
  } cases[] = {
      {0, "1.2.3", "already 1.2.3", false},
      {0, "1.2.4", "already 1.2.4", false},
      {0, "1.2.2", "", true},
      {1, "1.2.2", "", false},  // a call is up: refused without a message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rom + " locked " + std::to_string(c.locked));
    Fake().requests.clear();
    RomAnswers(c.locked, c.rom);
    if (*c.box) mfc::ExpectMessageBox(IDOK, c.box);
    model->UpdateBootRom(1);
    std::vector<std::string> expected = {"ROM_VERSION c1"};
    if (c.sent) expected.push_back("UPDATE_ROM c1");
    EXPECT_EQ(Requests(), expected);
    if (c.sent) {
      const auto& block = Fake().requests.back().block;
      ASSERT_EQ(block.size(), zelv::kDriverConfigBlockSize + 2048);
      EXPECT_EQ(zelv::detail::Get32(block.data() + 16), 2048u);
      // The image begins at offset 24 of the request and its version mark 1024 bytes later, so
      // this is the mark's first character.
      EXPECT_EQ(block[24 + 1024], '1');
    }
  }
  // A driver that writes nothing back leaves the update refused.
  Fake().requests.clear();
  // The marker put in before sending survives here and reads as locked.
  Fake().writeBack = nullptr;
  model->UpdateBootRom(1);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"ROM_VERSION c1"}));
  // No image.
  Fake().requests.clear();
  // The version is old enough for an update, so the missing file alone stops it. The request still
  // goes out because the file name is known without the file.
  RomAnswers(0, "1.0.0");
  std::filesystem::remove(machine.DriversDir() / "VinUSBbr.bin");
  mfc::ExpectMessageBox(IDOK);
  model->UpdateBootRom(1);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"ROM_VERSION c1"}));
}

TEST_F(DeviceOps, ARouterImageIsSentWhateverTheVersionOnceItsChecksumHolds) {
  model->Controllers[0].Controller.AdapterID = 0x00070003;
  const std::string data = "router data";
  WriteImage(RouterImage(Sum(data), data), "FNIIbr.bin");
  // A version above any the image could claim shows that it plays no part for this adapter.
  RomAnswers(0, "9.9.9");
  model->UpdateBootRom(1);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"ROM_VERSION c1", "UPDATE_ROM c1"}));
  Fake().requests.clear();
  WriteImage(RouterImage("1", data), "FNIIbr.bin");
  mfc::ExpectMessageBox(IDOK, "is no BootROM image");
  model->UpdateBootRom(1);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"ROM_VERSION c1"}));
}

TEST_F(DeviceOps, RouterLinesAndCountersReadTheAnswerBack) {
  Fake().pend = true;  // the answer comes after the request pended
  // The line state, the dial result and the account result all come from this one word, so it is
  // set anew before each call.
  Fake().resultWord = 1;
  bool connected = false;
  EXPECT_TRUE(model->GetRoutingState(1, 3, connected));
  EXPECT_TRUE(connected);
  Fake().resultWord = 0x3301;
  WORD info = 0;
  // FALSE asks for the drop, which the request list below confirms as ROUTING_DROP.
  EXPECT_TRUE(model->RoutingDial(1, 3, &info, FALSE));
  EXPECT_EQ(info, 0x3301);
  Fake().resultWord = 0;
  Fake().writeBack = [](std::uint16_t, std::uint8_t* block) {
    for (int i = 0; i < 4; ++i) zelv::detail::Put32(block + 20 + 4 * i, 100u + static_cast<unsigned>(i));
  };
  DWORD counters[4] = {};
  EXPECT_TRUE(model->GetAccountState(1, 3, counters));
  EXPECT_EQ(counters[3], 103u);
  WORD result = 0;
  Fake().resultWord = 5;
  // The request itself succeeds; the nonzero word makes the return false and is still handed out.
  EXPECT_FALSE(model->AccountReset(1, 3, result));
  EXPECT_EQ(result, 5);
  EXPECT_FALSE(model->RoutingDelete(0, 7, result));
  EXPECT_EQ(result, 5);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"ROUTING_STATE c1 3", "ROUTING_DROP c1 3", "ACCOUNT_STATE c1 3",
                                                  "ACCOUNT_RESET c1 3", "ROUTING_DELETE c1 7"}));
  // A router that never answers: cancelled after the time-out.
  Fake().hold = true;
  EXPECT_FALSE(model->GetRoutingState(1, 3, connected));
  EXPECT_FALSE(connected);
  EXPECT_EQ(Fake().cancelled, 1);
}

TEST_F(DeviceOps, WithoutTheDeviceTheRouterOperationsSendNothing) {
  // This second model never opens the device, so its handle stays invalid although the fake is
  // installed and would answer.
  TestModel closed(app.get());
  closed.InitConfigUtil(&closed);
  bool connected = true;
  WORD info = 1;
  EXPECT_FALSE(closed.GetRoutingState(1, 1, connected));
  EXPECT_FALSE(closed.RoutingDial(1, 1, &info, TRUE));
  // The word started as 1, so this proves that it is cleared even when nothing is sent.
  EXPECT_EQ(info, 0);
  EXPECT_NE(app->LogText.find("could not be called -> Handle invalid"), std::string::npos);
  EXPECT_TRUE(Requests().empty());
}

class DeviceOpsNT4 : public DeviceOps {
 protected:
  DeviceOpsNT4() : DeviceOps(emu::OsKind::kWinNT4) {}
};

TEST_F(DeviceOpsNT4, NoImageBelongsToTheSystemAndNothingIsAsked) {
  // The file is there, so the refusal comes from the system kind and not from a missing image.
  WriteImage(UsbImage("1.2.3"));
  std::string path = "x";
  EXPECT_FALSE(model->GetBootRomImagePath(0x00070001, path));
  EXPECT_TRUE(path.empty());
  mfc::ExpectMessageBox(IDOK, "no bootloader update");
  model->UpdateBootRom(1);
  // Not even the version is asked, because the empty path ends the update first.
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
