// Path text routines: "/" only, names compared exactly.
#include <string>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

using namespace platform;

// Relative input is resolved against the current folder, read once here. An empty path stays empty
// and a trailing "/" is kept. Runs of "/" collapse and "." names drop out. A ".." name removes the
// name before it but never climbs above the root, so "/a/b/.." gives "/a" and "/.." gives "/".
TEST(Paths, ExpandFileName) {
  const std::string cwd = GetCurrentDir();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"/", "/"},
      {"/a/b/", "/a/b/"},
      {"//a///b", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/a/..", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/.", "/a/b"},
      {"/a//", "/a/"},
      {"/.a/b../..c", "/.a/b../..c"},  // dots inside names are names
      {"/a:b/c\\d.", "/a:b/c\\d."},
      {"x", cwd + "/x"},
      {".", cwd},
      {"./", cwd + "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandFileName(c.in), c.out) << c.in;
}

// The base is cut to its folder part and both sides are expanded. Leading whole names the two
// share are dropped, and each base name left over becomes "../". For example, "/data/a/b/" against
// "/data/c/f" share only "data", so the result is two "../" followed by "c/f".
TEST(Paths, ExtractRelativePath) {
  struct Case {
    std::string base, dest, out;
  };
  const Case cases[] = {
      {"/data/", "/data/sub/f.txt", "sub/f.txt"},
      {"/data/x.zip", "/data/f.txt", "f.txt"},  // the base's folder part counts
      {"/data/", "/other/f.txt", "../other/f.txt"},
      {"/data/a/b/", "/data/c/f", "../../c/f"},
      {"/Data/", "/data/f", "../data/f"},       // Linux names differ by case
      {"/", "/etc/x", "etc/x"},
      {"/data/", "/data/sub/", "sub/"},
      {"/data/sub", "/data/f", "f"},
      {"/data//a/./", "/data/b/../a//f", "f"},  // both sides expanded first
      {"/data/a/", "/data/ab/f", "../ab/f"},    // whole names in common, not letters
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractRelativePath(c.base, c.dest), c.out) << c.dest;
}

TEST(Paths, SplittingAndJoining) {
  EXPECT_EQ(ExtractFileName("a/b/c.txt"), "c.txt");
  EXPECT_EQ(ExtractFileName("c.txt"), "c.txt");
  EXPECT_EQ(ExtractFilePath("a/b/c.txt"), "a/b/");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  EXPECT_EQ(ExtractFileExt("a/b/c.txt"), ".txt");
  // A name that begins with its only dot has the whole name as its extension.
  EXPECT_EQ(ExtractFileExt(".bashrc"), ".bashrc");
  // A leading "/" on the second part is dropped, so the result stays under the first part. With an
  // empty first part, only the stripped second part is left.
  EXPECT_EQ(JoinPath("/a", "/etc/passwd"), "/a/etc/passwd");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "/b"), "b");
  EXPECT_TRUE(HasParentReference("a/../b"));
  EXPECT_TRUE(HasParentReference(".."));
  // Only a whole ".." name between "/" separators counts. With no "/" in it, "..\\x" is a single
  // name.
  EXPECT_FALSE(HasParentReference("a..b/c.."));
  EXPECT_FALSE(HasParentReference("..\\x"));
}

}  // namespace
