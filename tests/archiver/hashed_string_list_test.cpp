// The hashed string list and the chained hash beneath it.
#include <gtest/gtest.h>

#include <string>

#include "archiver/internal/directory/ZAHashedStringList.h"
#include "archiver/internal/directory/ZAStringHash.h"

namespace {

// ---- TZAStringHash ---------------------------------------------------------------

uint32_t ReferenceHash(const std::u16string& units) {
  uint32_t h = 0;
  for (char16_t c : units) h = ((h << 2) | (h >> 30)) ^ c;
  return h;
}

TEST(TZAStringHash, HashRunsOverUtf16Units) {
  const TZAStringHash hash(7);
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"ab", u"ab"},
      {"a fairly long name/with/folders.txt", u"a fairly long name/with/folders.txt"},
      {"\xC3\xA4", u"\u00E4"},                              // ä: one unit
      {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},        // 中文
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},                // a surrogate pair
  };
  for (const Case& c : cases) EXPECT_EQ(hash.HashOf(c.utf8), ReferenceHash(c.utf16)) << c.utf8;
  // Bytes that are not UTF-8 stand for themselves.
  EXPECT_EQ(hash.HashOf("\xFF" "a"), ReferenceHash(std::u16string{char16_t(0xFF), u'a'}));
  EXPECT_EQ(hash.HashOf("\xC3"), 0xC3u);
}

TEST(TZAStringHash, ChainsKeepTheLatestFirst) {
  TZAStringHash hash(1);  // one bucket: every key shares the chain
  EXPECT_EQ(hash.ValueOf("k"), -1);
  hash.Add("k", 1);
  hash.Add("other", 9);
  hash.Add("k", 2);
  EXPECT_EQ(hash.ValueOf("k"), 2);
  EXPECT_EQ(hash.ValueOf("K"), -1);  // exact keys
  hash.Remove("k");
  EXPECT_EQ(hash.ValueOf("k"), 1);
  hash.Add("k", 3);
  hash.Remove("k", 1);  // the older entry, behind the newer one
  EXPECT_EQ(hash.ValueOf("k"), 3);
  hash.Remove("k", 42);  // no such pair: nothing
  EXPECT_EQ(hash.ValueOf("k"), 3);
  EXPECT_TRUE(hash.Modify("k", 4));
  EXPECT_FALSE(hash.Modify("none", 4));
  EXPECT_EQ(hash.ValueOf("k"), 4);
  hash.Remove("k");
  EXPECT_EQ(hash.ValueOf("k"), -1);
  EXPECT_EQ(hash.ValueOf("other"), 9);
  hash.Clear();
  EXPECT_EQ(hash.ValueOf("other"), -1);
  EXPECT_EQ(hash.Size(), 1u);
  EXPECT_EQ(TZAStringHash(0).Size(), 1u);
}

// ---- TZAHashedStringList ---------------------------------------------------------

TEST(TZAHashedStringList, FindsAsciiCaseInsensitively) {
  TZAHashedStringList list;
  list.Add("Alpha");
  list.Add("\xC3\x84.txt");  // Ä.txt
  EXPECT_EQ(list.IndexOf("ALPHA"), 0);  // strings added before the first look-up
  list.Add("beta");
  EXPECT_EQ(list.IndexOf("Beta"), 2);   // and after it
  EXPECT_EQ(list.IndexOf("\xC3\x84.TXT"), 1);
  EXPECT_EQ(list.IndexOf("\xC3\xA4.txt"), -1);  // ä is not Ä
  EXPECT_EQ(list.IndexOf("gamma"), -1);
}

TEST(TZAHashedStringList, DuplicateKeysLastEnteredWins) {
  TZAHashedStringList list;
  list.Add("x");
  list.Add("X");
  EXPECT_EQ(list.IndexOf("x"), 1);  // rebuilt in index order: the highest wins
  list.Add("x");
  EXPECT_EQ(list.IndexOf("x"), 2);  // added last
  list.Update(0, "X");
  EXPECT_EQ(list.IndexOf("x"), 0);  // updated last
  list.Delete(1);
  EXPECT_EQ(list.IndexOf("x"), 1);  // rebuilt after the delete: the highest again
}

TEST(TZAHashedStringList, UpdateMovesOnlyItsOwnEntry) {
  TZAHashedStringList list;
  list.Add("a");
  list.Add("A");
  ASSERT_EQ(list.IndexOf("a"), 1);
  list.Update(0, "b");  // string 0 shares its key with string 1
  EXPECT_EQ(list.IndexOf("a"), 1);
  EXPECT_EQ(list.IndexOf("b"), 0);
  list.Update(1, "c");
  EXPECT_EQ(list.IndexOf("a"), -1);
  EXPECT_EQ(list.IndexOf("c"), 1);
}

TEST(TZAHashedStringList, HashIsDroppedPastFiveStringsPerBucketAndRebuiltLarger) {
  TZAHashedStringList list;
  EXPECT_EQ(list.ValueHashSize(), 0u);
  list.Add("s0");
  EXPECT_EQ(list.IndexOf("s0"), 0);
  EXPECT_EQ(list.ValueHashSize(), 1000u);
  for (int i = 1; i < 5000; ++i) list.Add("s" + std::to_string(i));
  EXPECT_EQ(list.ValueHashSize(), 1000u);
  EXPECT_TRUE(list.ValueHashValid());
  list.Add("s5000");  // 5,001 strings in 1,000 buckets
  EXPECT_EQ(list.ValueHashSize(), 0u);
  EXPECT_FALSE(list.ValueHashValid());
  EXPECT_EQ(list.IndexOf("S4321"), 4321);
  EXPECT_EQ(list.ValueHashSize(), 5001u);
  EXPECT_TRUE(list.ValueHashValid());
  EXPECT_EQ(list.IndexOf("s5000"), 5000);
}

TEST(TZAHashedStringList, ClearKeepsAValidHash) {
  TZAHashedStringList list;
  list.Add("a");
  EXPECT_EQ(list.IndexOf("a"), 0);
  list.Clear();
  EXPECT_TRUE(list.ValueHashValid());
  EXPECT_EQ(list.IndexOf("a"), -1);
  list.Add("b");
  EXPECT_EQ(list.IndexOf("b"), 0);
}

TEST(TZAHashedStringList, IndexOfName) {
  TZAHashedStringList list;
  list.Add("Key=1");
  list.Add("k2=two=2");
  list.Add("plain");
  EXPECT_EQ(list.IndexOfName("key"), 0);
  EXPECT_EQ(list.IndexOfName("K2"), 1);
  EXPECT_EQ(list.IndexOfName("plain"), -1);
  list.Add("KEY=3");
  EXPECT_EQ(list.IndexOfName("key"), 3);
  list.Delete(0);
  EXPECT_EQ(list.IndexOfName("k2"), 0);
}

}  // namespace
