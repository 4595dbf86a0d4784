/*
 * Draws bilevel pages in memory and moves them through libtiff, either as multi-page fax files or
 * as bare G3 streams. The writers share one set of tags, so a page is laid out alike in each case:
 * one strip holding all rows, one-dimensional coding, LSB-first code bits. Since libtiff codes
 * only within a TIFF, the stream functions go through a scratch file: encoding writes rows and
 * reads the raw strip back, decoding writes the raw strip and reads rows back.
 */
#include "sim/faxmodem/FaxImage.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <tiffio.h>

namespace sim::faxmodem {

namespace {

// Pel x is bit 7 - (x & 7) of byte x >> 3: x = 10 sets 0x20 in byte 1. It only ever blackens, and
// the caller keeps x within the row.
void SetPel(std::vector<std::uint8_t>& row, int x) { row[static_cast<std::size_t>(x >> 3)] |= 0x80 >> (x & 7); }

// Must run before a page's first row is written, as libtiff needs the size and the coding by then.
// Of the page it uses only the width, the number of rows and the resolution.
void PageTags(TIFF* t, const Bitmap& page, int pageNumber, int pages, bool raw) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<int>(page.rows.size()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // This is the order of the coded bits in the file; the rows handed to libtiff still have their
  // first pel in bit 7.
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip for the whole page is what lets EncodeG3 and DecodeG3 move a complete stream as raw
  // strip 0.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<int>(page.rows.size()));
  // Fill bits make each EOL end on a byte boundary. The 2-D option is left out, so every row is
  // coded on its own.
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, page.fine ? 196.0f : 98.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (!raw) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, pageNumber, pages);
  }
}

}  // namespace

// The same name gives the same path throughout a process, so two uses of one name must not
// overlap.
std::string ScratchFile(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path();
  return (dir / ("zelvfax-" + std::to_string(::getpid()) + "-" + name)).string();
}

// The same arguments give the same page, since all variation comes from the seeded generator.
// Width and height must be at least 1, because the frame writes the first and last row and column.
Bitmap MakeTestPage(int width, int height, unsigned seed, bool fine) {
  Bitmap b;
  b.width = width;
  b.fine = fine;
  std::mt19937 rng(seed);
  // Rounded up to whole bytes: 1728 pels take 216 bytes, 1730 take 217.
  std::size_t bytes = static_cast<std::size_t>((width + 7) / 8);
  b.rows.assign(static_cast<std::size_t>(height), std::vector<std::uint8_t>(bytes, 0));
  // text-like lines of strokes
  for (int y = 20; y + 12 < height; y += 24) {
    if (rng() % 5 == 0) continue;  // blank gaps
    int x = 40 + static_cast<int>(rng() % 40);
    while (x < width - 60) {
      int w = 2 + static_cast<int>(rng() % 12);
      int h = 4 + static_cast<int>(rng() % 9);
      // Strokes stand on a common baseline: with h = 4 the rows y + 8 to y + 11 are filled. The
      // outer loop's bound keeps y + 11 inside the page.
      for (int yy = y + 12 - h; yy < y + 12; ++yy)
        for (int xx = x; xx < x + w && xx < width; ++xx) SetPel(b.rows[static_cast<std::size_t>(yy)], xx);
      x += w + 1 + static_cast<int>(rng() % 8);
      if (rng() % 9 == 0) x += 20;
    }
  }
  // a frame and a box with a long black run
  for (int x = 0; x < width; ++x) {
    SetPel(b.rows[0], x);
    SetPel(b.rows[static_cast<std::size_t>(height - 1)], x);
  }
  for (int y = 0; y < height; ++y) {
    SetPel(b.rows[static_cast<std::size_t>(y)], 0);
    SetPel(b.rows[static_cast<std::size_t>(y)], width - 1);
  }
  // The bar is up to six rows high and width - 20 pels long, 1708 at a width of 1728, with white
  // between it and the frame.
  for (int y = height / 2; y < height / 2 + 6 && y < height; ++y)
    for (int x = 10; x < width - 10; ++x) SetPel(b.rows[static_cast<std::size_t>(y)], x);
  return b;
}

Bitmap MakeDensePage(int width, int height) {
  Bitmap b;
  b.width = width;
  std::size_t bytes = static_cast<std::size_t>((width + 7) / 8);
  b.rows.assign(static_cast<std::size_t>(height), std::vector<std::uint8_t>(bytes, 0));
  // Even rows start with one white pel and odd rows with three; after that both alternate black
  // and white on the same columns.
  for (int y = 0; y < height; ++y)
    for (int x = 1 + (y & 1) * 2; x < width; x += 2) SetPel(b.rows[static_cast<std::size_t>(y)], x);
  return b;
}

void WriteTiffF(const std::string& path, const std::vector<Bitmap>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("cannot write " + path);
  int n = 0;
  for (const Bitmap& page : pages) {
    // Tags belong to one directory, so they are set again for each page; page numbers count from
    // 0.
    PageTags(t, page, n++, static_cast<int>(pages.size()), false);
    for (std::size_t y = 0; y < page.rows.size(); ++y) {
      // Copied because TIFFWriteScanline takes a non-const buffer.
      std::vector<std::uint8_t> row = page.rows[y];
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// A file that cannot be opened gives an empty list. A page whose rows stop being readable keeps
// those read so far, so it may be shorter than its length tag says.
std::vector<Bitmap> ReadTiff(const std::string& path) {
  std::vector<Bitmap> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  do {
    std::uint32_t width = 0, height = 0;
    float yres = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    Bitmap b;
    b.width = static_cast<int>(width);
    // The limit lies between the two resolutions written here: 98 is normal, 196 is fine. A
    // missing tag leaves 0 and so normal.
    b.fine = yres > 150;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (std::uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(t, row.data(), y, 0) < 0) break;
      std::vector<std::uint8_t> r(row.begin(), row.begin() + (width + 7) / 8);
      // Bitmaps hold black as 1, so rows stored with black as 0 are inverted.
      if (photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& v : r) v = static_cast<std::uint8_t>(~v);
      b.rows.push_back(std::move(r));
    }
    pages.push_back(std::move(b));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

std::vector<std::uint8_t> EncodeG3(const Bitmap& page) {
  std::string path = ScratchFile("encode.tif");
  {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) throw std::runtime_error("cannot write " + path);
    PageTags(t, page, 0, 1, true);
    for (std::size_t y = 0; y < page.rows.size(); ++y) {
      std::vector<std::uint8_t> row = page.rows[y];
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Closing writes out the strip and the directory, so it has to come before the file is opened
    // for reading.
    TIFFClose(t);
  }
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
  // Reads the coded bytes as stored, without decoding. A failed read gives an empty stream.
  tmsize_t n = TIFFReadRawStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  TIFFClose(t);
  std::filesystem::remove(path);
  return out;
}

Bitmap DecodeG3(const std::vector<std::uint8_t>& stream, int width, int rows) {
  std::string path = ScratchFile("decode.tif");
  Bitmap shape;
  shape.width = width;
  // The rows stay empty, as only their number goes into the tags.
  shape.rows.assign(static_cast<std::size_t>(rows), {});
  {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) throw std::runtime_error("cannot write " + path);
    PageTags(t, shape, 0, 1, true);
    TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(stream.data()), static_cast<tmsize_t>(stream.size()));
    TIFFClose(t);
  }
  // Damaged streams would otherwise print messages. The handlers belong to the whole process and
  // stay off afterwards.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  Bitmap b;
  b.width = width;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (int y = 0; y < rows; ++y) {
      // Cleared so that no pels of the previous row can show through where the decoder writes
      // nothing.
      std::fill(row.begin(), row.end(), 0);
      // The first row that fails ends the page, so a result with fewer rows than asked for shows
      // where decoding stopped.
      if (TIFFReadScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) break;
      b.rows.emplace_back(row.begin(), row.begin() + (width + 7) / 8);
    }
    TIFFClose(t);
  }
  std::filesystem::remove(path);
  return b;
}

}  // namespace sim::faxmodem
