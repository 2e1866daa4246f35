// End records that other writers get wrong in ways unzip, 7-Zip and Python still
// read: the archive opens here too, with every item, and its items test clean; a
// directory its end record describes wrongly is reported by the test as damage.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ReaderFixture.h"

using namespace reader_test;

namespace {

constexpr size_t kEndRecordSize = 22;

std::string TwoItems(const std::string& comment = "") {
  return BuildZip({Item("a.txt", std::string(70, 'a')), Item("b.txt", std::string(70, 'b'))}, "",
                  comment);
}

void Patch32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t Read32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

struct TCase {
  std::string what;
  std::function<std::string()> build;
  int items;
  std::string comment;
  bool damaged = false;  // unzip and 7zz report it, and so does a test here
};

}  // namespace

TEST(LenientDirectory, WhatThePeersReadOpensHere) {
  const std::vector<TCase> cases = {
      {"trailing bytes after the declared comment",
       [] { return TwoItems("12345") + "EXTRA"; }, 2, "12345"},
      {"a directory larger than its declared size",
       [] {
         std::string z = TwoItems();
         const size_t end = z.size() - kEndRecordSize;
         Patch32(z, end + 12, Read32(z, end + 12) - 10);
         return z;
       },
       2, "", true},
      {"an entry count past 65,535 without Zip64 records",
       [] {
         std::vector<TEntry> many;
         for (int i = 0; i < 65537; ++i) many.push_back(Item("f" + std::to_string(i), ""));
         return BuildZip(many);  // the 16-bit count wraps to 1
       },
       65537, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string path = folder / "peer.zip";
    WriteFile(path, c.build());
    std::unique_ptr<TOpenArchive> zip;
    EXPECT_EQ(NativeErrorOf([&] { zip = std::make_unique<TOpenArchive>(path); }), 0);
    if (!zip) continue;
    EXPECT_EQ((*zip)->FileCount(), c.items);
    EXPECT_EQ((*zip)->Comment(), c.comment);
    (*zip)->TestFiles("*.*", AnyItemSearchAttr, "");
    EXPECT_TRUE(zip->ItemFailures().empty());
    EXPECT_EQ(zip->DamageReports(), c.damaged ? 1 : 0);
  }
}

// A count that the headers do not bear out, short of whole turns of 65,536, is
// damage, never a reason to hide the entries past the count: refused as the peers
// refuse it when corrupted archives are not to be opened, else the directory is
// rebuilt from the local headers, every item in it.
TEST(LenientDirectory, ACountTheHeadersDoNotBearOutIsDamage) {
  for (const uint16_t count : {1, 3}) {
    SCOPED_TRACE(count);
    ScratchFolder folder;
    std::string z = BuildZip({Item("a.txt", "a"), Item("b.txt", "b")});
    const size_t end = z.size() - kEndRecordSize;
    z[end + 8] = z[end + 10] = static_cast<char>(count);
    WriteFile(folder / "c.zip", z);
    TZipArchiver strict(nullptr);
    strict.SetFileName(folder / "c.zip");
    strict.SetOpenCorruptedArchives(false);
    EXPECT_EQ(NativeErrorOf([&] { strict.OpenArchive(); }), NativeArchiveDamaged);
    TOpenArchive zip(folder / "c.zip");
    EXPECT_EQ(zip->FileCount(), 2);
  }
}
