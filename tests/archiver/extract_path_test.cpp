// Destination paths built from untrusted stored names never leave the destination.
#include <gtest/gtest.h>

#include "archiver/internal/support/ZAExtractPath.h"

// Each row goes through MakeExtractTarget with a destination that lacks its trailing slash, and
// DestDir must come back with the slash added.
TEST(ExtractPath, StoredNamesStayUnderTheDestination) {
  struct Row {
    const char* name;
    bool ok;
    const char* expected;  // path under "/dest/" when ok
  } rows[] = {
      {"a.txt", true, "/dest/a.txt"},
      {"dir/sub/a.txt", true, "/dest/dir/sub/a.txt"},
      {"dir/sub/", true, "/dest/dir/sub/"},
      {"/etc/passwd", true, "/dest/etc/passwd"},
      {"///etc//passwd", true, "/dest/etc/passwd"},
      {"a//b/./c", true, "/dest/a/b/c"},
      {"C:/data/f.txt", true, "/dest/data/f.txt"},
      {"c:f.txt", true, "/dest/f.txt"},
      {"dir\\..\\..\\x", true, "/dest/dir\\..\\..\\x"},  // "\" is an ordinary character here
      {"..", false, ""},
      {"../x", false, ""},
      {"sub/../../x.txt", false, ""},
      {"sub/..", false, ""},
      {"/../x", false, ""},
      {"a/../b", false, ""},
      {"..a/b..", true, "/dest/..a/b.."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TZAExtractTarget t;
    // Any ".." component refuses the name, even "a/../b", which would land inside; leading
    // slashes, drive prefixes, and empty or "." components are dropped instead.
    EXPECT_EQ(MakeExtractTarget("/dest", r.name, false, t), r.ok);
    if (r.ok) {
      EXPECT_EQ(t.DestDir, "/dest/");
      EXPECT_EQ(t.Path(), r.expected);
    }
  }
}

TEST(ExtractPath, NulBytesAreRefused) {
  TZAExtractTarget t;
  // The length argument keeps the bytes after the NUL, so a C-string view would see only "a" while
  // the full name climbs out.
  EXPECT_FALSE(MakeExtractTarget("/dest/", std::string("a\0/../../x", 10), false, t));
  // Refused even when the full-path flag is true.
  EXPECT_FALSE(MakeExtractTarget("/dest/", std::string("a\0b", 3), true, t));
}

TEST(ExtractPath, OnlyAHandlersNameMayBeAFullPath) {
  TZAExtractTarget t;
  // With the flag true, an absolute name is kept whole and DestDir is left empty, so Path() is the
  // name itself.
  ASSERT_TRUE(MakeExtractTarget("/dest/", "/elsewhere/out.txt", true, t));
  EXPECT_EQ(t.DestDir, "");
  EXPECT_EQ(t.Path(), "/elsewhere/out.txt");
  // A relative name from a handler is still held to the destination.
  EXPECT_FALSE(MakeExtractTarget("/dest/", "../out.txt", true, t));
  ASSERT_TRUE(MakeExtractTarget("/dest/", "x/out.txt", true, t));
  EXPECT_EQ(t.Path(), "/dest/x/out.txt");
}
