/*
 * Checks two renderings of one small window tree: the text form made by Print and the PNG made by
 * WritePng. Both tests build the tree through the same helper, so a change to its nodes or its
 * size also moves the expected strings and the expected image dimensions.
 */
#include "platform/screens/Scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace screens {
namespace {

// The children cover the states Print marks: a default button, a popup with one enabled and one
// disabled item, and an invisible text that is still listed, as hidden.
Node Window() {
  Node w;
  w.kind = Kind::kWindow;
  w.className = "LWindow";
  w.text = "Einstellungen";
  w.width = 200;
  w.height = 100;
  Node ok;
  ok.kind = Kind::kPushButton;
  ok.className = "LPushButton";
  ok.id = "1";
  ok.text = "OK";
  ok.left = 120, ok.top = 70, ok.width = 70, ok.height = 20;
  ok.isDefault = true;
  Node popup;
  popup.kind = Kind::kPopup;
  popup.className = "LPopupButton";
  popup.id = "19";
  popup.left = 10, popup.top = 10, popup.width = 150, popup.height = 20;
  popup.items = {"Port 1 MLPPP", "Port 2 COM"};
  popup.itemEnabled = {true, false};
  popup.selected = 0;
  popup.showValue = true;
  popup.value = 1;
  Node hidden;
  hidden.kind = Kind::kStaticText;
  hidden.className = "LStaticText";
  hidden.visible = false;
  w.children = {ok, popup, hidden};
  return w;
}

TEST(Scene, PrintsTheTreeWithStatesAndItems) {
  EXPECT_EQ(Print(Window()),
            "LWindow \"Einstellungen\"\n"
            "  LPushButton 1 \"OK\" default\n"
            "  LPopupButton 19 value=1\n"
            "      * \"Port 1 MLPPP\"\n"
            "      - \"Port 2 COM\" disabled\n"
            "  LStaticText \"\" hidden\n");
}

TEST(Scene, WritesAPngOfTheWindowAndItsTitleBar) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "zelv-screens-test.png";
  std::string error;
  ASSERT_TRUE(WritePng(Window(), file, &error)) << error;
  EXPECT_TRUE(error.empty()) << error;
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(data.size(), 24u);
  EXPECT_EQ(data.substr(1, 3), "PNG");
  auto be32 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[at])) << 24 | static_cast<unsigned char>(data[at + 1]) << 16 |
           static_cast<unsigned char>(data[at + 2]) << 8 | static_cast<unsigned char>(data[at + 3]);
  };
  // A PNG starts with 8 signature bytes, then 4 length and 4 type bytes of IHDR, so the big-endian
  // width is at 16 and the height at 20.
  EXPECT_EQ(be32(16), 200u);
  EXPECT_EQ(be32(20), 122u);  // the content and the title bar
  std::filesystem::remove(file);
  // The parent folder does not exist, so the write has to report failure.
  EXPECT_FALSE(WritePng(Window(), "/nonexistent-folder/x.png", &error));
}

}  // namespace
}  // namespace screens
