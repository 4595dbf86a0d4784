/*
 * Checks the fork's file layout in memory, then the opening of a fork from an emulated machine's
 * disk. One sample fork feeds the tests, so its edge cases reach each of them: a large resource, a
 * named one and an empty one with a negative id. The disk test opens, closes and reopens files
 * against one chain, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/carbon/ResourceFile.h"
#include "platform/cf/testdata/MacTestMachine.h"

namespace carbon {
namespace {

ResourceFork Sample() {
  ResourceFork f;
  f.AddStringList(128, {"3.12", "3.12 DRV"});
  f.Add(FourCC("FLM_"), 128, std::vector<UInt8>(10000, 0xA5));
  f.Add(FourCC("FLM_"), 129, {1, 2, 3}, "second");
  f.Add(FourCC("FLM_"), -5, {});
  return f;
}

TEST(ResourceFile, TheForkSurvivesItsFileLayout) {
  std::vector<UInt8> bytes = EncodeResourceFork(Sample());
  // Header: data at 16, map behind the data.
  EXPECT_EQ(bytes[3], 16);
  std::optional<ResourceFork> back = DecodeResourceFork(bytes);
  ASSERT_TRUE(back);
  // Types come in numeric order, not in the order they were added: 'F' (0x46) sorts before 'S'
  // (0x53).
  EXPECT_EQ(back->Types(), (std::vector<ResType>{FourCC("FLM_"), FourCC("STR#")}));
  EXPECT_EQ(back->Find(FourCC("FLM_"), 128)->size(), 10000u);
  EXPECT_EQ(*back->Find(FourCC("FLM_"), 129), (std::vector<UInt8>{1, 2, 3}));
  EXPECT_EQ(back->NameOf(FourCC("FLM_"), 129), "second");
  // An empty resource is found as an empty vector, while a missing one gives null.
  ASSERT_NE(back->Find(FourCC("FLM_"), -5), nullptr);
  EXPECT_EQ(ParseStringList(*back->Find(FourCC("STR#"), 128)), (std::vector<std::string>{"3.12", "3.12 DRV"}));
  EXPECT_TRUE(DecodeResourceFork(EncodeResourceFork(ResourceFork{})));
}

TEST(ResourceFile, CutOrCorruptForksAreRefused) {
  std::vector<UInt8> bytes = EncodeResourceFork(Sample());
  // Nothing at all, one byte less than the 16-byte header, a cut among the data, and one byte
  // missing at the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{15}, std::size_t{100}, bytes.size() - 1})
    EXPECT_FALSE(DecodeResourceFork(std::vector<UInt8>(bytes.begin(), bytes.begin() + static_cast<long>(cut)))) << cut;
  std::vector<UInt8> bad = bytes;
  bad[16] = 0x7F;  // the first resource's length runs past the data
  EXPECT_FALSE(DecodeResourceFork(bad));
}

FSSpec SpecOf(const char* path) {
  FSRef ref{};
  std::snprintf(ref.macPath, sizeof ref.macPath, "%s", path);
  FSSpec spec{};
  FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
  return spec;
}

TEST(ResourceFile, OpensFromTheDiskOntoTheChain) {
  cftest::MacTestMachine mac;
  ASSERT_TRUE(WriteResourceFile("/Users/anna/FW.fn", Sample()));
  FSSpec spec = SpecOf("/Users/anna/FW.fn");
  SInt16 before = CurResFile();
  SInt16 ref = FSpOpenResFile(&spec, fsRdPerm);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(CurResFile(), ref);
  Handle h = Get1Resource(FourCC("FLM_"), 129);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 3);
  CloseResFile(ref);
  EXPECT_EQ(CurResFile(), before);
  FSSpec none = SpecOf("/Users/anna");
  // A length byte of 7 and seven characters replace the name, so the spec now points to a file
  // that does not exist.
  std::memcpy(none.name, "\x07none.fn", 8);
  spec = none;
  EXPECT_EQ(FSpOpenResFile(&spec, fsRdPerm), -1);
  EXPECT_EQ(ResError(), fnfErr);
  // Seven bytes cannot hold even the header, so the file is there but its map cannot be read.
  std::ofstream(ResourceForkHostPath("/Users/anna/FW.fn"), std::ios::trunc) << "garbage";
  spec = SpecOf("/Users/anna/FW.fn");
  EXPECT_EQ(FSpOpenResFile(&spec, fsRdPerm), -1);
  EXPECT_EQ(ResError(), kMapReadErr);
}

}  // namespace
}  // namespace carbon
