// Pictures of headless windows: a small raster painter for the node kinds,
// text through FreeType with the DejaVu font, PNG files through libpng.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/screens/Scene.h"

namespace screens {
namespace {

using RGB = std::array<std::uint8_t, 3>;

// Added to the picture's height by WritePng and passed to Paint as the vertical offset, so that
// node coordinates begin below the bar.
constexpr int kTitleBar = 22;
constexpr RGB kWindowBack{236, 236, 236};
constexpr RGB kText{0, 0, 0};
constexpr RGB kDimText{150, 150, 150};
constexpr RGB kBorder{128, 128, 128};
constexpr RGB kWhite{255, 255, 255};
constexpr RGB kBlue{56, 117, 215};
constexpr RGB kPressed{190, 205, 230};

// Half-open: left and top lie inside, right and bottom just outside.
struct Clip {
  int left, top, right, bottom;
};

// Pixels are stored row by row, at y * width + x. Drawing goes through Set and Blend, which drop
// points outside the clip or the picture, so callers may pass coordinates beyond the edges.
class Canvas {
 public:
  Canvas(int width, int height) : w_(width), h_(height), px_(static_cast<std::size_t>(width * height), kWindowBack) {}
  int Width() const { return w_; }
  int Height() const { return h_; }
  void Set(int x, int y, RGB c) {
    if (x < clip_.left || y < clip_.top || x >= clip_.right || y >= clip_.bottom || x < 0 || y < 0 || x >= w_ || y >= h_) return;
    px_[static_cast<std::size_t>(y * w_ + x)] = c;
  }
  // Mixes by coverage: alpha 0 keeps the pixel and 255 replaces it. Black at alpha 128 over 236
  // gives 236 * 127 / 255 = 117.
  void Blend(int x, int y, RGB c, int alpha) {
    if (x < clip_.left || y < clip_.top || x >= clip_.right || y >= clip_.bottom || x < 0 || y < 0 || x >= w_ || y >= h_) return;
    RGB& p = px_[static_cast<std::size_t>(y * w_ + x)];
    for (int i = 0; i < 3; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((c[static_cast<std::size_t>(i)] * alpha + p[static_cast<std::size_t>(i)] * (255 - alpha)) / 255);
  }
  void Fill(int l, int t, int r, int b, RGB c) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) Set(x, y, c);
  }
  // The far edges are drawn at r - 1 and b - 1, so a frame covers the outermost pixels of a Fill
  // with the same arguments.
  void Frame(int l, int t, int r, int b, RGB c) {
    for (int x = l; x < r; ++x) {
      Set(x, t, c);
      Set(x, b - 1, c);
    }
    for (int y = t; y < b; ++y) {
      Set(l, y, c);
      Set(r - 1, y, c);
    }
  }
  void Gradient(int l, int t, int r, int b, RGB top, RGB bottom) {
    for (int y = t; y < b; ++y) {
      // Runs from 0 in the first row to 255 in the last: with 22 rows, row 21 gives 21 * 255 / 21
      // = 255. A single row takes the top colour, which avoids a division by zero.
      int f = b - t > 1 ? (y - t) * 255 / (b - t - 1) : 0;
      RGB c;
      for (int i = 0; i < 3; ++i)
        c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((top[static_cast<std::size_t>(i)] * (255 - f) + bottom[static_cast<std::size_t>(i)] * f) / 255);
      for (int x = l; x < r; ++x) Set(x, y, c);
    }
  }
  // Intersects with the current clip, so a nested area can only narrow the outer one; areas that
  // don't overlap leave nothing to draw in. The caller keeps the returned clip for RestoreClip.
  Clip SetClip(Clip c) {
    Clip old = clip_;
    clip_ = Clip{std::max(c.left, old.left), std::max(c.top, old.top), std::min(c.right, old.right),
                 std::min(c.bottom, old.bottom)};
    return old;
  }
  // Sets the clip without intersecting, the way to widen it again. Nested clips must be restored
  // in reverse order.
  void RestoreClip(Clip c) { clip_ = c; }
  const std::vector<RGB>& Pixels() const { return px_; }

 private:
  int w_, h_;
  std::vector<RGB> px_;
  Clip clip_{0, 0, 1 << 20, 1 << 20};
};

// UTF-8 to code points. The lead byte gives the length n, and 0x7F >> n masks off its length bits:
// for C3 A9, n is 2, C3 leaves 3, and 3 << 6 | 0x29 is E9. A byte that is no lead byte counts as
// one character of its own value, and a sequence cut off by the end of the string uses the bytes
// that are there.
std::vector<char32_t> Decode(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Owns the FreeType library and one face at 11 pixels. Without a face Width gives 0 and Draw does
// nothing, so a picture still comes out, only without text.
class Font {
 public:
  Font() {
    if (FT_Init_FreeType(&lib_) != 0) return;
    if (FT_New_Face(lib_, ZELV_SCREENS_FONT, 0, &face_) != 0) face_ = nullptr;
    else FT_Set_Pixel_Sizes(face_, 0, 11);
  }
  ~Font() {
    // The face goes first because it belongs to the library.
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool Ok() const { return face_ != nullptr; }
  // Sums the advances, which FreeType gives in 1/64 pixel: 448 >> 6 is 7 pixels. Characters that
  // fail to load add nothing, just as Draw skips them, so measured and drawn widths agree.
  int Width(const std::string& text) {
    int w = 0;
    for (char32_t c : Decode(text))
      if (face_ && FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) w += static_cast<int>(face_->glyph->advance.x >> 6);
    return w;
  }
  // Text with its baseline at y.
  void Draw(Canvas& canvas, int x, int y, const std::string& text, RGB color) {
    if (!face_) return;
    for (char32_t c : Decode(text)) {
      if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0) continue;
      FT_GlyphSlot g = face_->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          // Rows are pitch bytes apart, which can be more than the bitmap's width. The byte is the
          // glyph's coverage and serves as alpha.
          int a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          // bitmap_top counts upwards from the baseline while y grows downwards, hence the
          // subtraction.
          if (a) canvas.Blend(x + g->bitmap_left + static_cast<int>(col), y - g->bitmap_top + static_cast<int>(row), color, a);
        }
      x += static_cast<int>(g->advance.x >> 6);
    }
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// Shortens from the end until the text and its three dots fit. When even the dots are too wide
// they are returned alone, so the result can exceed a very small width.
std::string Fit(Font& font, const std::string& text, int width) {
  if (font.Width(text) <= width) return text;
  std::string t = text;
  while (!t.empty() && font.Width(t + "...") > width) t.pop_back();
  return t + "...";
}

// Here y is the baseline, not the top. Centring measures the fitted text: 40 pixels of text in a
// width of 60 start 10 pixels in.
void Label(Canvas& c, Font& f, const Node& n, int x, int y, int width, bool center, RGB color) {
  std::string t = Fit(f, n.text, width);
  int tx = center ? x + (width - f.Width(t)) / 2 : x;
  f.Draw(c, tx, y, t, color);
}

// Declared early because Paint and PaintChildren call each other.
void Paint(Canvas& c, Font& f, const Node& n, int oy);

// Bresenham's line for every direction, with both ends included. From (0,0) to (4,2) it visits
// (0,0), (1,1), (2,1), (3,2) and (4,2).
void PaintLine(Canvas& c, int x1, int y1, int x2, int y2, int pen, RGB color) {
  int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1), sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int e = dx + dy;
  pen = std::clamp(pen, 1, 16);
  // The bound ends the loop after 65537 points, however far apart the ends are.
  for (int steps = 0; steps <= 1 << 16; ++steps) {
    // Drawn before the end test, so a line whose ends coincide still leaves one pen square.
    c.Fill(x1, y1, x1 + pen, y1 + pen, color);
    if (x1 == x2 && y1 == y2) break;
    int e2 = 2 * e;
    if (e2 >= dy) {
      e += dy;
      x1 += sx;
    }
    if (e2 <= dx) {
      e += dx;
      y1 += sy;
    }
  }
}

// The shapes of a node whose top left corner is at (l, t).
void PaintShapes(Canvas& c, Font& f, const std::vector<Shape>& shapes, int l, int t) {
  for (const Shape& s : shapes) {
    RGB color{s.color[0], s.color[1], s.color[2]};
    switch (s.op) {
      case Shape::Op::kLine: PaintLine(c, l + s.x1, t + s.y1, l + s.x2, t + s.y2, s.pen, color); break;
      case Shape::Op::kFillRect: c.Fill(l + s.x1, t + s.y1, l + s.x2, t + s.y2, color); break;
      case Shape::Op::kFrameRect: c.Frame(l + s.x1, t + s.y1, l + s.x2, t + s.y2, color); break;
      case Shape::Op::kText: f.Draw(c, l + s.x1, t + s.y1, s.text, color); break;
    }
  }
}

// Children are placed in window coordinates like their parent, so oy is passed on unchanged and
// the parent's corner is not added. The clip keeps them inside the parent and, through nesting,
// inside its ancestors.
void PaintChildren(Canvas& c, Font& f, const Node& n, int oy) {
  Clip old = c.SetClip(Clip{n.left, n.top + oy, n.left + n.width, n.top + oy + n.height});
  for (const Node& child : n.children) Paint(c, f, child, oy);
  c.RestoreClip(old);
}

// Paints the look of the kind first, then the node's own shapes, then its children, so later
// layers cover earlier ones. A hidden node returns at once and takes its whole subtree with it.
void Paint(Canvas& c, Font& f, const Node& n, int oy) {
  if (!n.visible) return;
  int l = n.left, t = n.top + oy, r = n.left + n.width, b = n.top + oy + n.height;
  RGB text = n.enabled && n.active ? kText : kDimText;
  // Places the text near the middle: in a control 20 high the baseline is 14 below the top.
  int baseline = t + (n.height + 8) / 2;
  switch (n.kind) {
    case Kind::kWindow:
    case Kind::kGroup: break;
    case Kind::kPushButton:
    case Kind::kBevelButton: {
      bool on = n.kind == Kind::kBevelButton && n.showValue && n.value;
      c.Gradient(l, t, r, b, on ? kPressed : kWhite, on ? kPressed : RGB{220, 220, 220});
      // Covers the gradient just drawn, so a default button is blue even when its value is set.
      if (n.isDefault) c.Gradient(l, t, r, b, RGB{120, 170, 240}, kBlue);
      c.Frame(l, t, r, b, n.isDefault ? RGB{30, 70, 160} : kBorder);
      Label(c, f, n, l + 4, baseline, n.width - 8, true, n.isDefault && n.enabled ? kWhite : text);
      break;
    }
    case Kind::kCheckBox:
    case Kind::kRadioButton: {
      // At most 12 pixels, less in a lower control, and centred: a height of 20 leaves 4 above the
      // box.
      int box = std::min(12, n.height);
      int by = t + (n.height - box) / 2;
      c.Fill(l, by, l + box, by + box, kWhite);
      c.Frame(l, by, l + box, by + box, kBorder);
      if (n.value) c.Fill(l + 3, by + 3, l + box - 3, by + box - 3, n.enabled ? kBlue : kDimText);
      Label(c, f, n, l + box + 5, baseline, n.width - box - 5, false, text);
      break;
    }
    case Kind::kPopup: {
      c.Gradient(l, t, r, b, kWhite, RGB{225, 225, 225});
      c.Frame(l, t, r, b, kBorder);
      // Label draws a node's text, so a copy carries the selected item. A selection of -1 or past
      // the last item shows nothing.
      Node shown = n;
      shown.text = n.selected >= 0 && static_cast<std::size_t>(n.selected) < n.items.size() ? n.items[static_cast<std::size_t>(n.selected)] : "";
      Label(c, f, shown, l + 6, baseline, n.width - 24, false, text);
      c.Fill(r - 16, t, r - 15, b, kBorder);
      // Four rows of 7, 5, 3 and 1 pixels form the downward arrow.
      for (int i = 0; i < 4; ++i) c.Fill(r - 11 + i, t + n.height / 2 - 2 + i, r - 4 - i, t + n.height / 2 - 1 + i, text);
      break;
    }
    case Kind::kEditText: {
      c.Fill(l, t, r, b, kWhite);
      c.Frame(l, t, r, b, n.focused ? kBlue : kBorder);
      Label(c, f, n, l + 3, baseline, n.width - 6, false, text);
      break;
    }
    case Kind::kStaticText: {
      // Line breaks (CR, as Mac texts have them, or LF) start new lines while the pane has room.
      constexpr int kLine = 14;
      std::size_t start = 0;
      // Here y is a baseline. A height of 40 gives baselines at 12, 26 and 40; a height of 8 still
      // gets its first line, at 8, because the limit is never below 12. The <= lets an empty text,
      // or the empty line after a final break, pass through once.
      for (int y = t + std::min(n.height, 12); start <= n.text.size() && y <= t + std::max(n.height, 12); y += kLine) {
        std::size_t end = n.text.find_first_of("\r\n", start);
        Node line = n;
        line.text = n.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        Label(c, f, line, l, y, n.width, false, text);
        if (end == std::string::npos) break;
        start = end + 1;
      }
      break;
    }
    case Kind::kImageWell:
    case Kind::kIcon: {
      c.Fill(l, t, r, b, n.value ? kPressed : RGB{245, 245, 245});
      c.Frame(l, t, r, b, n.value ? kBlue : kBorder);
      // The icon: a tile with the first letters of the well's text.
      int s = std::min(n.width, n.height) * 5 / 8;
      // The tile's side is 5/8 of the smaller dimension: a well of 32 by 48 gets a tile of 20, set
      // 6 pixels in.
      int il = l + (n.width - s) / 2, it = t + 3;
      c.Gradient(il, it, il + s, it + s, n.enabled ? RGB{90, 150, 230} : RGB{190, 190, 190},
                 n.enabled ? RGB{40, 80, 170} : RGB{160, 160, 160});
      Node small = n;
      small.text = n.text.substr(0, std::min<std::size_t>(n.text.size(), 4));
      Label(c, f, small, il, it + s / 2 + 4, s, true, kWhite);
      Node caption = n;
      Label(c, f, caption, l + 1, b - 3, n.width - 2, true, text);
      break;
    }
    case Kind::kColorSwatch:
      if (n.hasColor) c.Fill(l, t, r, b, RGB{n.color[0], n.color[1], n.color[2]});
      c.Frame(l, t, r, b, kBorder);
      break;
    case Kind::kPicture:
      c.Fill(l, t, r, b, RGB{225, 225, 225});
      c.Frame(l, t, r, b, kBorder);
      break;
    case Kind::kGroupBox: {
      int mid = t + 6;
      // The frame starts 6 pixels down so that the caption sits across its top line.
      c.Frame(l, mid, r, b, kBorder);
      if (!n.text.empty()) {
        std::string caption = Fit(f, n.text, n.width - 16);
        // Erases the line behind the caption, so it must come after the frame and before the text.
        c.Fill(l + 6, t, l + 10 + f.Width(caption), mid + 2, kWindowBack);
        f.Draw(c, l + 8, t + 10, caption, text);
      }
      break;
    }
    case Kind::kTable: {
      c.Fill(l, t, r, b, kWhite);
      c.Frame(l, t, r, b, kBorder);
      int y = t + 1;
      // The check also keeps the column count from being a zero divisor. A header takes 17 pixels:
      // 16 of gradient and one of line.
      if (!n.columns.empty()) {
        c.Gradient(l + 1, y, r - 1, y + 16, kWhite, RGB{225, 225, 225});
        c.Fill(l + 1, y + 16, r - 1, y + 17, kBorder);
        int cw = (n.width - 8) / static_cast<int>(n.columns.size());
        int x = l + 4;
        for (const std::string& header : n.columns) {
          Node hn = n;
          hn.text = header;
          Label(c, f, hn, x, y + 12, cw - 4, false, text);
          x += cw;
        }
        y += 17;
      }
      for (std::size_t row = 0; row < n.rows.size() && y < b; ++row, y += 16) {
        if (static_cast<int>(row) == n.selected) c.Fill(l + 1, y, r - 1, y + 16, kPressed);
        int x = l + 4;
        // Widths follow the row's own cell count, not the headers': in a table 208 wide, four
        // cells get 50 each, of which 46 hold text. An empty row must not reach the division.
        int cw = n.rows[row].empty() ? n.width : (n.width - 8) / static_cast<int>(n.rows[row].size());
        for (const std::string& cell : n.rows[row]) {
          Node cn = n;
          cn.text = cell;
          Label(c, f, cn, x, y + 12, cw - 4, false, text);
          x += cw;
        }
      }
      break;
    }
    case Kind::kSlider:
    case Kind::kProgress:
      c.Fill(l, t + n.height / 2 - 2, r, t + n.height / 2 + 2, kBorder);
      break;
    case Kind::kSeparator: c.Fill(l, t + n.height / 2, r, t + n.height / 2 + 1, kBorder); break;
    case Kind::kArrows:
      c.Frame(l, t, r, b, kBorder);
      Label(c, f, n, l, baseline, n.width, true, text);
      break;
    // Nothing here: its look comes from the shapes painted after the switch.
    case Kind::kCanvas: break;
    case Kind::kTextView: {
      c.Fill(l, t, r, b, kWhite);
      c.Frame(l, t, r, b, kBorder);
      // One pixel inside the frame, so that text can't overwrite the border.
      Clip old = c.SetClip(Clip{l + 1, t + 1, r - 1, b - 1});
      int y = t + 13;
      // Baselines up to 11 pixels below the bottom edge are still drawn, so a line only partly in
      // sight shows its upper part.
      for (std::size_t at = 0; at <= n.text.size() && y < b + 12; y += 13) {
        std::size_t end = n.text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = n.text.size();
        f.Draw(c, l + 4, y, n.text.substr(at, end - at), text);
        at = end + 1;
      }
      c.RestoreClip(old);
      break;
    }
  }
  if (!n.drawing.empty()) {
    Clip old = c.SetClip(Clip{l, t, r, b});
    PaintShapes(c, f, n.drawing, l, t);
    c.RestoreClip(old);
  }
  PaintChildren(c, f, n, oy);
}

// Plain data only past setjmp: libpng returns there on errors.
bool EncodePng(std::FILE* out, int width, int height, const png_byte* pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng comes back here with a non-zero result when a later call fails. png and info were set
  // before this point and don't change until they are destroyed, so their values hold after the
  // jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed RGB, 3 bytes a pixel without padding, from the top down. The cast makes the
  // offset a ptrdiff_t product, wider than int on 64-bit platforms.
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<std::ptrdiff_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WriteCanvas(const Canvas& canvas, const Font& font, const std::filesystem::path& path, std::string* error) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  std::vector<png_byte> rows(canvas.Pixels().size() * 3);
  for (std::size_t i = 0; i < canvas.Pixels().size(); ++i) std::memcpy(&rows[i * 3], canvas.Pixels()[i].data(), 3);
  // The result is kept so that the file is closed on both outcomes.
  bool ok = EncodePng(out, canvas.Width(), canvas.Height(), rows.data());
  std::fclose(out);
  if (!ok) {
    if (error) *error = "libpng could not write " + path.string();
    return false;
  }
  // Still a success: without a font the result is true and error holds a note, so callers must
  // judge by the result, not by whether error is filled.
  if (!font.Ok() && error) *error = "no font: the picture has no text";
  return true;
}

}  // namespace

bool WritePng(int width, int height, const std::vector<Shape>& shapes, const std::filesystem::path& path,
              std::string* error) {
  Canvas canvas(std::clamp(width, 1, 4096), std::clamp(height, 1, 4096));
  Font font;
  // A new canvas has the window's grey, so the black ground has to be painted first.
  canvas.Fill(0, 0, canvas.Width(), canvas.Height(), RGB{0, 0, 0});
  PaintShapes(canvas, font, shapes, 0, 0);
  return WriteCanvas(canvas, font, path, error);
}

bool WritePng(const Node& window, const std::filesystem::path& path, std::string* error) {
  int width = std::max(window.width, 1), height = std::max(window.height, 1) + kTitleBar;
  Canvas canvas(width, height);
  Font font;
  canvas.Gradient(0, 0, width, kTitleBar, RGB{232, 232, 232}, RGB{196, 196, 196});
  canvas.Fill(0, kTitleBar - 1, width, kTitleBar, kBorder);
  for (int i = 0; i < 3; ++i) {
    RGB lights[3] = {RGB{236, 95, 90}, RGB{245, 190, 80}, RGB{100, 200, 90}};
    // Squares of 12 pixels at x = 8, 26 and 44.
    canvas.Fill(8 + i * 18, 5, 20 + i * 18, 17, lights[i]);
  }
  std::string title = Fit(font, window.text, width - 80);
  font.Draw(canvas, (width - font.Width(title)) / 2, 15, title, kText);
  Paint(canvas, font, window, kTitleBar);
  // Drawn last, since the gradient and the window's content reach the outer pixels.
  canvas.Frame(0, 0, width, height, kBorder);
  return WriteCanvas(canvas, font, path, error);
}

}  // namespace screens
