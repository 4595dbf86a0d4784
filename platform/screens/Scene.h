#pragma once
// What a headless window shows, as a tree of nodes: the text prints of the
// window trees and the pictures (WritePng) are both made from it, so the
// MFC and PowerPlant layers share one way of drawing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace screens {

enum class Kind {
  kWindow,
  kGroup,         // a view that only holds others
  kPushButton,
  kBevelButton,
  kCheckBox,
  kRadioButton,
  kPopup,
  kEditText,
  kStaticText,
  kImageWell,     // an icon in a well, pressed when its value is set
  kIcon,
  kColorSwatch,
  kPicture,
  kTable,
  kSlider,
  kProgress,
  kSeparator,
  kArrows,        // a small scroll arrow button
  kGroupBox,      // a frame with its caption around other controls
  kCanvas,        // a view that draws itself: only its shapes are painted
  kTextView,      // a text view: its text holds the lines in sight
};

// What a view draws itself (graphs, gauges, pictures drawn offscreen):
// shapes in the node's own coordinates, painted in order over its kind.
struct Shape {
  enum class Op { kLine, kFillRect, kFrameRect, kText };
  Op op = Op::kLine;
  // A line's ends; a rectangle's left, top, right, bottom; a text's start
  // on its baseline (x1, y1).
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::array<std::uint8_t, 3> color{};
  int pen = 1;  // a line's pen, pen x pen pixels below and right of each point
  std::string text;
};

struct Node {
  Kind kind = Kind::kGroup;
  std::string className;  // the program's class
  std::string id;         // the pane or control id as the program names it
  int left = 0, top = 0, width = 0, height = 0;  // in window coordinates
  std::string text;
  bool visible = true;
  bool enabled = true;
  bool active = true;
  bool isDefault = false;
  bool focused = false;
  long value = 0;
  bool showValue = false;  // the value means something to a reader
  int selected = -1;       // index into items or rows
  std::vector<std::string> items;              // menu items of a popup
  std::vector<bool> itemEnabled;
  std::vector<std::vector<std::string>> rows;  // table rows
  std::vector<std::string> columns;            // table column headers (none: no header line)
  bool hasColor = false;
  std::array<std::uint8_t, 3> color{};
  std::string details;  // whatever else the print should show
  std::vector<Shape> drawing;
  std::vector<Node> children;
};

// The indented text print of a tree.
std::string Print(const Node& root);

// Draws the tree (a window) into a PNG file; false with the reason when
// the file cannot be written.
bool WritePng(const Node& window, const std::filesystem::path& path, std::string* error = nullptr);

// A picture without a window around it (a Dock tile): the shapes on black.
bool WritePng(int width, int height, const std::vector<Shape>& shapes, const std::filesystem::path& path,
              std::string* error = nullptr);

}  // namespace screens
