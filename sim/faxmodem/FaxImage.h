#pragma once
// Bilevel test pages and their files, through libtiff: TIFF-F files (the
// fax machine's), modified Huffman streams coded and decoded by libtiff's
// own G3 codec, and test images.
#include <cstdint>
#include <string>
#include <vector>

namespace sim::faxmodem {

// Rows of pels, packed, first pel in bit 7 of byte 0, 1 = black.
struct Bitmap {
  int width = 1728;
  std::vector<std::vector<std::uint8_t>> rows;
  bool fine = false;
  int Pel(int row, int x) const { return (rows[row][x >> 3] >> (7 - (x & 7))) & 1; }
};

// A page of text-like strokes, boxes and a few blank rows; seed varies it.
Bitmap MakeTestPage(int width, int height, unsigned seed, bool fine = false);
// Rows where the pels alternate (from a white one): the densest modified
// Huffman lines.
Bitmap MakeDensePage(int width, int height);

// TIFF-F: one IFD per page, modified Huffman with EOLs, LSB first.
void WriteTiffF(const std::string& path, const std::vector<Bitmap>& pages);
std::vector<Bitmap> ReadTiff(const std::string& path);

// A modified Huffman stream (LSB first, each row behind a byte-aligned
// EOL) by libtiff's codec, and decoded by it.
std::vector<std::uint8_t> EncodeG3(const Bitmap& page);
Bitmap DecodeG3(const std::vector<std::uint8_t>& stream, int width, int rows);

// A scratch file name below the system's temporary folder, unique to the process.
std::string ScratchFile(const std::string& name);

}  // namespace sim::faxmodem
