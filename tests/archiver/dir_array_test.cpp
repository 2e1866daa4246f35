// The directory item array, its name index and the hash beneath it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archiver/internal/directory/ZADirArray.h"
#include "archiver/ZAExcept.h"
#include "archiver/internal/directory/ZANameIndex.h"

namespace {

// ---- TZANameIndex ----------------------------------------------------------------

// An index with the names its entries stand for, as a directory keeps them.
class TIndexedNames {
 public:
  void Add(const std::string& name) {
    FNames.push_back(name);
    FIndex.Add(name);
  }
  void Update(int i, const std::string& name) {
    FIndex.Update(i, name);
    FNames[static_cast<std::size_t>(i)] = name;
  }
  void Delete(int i) {
    FIndex.Delete(i);
    FNames.erase(FNames.begin() + i);
  }
  void Clear() {
    FIndex.Clear();
    FNames.clear();
  }
  int Find(const std::string& name) {
    return FIndex.IndexOf(name, [this](int i) { return std::string_view(FNames[static_cast<std::size_t>(i)]); });
  }
  const TZANameIndex& Index() const { return FIndex; }

 private:
  std::vector<std::string> FNames;
  TZANameIndex FIndex;
};

TEST(TZANameIndex, FindsAsciiCaseInsensitively) {
  TIndexedNames list;
  list.Add("Alpha");
  list.Add("\xC3\x84.txt");  // Ä.txt
  EXPECT_EQ(list.Find("ALPHA"), 0);  // names added before the first look-up
  list.Add("beta");
  EXPECT_EQ(list.Find("Beta"), 2);   // and after it
  EXPECT_EQ(list.Find("\xC3\x84.TXT"), 1);
  EXPECT_EQ(list.Find("\xC3\xA4.txt"), -1);  // ä is not Ä
  EXPECT_EQ(list.Find("gamma"), -1);
  EXPECT_EQ(list.Find("Alph"), -1);
  EXPECT_EQ(list.Find(""), -1);
}

TEST(TZANameIndex, TheExactNameWinsThenTheEntryEnteredLast) {
  TIndexedNames list;
  list.Add("x");
  list.Add("X");
  EXPECT_EQ(list.Find("x"), 0);  // the name itself, not the one of another case
  EXPECT_EQ(list.Find("X"), 1);
  list.Add("x");
  EXPECT_EQ(list.Find("x"), 2);  // of two exact names, the one added last
  list.Update(0, "x");
  EXPECT_EQ(list.Find("x"), 0);  // updated last
  list.Delete(1);
  EXPECT_EQ(list.Find("x"), 1);  // rebuilt after the delete: the highest again
  EXPECT_EQ(list.Find("X"), 1);  // no exact name: another case, entered last
}

TEST(TZANameIndex, UpdateMovesOnlyItsOwnEntry) {
  TIndexedNames list;
  list.Add("a");
  list.Add("A");
  ASSERT_EQ(list.Find("A"), 1);
  list.Update(0, "b");  // entry 0 shares its key with entry 1
  EXPECT_EQ(list.Find("a"), 1);
  EXPECT_EQ(list.Find("b"), 0);
  list.Update(1, "c");
  EXPECT_EQ(list.Find("a"), -1);
  EXPECT_EQ(list.Find("c"), 1);
}

TEST(TZANameIndex, ChainsAreDroppedPastFiveEntriesPerBucketAndRebuiltLarger) {
  TIndexedNames list;
  EXPECT_EQ(list.Index().BucketCount(), 0u);
  list.Add("s0");
  EXPECT_EQ(list.Find("s0"), 0);
  EXPECT_EQ(list.Index().BucketCount(), 1000u);
  for (int i = 1; i < 5000; ++i) list.Add("s" + std::to_string(i));
  EXPECT_EQ(list.Index().BucketCount(), 1000u);
  EXPECT_TRUE(list.Index().ChainsValid());
  for (int i = 0; i < 5000; i += 7) ASSERT_EQ(list.Find("S" + std::to_string(i)), i);
  list.Add("s5000");  // 5,001 entries in 1,000 buckets
  EXPECT_EQ(list.Index().BucketCount(), 0u);
  EXPECT_FALSE(list.Index().ChainsValid());
  EXPECT_EQ(list.Find("S4321"), 4321);
  EXPECT_EQ(list.Index().BucketCount(), 5001u);
  EXPECT_TRUE(list.Index().ChainsValid());
  EXPECT_EQ(list.Find("s5000"), 5000);
}

TEST(TZANameIndex, ClearKeepsValidChains) {
  TIndexedNames list;
  list.Add("a");
  EXPECT_EQ(list.Find("a"), 0);
  list.Clear();
  EXPECT_TRUE(list.Index().ChainsValid());
  EXPECT_EQ(list.Find("a"), -1);
  list.Add("b");
  EXPECT_EQ(list.Find("b"), 0);
  EXPECT_EQ(list.Find("a"), -1);
}

// ---- TZADirArray -----------------------------------------------------------------

// A stream that counts how many of its kind are alive, so a test sees every free.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(int id = 0) : Id(id) { ++Alive; }
  ~TCountingStream() override { --Alive; }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override { return count; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  int64_t Size() const override { return 0; }
  void SetSize(int64_t) override {}

  const int Id;
  static inline int Alive = 0;
};

int StreamId(const TDirItem& item) {
  const auto* s = dynamic_cast<const TCountingStream*>(item.Work().Stream.get());
  return s ? s->Id : 0;
}

TDirItem MakeItem(const std::string& name, uint32_t tag) {
  TDirItem item;
  item.Name = name;
  item.CentralDir.crc32 = tag;
  uint8_t bytes[4];
  std::memcpy(bytes, &tag, sizeof tag);
  item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(0xCAFE, bytes, sizeof bytes));
  return item;
}

uint32_t TagOf(const TDirItem& item) {
  if (item.ExtraFields.size() != 1 || item.ExtraFields[0].data.size() != 4) return 0xFFFFFFFF;
  uint32_t tag;
  std::memcpy(&tag, item.ExtraFields[0].data.data(), sizeof tag);
  return tag;
}

void AddNamed(TZADirArray& dir, const std::string& name, uint32_t tag = 0) {
  const int index = dir.Count();
  dir.SetItemCount(index + 1);
  dir.SetItem(index, MakeItem(name, tag));
}

int Found(TZADirArray& dir, const std::string& name) {
  int no = -2;
  const bool found = dir.FileExists(name, no);
  EXPECT_EQ(found, no >= 0);
  return no;
}

int NativeErrorOf(const std::function<void()>& call, std::string* message = nullptr) {
  try {
    call();
  } catch (const EZAException& e) {
    if (message) *message = e.what();
    return e.NativeError();
  }
  return -1;
}

TEST(TZADirArray, StorageGrowsInDoublingSteps) {
  TZADirArray dir;
  EXPECT_EQ(dir.AllocItemCount(), 0);
  std::vector<std::pair<int, int>> steps;  // (count that grew it, slots after)
  for (int n = 1; n <= 25001; ++n) {
    const int before = dir.AllocItemCount();
    dir.SetItemCount(n);
    if (dir.AllocItemCount() != before) steps.emplace_back(n, dir.AllocItemCount());
  }
  const std::vector<std::pair<int, int>> expected = {
      {1, 1000}, {1001, 3000}, {3001, 7000}, {7001, 15000}, {15001, 25000}, {25001, 35000}};
  EXPECT_EQ(steps, expected);
  dir.SetItemCount(30000);  // one jump past the step: exactly what was asked
  EXPECT_EQ(dir.AllocItemCount(), 35000);
  dir.SetItemCount(50000);
  EXPECT_EQ(dir.AllocItemCount(), 50000);

  dir.Clear();
  EXPECT_EQ(dir.Count(), 0);
  EXPECT_EQ(dir.AllocItemCount(), 50000);  // Clear keeps the storage
  dir.SetItemCount(3);
  dir.SetItemCount(0);
  EXPECT_EQ(dir.AllocItemCount(), 0);  // Count := 0 releases it
  EXPECT_EQ(NativeErrorOf([&] { dir.SetItemCount(-1); }), 1);
}

TEST(TZADirArray, IndexErrorsChangeNothing) {
  TZADirArray dir;
  AddNamed(dir, "a", 1);
  AddNamed(dir, "b", 2);
  struct Case {
    const char* what;
    std::function<void(int)> call;
    int code;
  };
  const Case cases[] = {
      {"SetItem", [&](int i) { dir.SetItem(i, MakeItem("z", 9)); }, 1},
      {"GetItem", [&](int i) { (void)dir.GetItem(i); }, 2},
      {"GetItemPtr", [&](int i) { (void)dir.GetItemPtr(i); }, 3},
      {"DeleteItem", [&](int i) { dir.DeleteItem(i); }, 4},
      {"SetItemName", [&](int i) { dir.SetItemName(i, "z"); }, 59},
  };
  for (const Case& c : cases) {
    for (int index : {-1, 2, 1000}) {
      std::string message;
      EXPECT_EQ(NativeErrorOf([&] { c.call(index); }, &message), c.code) << c.what << " " << index;
      const std::string text = c.code == 59 ? "Hashed list of file names is invalid" : "Index out of bounds";
      char code[8];
      std::snprintf(code, sizeof code, "%05d", c.code);
      EXPECT_EQ(message, text + " - Native error: " + code) << c.what;
      ASSERT_EQ(dir.Count(), 2);
      EXPECT_EQ(dir.GetItem(0).Name, "a");
      EXPECT_EQ(TagOf(dir.GetItem(1)), 2u);
      EXPECT_EQ(Found(dir, "B"), 1);
      EXPECT_EQ(Found(dir, "z"), -1);
    }
  }
}

TEST(TZADirArray, NameListOutOfStepIsRefused) {
  TZADirArray dir;
  dir.SetItemCount(3);  // slots exist, but no name has been entered yet
  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { dir.SetItem(1, MakeItem("b", 1)); }, &message), 58);
  EXPECT_EQ(message, "Hashed list of file names is invalid - Native error: 00058");
  EXPECT_EQ(NativeErrorOf([&] { dir.SetItemName(2, "c"); }), 59);
  EXPECT_EQ(dir.GetItem(1).Name, "");
  EXPECT_EQ(dir.GetItem(2).Name, "");
  // In order they go in.
  dir.SetItemName(0, "a");
  dir.SetItem(1, MakeItem("b", 1));
  dir.SetItemName(2, "c");
  EXPECT_EQ(Found(dir, "C"), 2);
}

TEST(TZADirArray, ItemsOwnDeepCopiesOfTheirBlocks) {
  TZADirArray dir;
  TDirItem item = MakeItem("a", 7);
  dir.SetItemCount(1);
  dir.SetItem(0, item);
  const uint8_t other55[4] = {0x55, 0, 0, 0};
  item.ExtraFields.Replace(0, other55);
  EXPECT_EQ(TagOf(item), 0x55u);
  EXPECT_EQ(TagOf(dir.GetItem(0)), 7u);
  TDirItem copy = dir.GetItem(0);
  copy.ExtraFields.clear();
  EXPECT_EQ(TagOf(dir.GetItem(0)), 7u);

  TZADirArray other;
  other.Assign(dir);
  const uint8_t other66[4] = {0x66, 0, 0, 0};
  dir.GetItemPtr(0)->ExtraFields.Replace(0, other66);
  EXPECT_EQ(TagOf(other.GetItem(0)), 7u);
}

std::vector<std::pair<uint16_t, std::string>> BlocksOf(const TZAExtraBlocks& blocks) {
  std::vector<std::pair<uint16_t, std::string>> seen;
  for (const TZAExtraBlockView block : blocks) seen.emplace_back(block.headerID, std::string(block.data.begin(), block.data.end()));
  return seen;
}

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The blocks of one area keep their order through every change, and a block
// added from the area's own bytes is copied whole.
TEST(TZAExtraBlocks, ChangesKeepTheOtherBlocksInOrder) {
  using TSeen = std::vector<std::pair<uint16_t, std::string>>;
  TZAExtraBlocks blocks;
  EXPECT_TRUE(blocks.empty());
  blocks.push_back(TZAExtraBlockView(0x5455, Bytes("\x01" "abcd")));
  blocks.push_back(TZAExtraBlockView(0x7875, Bytes("")));
  blocks.push_back(TZAExtraBlockView(0x0009, Bytes("xyz")));
  EXPECT_EQ(blocks.size(), 3u);
  EXPECT_EQ(BlocksOf(blocks), (TSeen{{0x5455, "\x01" "abcd"}, {0x7875, ""}, {0x0009, "xyz"}}));
  EXPECT_EQ(blocks[1].headerID, 0x7875);
  EXPECT_EQ(blocks.back().headerID, 0x0009);

  blocks.Replace(1, Bytes("longer now"));
  blocks.push_back(blocks[0]);
  EXPECT_EQ(BlocksOf(blocks), (TSeen{{0x5455, "\x01" "abcd"}, {0x7875, "longer now"}, {0x0009, "xyz"}, {0x5455, "\x01" "abcd"}}));
  EXPECT_EQ(blocks.EraseIf([](const TZAExtraBlockView& b) { return b.headerID == 0x5455; }), 2u);
  EXPECT_EQ(BlocksOf(blocks), (TSeen{{0x7875, "longer now"}, {0x0009, "xyz"}}));
  blocks.erase(0);
  EXPECT_EQ(BlocksOf(blocks), (TSeen{{0x0009, "xyz"}}));
  blocks.erase(0);
  EXPECT_TRUE(blocks.empty());

  const std::string area("\x01\x00\x02\x00hi\x02\x00\x00\x00", 10);
  blocks.AppendArea(Bytes(area));
  EXPECT_EQ(BlocksOf(blocks), (TSeen{{1, "hi"}, {2, ""}}));
  // Bytes that are not whole blocks are refused, and nothing is appended.
  EXPECT_THROW(blocks.AppendArea(Bytes(std::string("\x01\x00\x05\x00hi", 6))), std::invalid_argument);
  EXPECT_THROW(blocks.AppendArea(Bytes(std::string("\x01\x00", 2))), std::invalid_argument);
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_THROW(blocks.push_back(TZAExtraBlockView(3, Bytes(std::string(65536, 'x')))), std::length_error);
}

// An item's raw name, Zip64 values and comment share one side record: each
// stays what it was set to whatever happens to the others, and copies are deep.
TEST(TZADirArray, AnItemsRareValuesStayApartAndCopyDeep) {
  TDirItem item;
  item.Name = "a";
  EXPECT_EQ(item.Comment(), "");
  EXPECT_EQ(item.Zip64ExtInfo().relOffsetLH, 0);
  item.KeepRawName("raw a");
  item.EditZip64ExtInfo().relOffsetLH = 0x123456789LL;
  item.SetComment("note");
  TDirItem copy = item;
  copy.SetComment("");
  copy.KeepRawName("a");
  copy.EditZip64ExtInfo().relOffsetLH = 5;
  EXPECT_EQ(copy.Comment(), "");
  EXPECT_EQ(copy.RawName(), "a");
  EXPECT_EQ(copy.Zip64ExtInfo().relOffsetLH, 5);
  EXPECT_EQ(item.Comment(), "note");
  EXPECT_EQ(item.RawName(), "raw a");
  EXPECT_EQ(item.Zip64ExtInfo().relOffsetLH, 0x123456789LL);
}

TEST(TZADirArray, DeletedSlotComesBackEmpty) {
  TZADirArray dir;
  AddNamed(dir, "a", 1);
  AddNamed(dir, "b", 2);
  AddNamed(dir, "c", 3);
  dir.GetItemPtr(2)->SetSourceStream(std::make_unique<TCountingStream>());
  dir.DeleteItem(1);
  ASSERT_EQ(dir.Count(), 2);
  EXPECT_EQ(TagOf(dir.GetItem(1)), 3u);  // the item before the reused slot keeps its blocks
  EXPECT_NE(dir.GetItem(1).Work().Stream, nullptr);
  dir.SetItemCount(3);
  const TDirItem fresh = dir.GetItem(2);
  EXPECT_TRUE(fresh.ExtraFields.empty());
  EXPECT_EQ(fresh.Work().Stream, nullptr);
  EXPECT_EQ(fresh.Name, "");
  EXPECT_EQ(TagOf(dir.GetItem(1)), 3u);
  EXPECT_EQ(Found(dir, "c"), 1);
  EXPECT_EQ(Found(dir, "b"), -1);
}

TEST(TZADirArray, DeletingManyAtOnceMatchesDeletingOneByOne) {
  const std::vector<std::vector<int>> cases = {{0}, {5}, {0, 1, 2}, {1, 3, 5}, {0, 1, 2, 3, 4, 5}, {2, 4}};
  for (const std::vector<int>& doomed : cases) {
    TZADirArray many;
    TZADirArray single;
    for (const char* name : {"a", "B", "b", "c", "A", "d"}) {
      AddNamed(many, name, static_cast<uint32_t>(name[0]));
      AddNamed(single, name, static_cast<uint32_t>(name[0]));
    }
    many.DeleteItems(doomed);
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) single.DeleteItem(*it);
    ASSERT_EQ(many.Count(), single.Count());
    for (int i = 0; i < many.Count(); ++i) {
      EXPECT_EQ(many.GetItem(i).Name, single.GetItem(i).Name);
      EXPECT_EQ(TagOf(many.GetItem(i)), TagOf(single.GetItem(i)));
    }
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(Found(many, name), Found(single, name)) << name;
  }
  TZADirArray dir;
  AddNamed(dir, "a");
  AddNamed(dir, "b");
  EXPECT_EQ(NativeErrorOf([&] { dir.DeleteItems({0, 2}); }), 4);
  EXPECT_EQ(NativeErrorOf([&] { dir.DeleteItems({1, 1}); }), 4);
  EXPECT_EQ(dir.Count(), 2);
}

TEST(TZADirArray, ShrinkingDropsItemsAndTheirNames) {
  TZADirArray dir;
  AddNamed(dir, "a", 1);
  AddNamed(dir, "b", 2);
  AddNamed(dir, "c", 3);
  EXPECT_EQ(Found(dir, "c"), 2);
  dir.SetItemCount(1);
  EXPECT_EQ(Found(dir, "c"), -1);  // never an index beyond Count
  EXPECT_EQ(Found(dir, "a"), 0);
  dir.SetItemCount(3);
  EXPECT_EQ(dir.GetItem(2).Name, "");
  EXPECT_TRUE(dir.GetItem(2).ExtraFields.empty());
  dir.SetItemName(1, "b2");
  EXPECT_EQ(Found(dir, "B2"), 1);
}

// Two names that differ only in case share one key; every change must touch the
// entry of its own index, not the one the key finds first.
TEST(TZADirArray, CaseDuplicatesKeepTheIndexInStep) {
  {
    TZADirArray dir;
    AddNamed(dir, "A.txt", 1);
    AddNamed(dir, "a.TXT", 2);
    AddNamed(dir, "b", 3);
    EXPECT_EQ(Found(dir, "A.txt"), 0);
    EXPECT_EQ(Found(dir, "a.TXT"), 1);
    EXPECT_EQ(Found(dir, "a.txt"), -1);  // two in other cases: which one is meant is unknown
    EXPECT_EQ(dir.IndexOfExact("a.TXT"), 1);
    EXPECT_EQ(dir.IndexOfExact("a.txt"), -1);
    EXPECT_EQ(dir.NamedAlike("A.TXT"), (std::vector<int>{0, 1}));
    dir.DeleteItem(0);
    EXPECT_EQ(Found(dir, "A.TXT"), 0);
    EXPECT_EQ(Found(dir, "b"), 1);
    EXPECT_EQ(dir.GetItem(0).Name, "a.TXT");
  }
  {
    TZADirArray dir;
    AddNamed(dir, "A", 1);
    AddNamed(dir, "a", 2);
    EXPECT_EQ(Found(dir, "a"), 1);
    dir.SetItemName(0, "c");  // the key "a" finds item 1, yet item 0 is renamed
    EXPECT_EQ(dir.GetItem(0).Name, "c");
    EXPECT_EQ(Found(dir, "C"), 0);
    EXPECT_EQ(Found(dir, "A"), 1);
    dir.SetItem(1, MakeItem("d", 4));
    EXPECT_EQ(Found(dir, "a"), -1);
    EXPECT_EQ(Found(dir, "d"), 1);
    EXPECT_EQ(Found(dir, "c"), 0);
  }
  {
    // A fresh slot named while another item already has the empty name.
    TZADirArray dir;
    dir.SetItemCount(2);
    dir.SetItemName(0, "");
    dir.SetItemName(1, "x");
    EXPECT_EQ(Found(dir, "x"), 1);
    EXPECT_EQ(Found(dir, ""), 0);
  }
}

TEST(TZADirArray, FileExistsFoldsAsciiOnly) {
  TZADirArray dir;
  AddNamed(dir, "Dir/\xC3\x84rger.TXT");  // Dir/Ärger.TXT
  EXPECT_EQ(Found(dir, "dir/\xC3\x84RGER.txt"), 0);
  EXPECT_EQ(Found(dir, "dir/\xC3\xA4rger.txt"), -1);  // ä
}

TEST(TZADirArray, StreamsAreFreedOnceAndOnlyWhenNoItemHoldsThem) {
  ASSERT_EQ(TCountingStream::Alive, 0);
  {
    TZADirArray dir;
    AddNamed(dir, "owned");
    AddNamed(dir, "borrowed");
    TCountingStream callers;
    dir.GetItemPtr(0)->SetSourceStream(new TCountingStream(1), true);
    dir.GetItemPtr(1)->SetSourceStream(&callers, false);
    EXPECT_TRUE(dir.GetItem(0).Work().bDestroyStream);
    EXPECT_FALSE(dir.GetItem(1).Work().bDestroyStream);
    EXPECT_EQ(TCountingStream::Alive, 2);

    TZADirArray snapshot;
    snapshot.Assign(dir);
    dir.DeleteItem(0);  // the snapshot still holds the owned stream
    EXPECT_EQ(TCountingStream::Alive, 2);
    EXPECT_EQ(StreamId(snapshot.GetItem(0)), 1);
    dir.Assign(snapshot);  // a rollback: the live directory gets it back
    snapshot.Clear();
    EXPECT_EQ(TCountingStream::Alive, 2);
    {
      const TDirItem held = dir.GetItem(0);
      dir.DeleteItem(0);
      EXPECT_EQ(TCountingStream::Alive, 2);  // the copy still holds it
    }
    EXPECT_EQ(TCountingStream::Alive, 1);  // freed with the last holder
    dir.Clear();
    EXPECT_EQ(TCountingStream::Alive, 1);  // the caller's stream is never freed here
  }
  EXPECT_EQ(TCountingStream::Alive, 0);

  struct Case {
    const char* how;
    std::function<void(TZADirArray&)> drop;
  };
  const Case cases[] = {
      {"Clear", [](TZADirArray& d) { d.Clear(); }},
      {"Count := 0", [](TZADirArray& d) { d.SetItemCount(0); }},
      {"shrink", [](TZADirArray& d) { d.SetItemCount(1); }},
      {"DeleteItem", [](TZADirArray& d) { d.DeleteItem(1); }},
      {"SetItem over it", [](TZADirArray& d) { d.SetItem(1, MakeItem("new", 0)); }},
      {"ReleaseStream", [](TZADirArray& d) { d.GetItemPtr(1)->ReleaseStream(); }},
      {"Assign", [](TZADirArray& d) { d.Assign(TZADirArray()); }},
  };
  for (const Case& c : cases) {
    TZADirArray dir;
    AddNamed(dir, "a");
    AddNamed(dir, "b");
    dir.GetItemPtr(1)->SetSourceStream(std::make_unique<TCountingStream>(2));
    ASSERT_EQ(TCountingStream::Alive, 1);
    c.drop(dir);
    EXPECT_EQ(TCountingStream::Alive, 0) << c.how;
  }
  {
    TZADirArray dir;
    AddNamed(dir, "a");
    dir.GetItemPtr(0)->SetSourceStream(new TCountingStream(3), true);
  }
  EXPECT_EQ(TCountingStream::Alive, 0);  // the destructor lets go too
}

TEST(TZADirArray, AssignAppendAndTags) {
  TZADirArray dir;
  AddNamed(dir, "a", 1);
  AddNamed(dir, "B", 2);
  dir.GetItemPtr(1)->Tagged = true;
  dir.Assign(dir);  // itself: unchanged
  ASSERT_EQ(dir.Count(), 2);
  dir.Append(dir);  // itself: doubled
  ASSERT_EQ(dir.Count(), 4);
  EXPECT_EQ(TagOf(dir.GetItem(3)), 2u);
  EXPECT_EQ(Found(dir, "B"), 3);  // of two exact names, the one entered last
  EXPECT_TRUE(dir.GetItem(3).Tagged);
  dir.ClearTags();
  EXPECT_FALSE(dir.GetItem(1).Tagged);
  EXPECT_FALSE(dir.GetItem(3).Tagged);

  TZADirArray other;
  AddNamed(other, "zzz", 9);
  other.Assign(dir);
  EXPECT_EQ(other.Count(), 4);
  EXPECT_EQ(Found(other, "zzz"), -1);
  EXPECT_EQ(Found(other, "a"), 2);
}

// Deletes from an array whose blocks a snapshot shares, wherever they fall: the
// live side ends up with exactly the items left, its slots past the end empty,
// and the snapshot keeps every item and stream.
TEST(TZADirArray, DeletingFromSharedBlocksLeavesTheSnapshotWhole) {
  std::vector<std::vector<int>> cases = {{0}, {2499}, {1023, 1024}, {5, 1030, 2100}, {}, {}};
  for (int i = 1000; i < 2500; ++i) cases[4].push_back(i);  // from inside one block to the end
  for (int i = 0; i < 2500; i += 2) cases[5].push_back(i);  // every other item
  for (const std::vector<int>& doomed : cases) {
    {
      TZADirArray live;
      for (int i = 0; i < 2500; ++i) AddNamed(live, "f" + std::to_string(i), static_cast<uint32_t>(i + 1));
      live.GetItemPtr(1500)->SetSourceStream(new TCountingStream(1500), true);
      TZADirArray snap;
      snap.ShareItemsOf(live);
      live.DeleteItems(doomed);

      std::vector<uint32_t> left;
      for (int i = 0; i < 2500; ++i)
        if (!std::binary_search(doomed.begin(), doomed.end(), i)) left.push_back(static_cast<uint32_t>(i + 1));
      ASSERT_EQ(live.Count(), static_cast<int>(left.size()));
      for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(TagOf(*std::as_const(live).GetItemPtr(static_cast<int>(i))), left[i]) << i;
      ASSERT_EQ(snap.Count(), 2500);
      for (int i = 0; i < 2500; ++i) ASSERT_EQ(TagOf(*std::as_const(snap).GetItemPtr(i)), static_cast<uint32_t>(i + 1)) << i;
      EXPECT_EQ(StreamId(snap.GetItem(1500)), 1500);
      // Growing again shows empty slots, never an item left behind.
      live.SetItemCount(2500);
      for (int i = static_cast<int>(left.size()); i < 2500; ++i) ASSERT_TRUE(live.GetItemPtr(i)->Name.empty()) << i;
      snap.SetItemCount(0);
      // The stream lives on only where the live side kept its item.
      EXPECT_EQ(TCountingStream::Alive, std::binary_search(doomed.begin(), doomed.end(), 1500) ? 0 : 1);
    }
    EXPECT_EQ(TCountingStream::Alive, 0);
  }
}

// A snapshot that shares blocks: each side's changes, deletes, clears and
// shrinks stay its own, across more than one block of items.
TEST(TZADirArray, SharedSnapshotAndLiveArrayNeverSeeEachOthersChanges) {
  TZADirArray live;
  for (int i = 0; i < 2500; ++i) AddNamed(live, "f" + std::to_string(i), static_cast<uint32_t>(i + 1));
  live.GetItemPtr(7)->SetSourceStream(new TCountingStream(7), true);
  TZADirArray snap;
  snap.ShareItemsOf(live);

  live.GetItemPtr(3)->CentralDir.crc32 = 99;
  live.SetItemName(2000, "renamed");
  live.DeleteItems({0, 1500});
  live.ClearTags();
  EXPECT_EQ(snap.GetItemPtr(3)->CentralDir.crc32, 4u);
  EXPECT_EQ(Found(snap, "F2000"), 2000);
  EXPECT_EQ(Found(snap, "renamed"), -1);
  EXPECT_EQ(Found(live, "renamed"), 1998);
  ASSERT_EQ(snap.Count(), 2500);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(TagOf(*std::as_const(snap).GetItemPtr(i)), static_cast<uint32_t>(i + 1));

  // Emptying or shrinking one side leaves the other's items whole.
  live.ShareItemsOf(snap);
  snap.Clear();
  ASSERT_EQ(live.Count(), 2500);
  EXPECT_EQ(TagOf(live.GetItem(2499)), 2500u);
  EXPECT_EQ(StreamId(live.GetItem(7)), 7);
  snap.ShareItemsOf(live);
  live.SetItemCount(10);
  EXPECT_EQ(TagOf(snap.GetItem(2499)), 2500u);
  EXPECT_EQ(Found(snap, "f2499"), 2499);
  EXPECT_EQ(Found(live, "f2499"), -1);
  snap.SetItemCount(0);
  live.SetItemCount(0);
  EXPECT_EQ(TCountingStream::Alive, 0);
}

// ---- Randomised model test -------------------------------------------------------
//
// The directory against a plain vector, with names that repeat exactly and in other
// cases.  The model also follows the name index's entry order (which entry went into
// the hash last), so that a look-up of a duplicated name is checked for the exact
// index, not only for one of the right name.

struct TModelItem {
  std::string name;
  uint32_t tag = 0;
  int streamId = 0;
  std::string key;  // ASCII lower-case name
};

class TModelIndex {
 public:
  void Add(const std::vector<TModelItem>& items) {
    FStamps.resize(items.size());
    if (FExists && FValid) Stamp(static_cast<int>(items.size()) - 1);
    if (FExists && static_cast<int64_t>(items.size()) > 5 * static_cast<int64_t>(FSize)) FExists = FValid = false;
  }
  void Update(int index) {
    if (FExists && FValid) Stamp(index);
  }
  // Deleting entry i moves the later entries down and makes the hash rebuild.
  void Erase(int index) {
    FStamps.erase(FStamps.begin() + index);
    FValid = false;
  }
  void Reset() { FStamps.clear(); }
  int Expected(const std::vector<TModelItem>& items, const std::string& query) {
    if (!FExists) {
      FExists = true;
      FSize = std::max<std::size_t>(items.size(), 1000);
    }
    if (!FValid) {
      for (std::size_t i = 0; i < items.size(); ++i) Stamp(static_cast<int>(i));
      FValid = true;
    }
    // The name itself wins (of several, the one entered last); else the only
    // name of another case; several of those mean no item.
    const std::string key = ZALowerCaseAscii(query);
    int exact = -1;
    int otherCase = -1;
    int otherCases = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].key != key) continue;
      if (items[i].name != query) {
        ++otherCases;
        otherCase = static_cast<int>(i);
      } else if (exact < 0 || FStamps[i] > FStamps[static_cast<std::size_t>(exact)]) {
        exact = static_cast<int>(i);
      }
    }
    return exact >= 0 ? exact : otherCases == 1 ? otherCase : -1;
  }

 private:
  void Stamp(int index) { FStamps[static_cast<std::size_t>(index)] = ++FClock; }

  bool FExists = false;
  bool FValid = false;
  std::size_t FSize = 0;
  uint64_t FClock = 0;
  std::vector<uint64_t> FStamps;  // when each entry last went into the hash
};

class DirArrayModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TCountingStream::Alive, 0); }

  std::string RandomName() {
    const int base = Pick(2500);
    std::string name = (base % 3 ? "dir" + std::to_string(base % 37) + "/" : std::string()) + "File" +
                       std::to_string(base) + ".Txt";
    if (base % 11 == 0) name += Pick(2) ? "\xC3\x84" : "\xC3\xA4";  // Ä / ä: different names
    for (char& c : name) {
      if (std::isalpha(static_cast<unsigned char>(c)) && Pick(4) == 0) c = static_cast<char>(c ^ 0x20);
    }
    return name;
  }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }

  TDirItem ItemFor(const TModelItem& m) {
    TDirItem item = MakeItem(m.name, m.tag);
    if (m.streamId) item.SetSourceStream(new TCountingStream(m.streamId), true);
    return item;
  }
  TModelItem NewModelItem() {
    TModelItem m;
    m.name = RandomName();
    m.key = ZALowerCaseAscii(m.name);
    m.tag = ++FNextTag;
    if (Pick(5) == 0) m.streamId = ++FNextStream;
    return m;
  }

  void Add() {
    const TModelItem m = NewModelItem();
    const int index = FDir.Count();
    FDir.SetItemCount(index + 1);
    if (Pick(2)) {
      FDir.SetItem(index, ItemFor(m));
    } else {
      // As the directory reader and the adding code do: fill in place, then name.
      TDirItem* slot = FDir.GetItemPtr(index);
      *slot = ItemFor(m);
      slot->Name.clear();
      FDir.SetItemName(index, m.name);
    }
    FModel.push_back(m);
    FIndex.Add(FModel);
  }
  void Set() {
    if (FModel.empty()) return;
    const int index = Pick(static_cast<int>(FModel.size()));
    TModelItem m;
    TDirItem item;
    if (Pick(2)) {
      m = NewModelItem();
      item = ItemFor(m);
    } else {
      // A copy of another item under a new name: both then share its stream.
      const int from = Pick(static_cast<int>(FModel.size()));
      m = FModel[static_cast<std::size_t>(from)];
      m.name = RandomName();
      m.key = ZALowerCaseAscii(m.name);
      item = FDir.GetItem(from);
      item.Name = m.name;
    }
    FDir.SetItem(index, item);
    FModel[static_cast<std::size_t>(index)] = m;
    FIndex.Update(index);
  }
  void Rename() {
    if (FModel.empty()) return;
    const int index = Pick(static_cast<int>(FModel.size()));
    const std::string name = RandomName();
    FDir.SetItemName(index, name);
    FModel[static_cast<std::size_t>(index)].name = name;
    FModel[static_cast<std::size_t>(index)].key = ZALowerCaseAscii(name);
    FIndex.Update(index);
  }
  void Delete() {
    if (FModel.empty()) return;
    const int index = Pick(static_cast<int>(FModel.size()));
    FDir.DeleteItem(index);
    FModel.erase(FModel.begin() + index);
    FIndex.Erase(index);
  }
  void Lookup() {
    const std::string query = Pick(3) || FModel.empty()
                                  ? RandomName()
                                  : FModel[static_cast<std::size_t>(Pick(static_cast<int>(FModel.size())))].name;
    int no = -2;
    const bool found = FDir.FileExists(query, no);
    RebuildIndexIfDeferred();
    ASSERT_EQ(no, FIndex.Expected(FModel, query)) << query << " at op " << FOps;
    ASSERT_EQ(found, no >= 0);
  }
  // A deferred index is built at the next look-up, its entries in item order, as
  // a Clear and an Add of every item make it.
  void RebuildIndexIfDeferred() {
    if (!FDeferred) return;
    FDeferred = false;
    FIndex.Reset();
    std::vector<TModelItem> entered;
    for (const TModelItem& m : FModel) {
      entered.push_back(m);
      FIndex.Add(entered);
    }
  }
  void SnapshotOrRollback() {
    if (Pick(3) == 0) {
      // As a directory being read: names go in unchecked until the next look-up.
      FDir.DeferNameIndex();
      FDeferred = true;
      return;
    }
    // A snapshot is a deep copy or one that shares blocks until either side
    // changes one; both must behave alike.
    const bool share = Pick(2) == 0;
    if (Pick(2)) {
      share ? FSnapshot.ShareItemsOf(FDir) : FSnapshot.Assign(FDir);
      FSnapshotModel = FModel;
    } else {
      // Clear leaves a valid hash valid (it is emptied), then every item is re-entered.
      share ? FDir.ShareItemsOf(FSnapshot) : FDir.Assign(FSnapshot);
      FDeferred = share;
      FModel.clear();
      FIndex.Reset();
      for (const TModelItem& m : FSnapshotModel) {
        FModel.push_back(m);
        FIndex.Add(FModel);
      }
    }
  }

  void CheckAll() {
    ASSERT_EQ(FDir.Count(), static_cast<int>(FModel.size()));
    std::set<int> streams;
    for (std::size_t i = 0; i < FModel.size(); ++i) {
      const TDirItem& item = *FDir.GetItemPtr(static_cast<int>(i));
      ASSERT_EQ(item.Name, FModel[i].name) << i;
      ASSERT_EQ(TagOf(item), FModel[i].tag) << i;
      ASSERT_EQ(item.CentralDir.crc32, FModel[i].tag) << i;
      ASSERT_EQ(StreamId(item), FModel[i].streamId) << i;
      if (FModel[i].streamId) streams.insert(FModel[i].streamId);
    }
    // The snapshot is untouched by every change to the live array since it was taken.
    const TZADirArray& snapshot = FSnapshot;
    ASSERT_EQ(snapshot.Count(), static_cast<int>(FSnapshotModel.size()));
    for (std::size_t i = 0; i < FSnapshotModel.size(); ++i) {
      const TDirItem& item = *snapshot.GetItemPtr(static_cast<int>(i));
      ASSERT_EQ(item.Name, FSnapshotModel[i].name) << i;
      ASSERT_EQ(TagOf(item), FSnapshotModel[i].tag) << i;
      ASSERT_EQ(StreamId(item), FSnapshotModel[i].streamId) << i;
      if (FSnapshotModel[i].streamId) streams.insert(FSnapshotModel[i].streamId);
    }
    if (!FSnapshotModel.empty()) {
      const TModelItem& m = FSnapshotModel[static_cast<std::size_t>(Pick(static_cast<int>(FSnapshotModel.size())))];
      int no = -1;
      ASSERT_TRUE(FSnapshot.FileExists(m.name, no));
      ASSERT_EQ(FSnapshotModel[static_cast<std::size_t>(no)].name, m.name);
    }
    // Every stream still referred to is alive, and no other: nothing leaks.
    ASSERT_EQ(TCountingStream::Alive, static_cast<int>(streams.size()));
  }

  void Run(int addWeight, int setWeight, int renameWeight, int deleteWeight, int lookupWeight, int snapshotWeight) {
    const int total = addWeight + setWeight + renameWeight + deleteWeight + lookupWeight + snapshotWeight;
    int roll = Pick(total);
    ++FOps;
    if ((roll -= addWeight) < 0) return Add();
    if ((roll -= setWeight) < 0) return Set();
    if ((roll -= renameWeight) < 0) return Rename();
    if ((roll -= deleteWeight) < 0) return Delete();
    if ((roll -= lookupWeight) < 0) return Lookup();
    SnapshotOrRollback();
  }

  std::mt19937 FRandom{20240517};
  TZADirArray FDir;
  TZADirArray FSnapshot;
  std::vector<TModelItem> FModel;
  std::vector<TModelItem> FSnapshotModel;
  TModelIndex FIndex;
  bool FDeferred = false;
  uint32_t FNextTag = 0;
  int FNextStream = 0;
  int FOps = 0;
};

TEST_F(DirArrayModel, MatchesAPlainVector) {
  std::size_t largest = 0;
  while (FModel.size() < 5600) {  // growing past 5,000 items, dropping the hash on the way
    Run(60, 8, 8, 4, 15, 1);
    if (HasFatalFailure()) return;
    largest = std::max(largest, FModel.size());
    if (FOps % 1000 == 0) CheckAll();
    if (HasFatalFailure()) return;
  }
  // A delete makes the next look-up rebuild the whole hash, so deletes come fewer
  // than look-ups here, as they do in an archive's life.
  for (int i = 0; i < 4000; ++i) {
    Run(15, 15, 15, 8, 45, 1);
    if (HasFatalFailure()) return;
    largest = std::max(largest, FModel.size());
    if (FOps % 1000 == 0) CheckAll();
    if (HasFatalFailure()) return;
  }
  CheckAll();
  EXPECT_GT(largest, 5000u);
  // Every name of the model is found at the index the model expects.
  for (const TModelItem& m : std::vector<TModelItem>(FModel)) {
    int no = -2;
    FDir.FileExists(m.name, no);
    RebuildIndexIfDeferred();
    ASSERT_EQ(no, FIndex.Expected(FModel, m.name));
  }
  FSnapshot.Clear();
  FSnapshotModel.clear();
  FDir.Clear();
  EXPECT_EQ(TCountingStream::Alive, 0);
}

}  // namespace
