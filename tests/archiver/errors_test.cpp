// Error model: message texts, the native-code table and the message format.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "archiver/ZAComponent.h"
#include "archiver/internal/messages/ZAMessages.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAZlib.h"

namespace {

// The native table is indexed by code: each row's NativeCode must equal its position, so the row
// for code n sits at index n, and every ErrorIndex must fall within the 41 message texts.
TEST(ErrorTables, SizesAndOrder) {
  ASSERT_EQ(ErrorMessages.size(), 41u);
  ASSERT_EQ(NativeErrorTable.size(), 68u);
  for (std::size_t i = 0; i < NativeErrorTable.size(); ++i) {
    EXPECT_EQ(NativeErrorTable[i].NativeCode, static_cast<int>(i));
    EXPECT_GE(NativeErrorTable[i].ErrorIndex, 0);
    EXPECT_LT(NativeErrorTable[i].ErrorIndex, 41);
  }
}

// Texts whose exact form is easy to "fix" by accident: typos, quotes, CR LF, final dots.
TEST(ErrorTables, TextsKeepTheirExactForm) {
  struct Case {
    int index;
    const char* text;
  };
  // Indexes into ErrorMessages; a message with placeholders keeps "%s" and "%d" as they are, since
  // formatting happens later in BuildMessage.
  const Case cases[] = {
      {0, "Unknown error"},
      {6, "File \"%s\" not found"},
      {13, "Cannot proceed when update is not ended. Preceding EndUpdate call is required."},
      {17, "Invalid compressed size, rfs.size = %d, count = %d"},
      {18, "Invalid archive file."},
      {19, "Cannot create output file. Probably file is locked by another process. FileName = '%s'."},
      {20, "Archive is open. You should close it beore performing this operation."},
      {28, "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead "
           "of MakeSFX"},
      {31, "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files "
           "several times"},
      {36, "File name is too long: \r\n\"%s\""},
      {38, "Invalid InitVector index = %d. Index should be >= 0 and < %d"},
      {39, "Disk is full. There is not enough free space on disk."},
      {40, "Invalid password. Cannot decompress encrypted file."},
  };
  for (const Case& c : cases) EXPECT_STREQ(ErrorMessages[static_cast<std::size_t>(c.index)], c.text) << c.index;
}

TEST(ErrorTables, CodesMapToTheirMessages) {
  struct Case {
    int code;
    int index;
  };
  // Several codes share one message (11, 12, 15, 18, 30 and others all give index 6), and codes
  // with no row of their own (-1, 68, INT_MIN, INT_MAX) fall back to index 0, "Unknown error".
  const Case cases[] = {{0, 0},   {1, 1},   {4, 1},   {5, 2},   {6, 3},   {8, 4},   {9, 5},   {11, 6},  {12, 6},
                        {13, 7},  {15, 6},  {17, 8},  {18, 6},  {19, 9},  {20, 10}, {22, 11}, {26, 13}, {27, 14},
                        {28, 15}, {30, 6},  {31, 6},  {32, 16}, {33, 12}, {34, 17}, {35, 18}, {36, 19}, {37, 20},
                        {38, 6},  {39, 21}, {40, 22}, {41, 23}, {42, 6},  {43, 23}, {44, 24}, {45, 24}, {46, 25},
                        {47, 26}, {48, 27}, {49, 28}, {50, 29}, {51, 30}, {52, 31}, {53, 6},  {54, 6},  {55, 32},
                        {56, 33}, {57, 27}, {58, 34}, {59, 34}, {60, 35}, {61, 36}, {62, 37}, {63, 38}, {64, 38},
                        {65, 39}, {66, 39}, {67, 40}, {-1, 0},  {68, 0},  {INT_MIN, 0}, {INT_MAX, 0}};
  for (const Case& c : cases) EXPECT_EQ(ErrorIndexOfNativeCode(c.code), c.index) << c.code;
}

// Gives a TComponent a name through SetName, so that a case can make BuildMessage put the "Name: "
// prefix before the text.
class TNamed : public TComponent {
 public:
  explicit TNamed(const std::string& name) { SetName(name); }
};

TEST(EZAException, MessageFormats) {
  using Args = std::vector<TZAFormatArg>;
  struct Case {
    int code;
    std::optional<std::string> componentName;  // nullopt: no component at all
    std::optional<Args> args;                  // nullopt: the constructor without arguments
    std::string expected;
    int errorCode;
  };
  // Each expected text is the message, then " - Native error: " and the code padded to five
  // places. Code 13 maps to index 7, and the name "Zip1" makes it "Zip1: Archive is not open -
  // Native error: 00013". An empty name drops the prefix, just as no component does. Without
  // arguments the "%s" and "%d" stay in the text.
  const Case cases[] = {
      {5, std::nullopt, std::nullopt,
       "Invalid compression mode. Mode must be in [0-9] range - Native error: 00005", 2},
      {13, std::nullopt, std::nullopt, "Archive is not open - Native error: 00013", 7},
      {13, "", std::nullopt, "Archive is not open - Native error: 00013", 7},
      {13, "Zip1", std::nullopt, "Zip1: Archive is not open - Native error: 00013", 7},
      {12, std::nullopt, Args{"a.txt"}, "File \"a.txt\" not found - Native error: 00012", 6},
      {12, std::nullopt, std::nullopt, "File \"%s\" not found - Native error: 00012", 6},
      {53, "Zip1", Args{"x"}, "Zip1: File \"x\" not found - Native error: 00053", 6},
      {34, std::nullopt, Args{10, -20}, "Invalid compressed size, rfs.size = 10, count = -20 - Native error: 00034",
       17},
      {34, std::nullopt, std::nullopt, "Invalid compressed size, rfs.size = %d, count = %d - Native error: 00034", 17},
      {61, std::nullopt, Args{"long"}, "File name is too long: \r\n\"long\" - Native error: 00061", 36},
      {36, "Arc", Args{"/tmp/a.zip"},
       "Arc: Cannot create output file. Probably file is locked by another process. FileName = '/tmp/a.zip'. - "
       "Native error: 00036",
       19},
      {63, std::nullopt, Args{7, 16}, "Invalid InitVector index = 7. Index should be >= 0 and < 16 - Native error: 00063",
       38},
      // An argument's own "%s" is not formatted again, nor is a component name's "%".
      {12, "Z%d", Args{"100%s"}, "Z%d: File \"100%s\" not found - Native error: 00012", 6},
      // Unknown codes: "Unknown error", the code still shown, padded to five places.
      {-1, std::nullopt, std::nullopt, "Unknown error - Native error: 000-1", 0},
      {-12345, std::nullopt, std::nullopt, "Unknown error - Native error: -12345", 0},
      {68, "Zip1", std::nullopt, "Zip1: Unknown error - Native error: 00068", 0},
      {123456, std::nullopt, std::nullopt, "Unknown error - Native error: 123456", 0},
      {0, std::nullopt, std::nullopt, "Unknown error - Native error: 00000", 0},
  };
  for (const Case& c : cases) {
    // The component is made only when a name is given, so an empty name still yields a component
    // whose prefix is then dropped.
    std::optional<TNamed> component;
    if (c.componentName) component.emplace(*c.componentName);
    const TComponent* owner = component ? &*component : nullptr;
    const std::string built = EZAException::BuildMessage(c.code, owner, c.args ? &*c.args : nullptr);
    EXPECT_EQ(built, c.expected) << c.code;
    // Only cases without arguments can go through this constructor. It must build the same text as
    // BuildMessage, and its ErrorCode is the message index of the code, e.g. 34 gives 17.
    if (!c.args) {
      const EZAException e(c.code, owner);
      EXPECT_EQ(std::string(e.what()), c.expected);
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.ErrorCode(), c.errorCode);
    }
  }
}

// The variadic constructor takes strings of every kind and integers of every width.
TEST(EZAException, VariadicArgumentsAndCatching) {
  TNamed zip("Zip1");
  const std::string name = "dir/ä.txt";
  try {
    // Caught as std::exception, which shows that EZAException derives from it and that what()
    // carries the built text.
    throw EZAException(12, &zip, name);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Zip1: File \"dir/ä.txt\" not found - Native error: 00012");
  }
  // 5000000000 does not fit in 32 bits, yet it prints whole, and the unsigned short prints as 7,
  // so every integer width is taken.
  const EZAException sizes(34, nullptr, int64_t{5000000000}, static_cast<unsigned short>(7));
  EXPECT_STREQ(sizes.what(), "Invalid compressed size, rfs.size = 5000000000, count = 7 - Native error: 00034");
  EXPECT_EQ(sizes.NativeError(), 34);
  EXPECT_EQ(sizes.ErrorCode(), 17);
  // A string literal fills "%s" as a std::string does.
  const EZAException literal(60, nullptr, "old dir/");
  EXPECT_STREQ(literal.what(), "Cannot delete folder \"old dir/\" - Native error: 00060");
}

TEST(ZAFormatMessage, Placeholders) {
  using Args = std::vector<TZAFormatArg>;
  struct Case {
    const char* format;
    Args args;
    const char* expected;
  };
  // A placeholder takes any kind of argument ("%d" with text, "%s" with -3). "%%" gives "%". An
  // unknown one such as "%x" and a lone final "%" are left as written, and "%x" uses up no
  // argument, so "v" still fills the "%s" after it.
  const Case cases[] = {
      {"a %s b", {"x"}, "a x b"},
      {"%d%%", {42}, "42%"},
      {"%s and %s", {"one"}, "one and %s"},  // a missing argument leaves its placeholder
      {"%s", {"one", "two"}, "one"},         // extra arguments are ignored
      {"%d", {"text"}, "text"},
      {"%s", {-3}, "-3"},
      {"100%", {}, "100%"},
      {"%x %s", {"v"}, "%x v"},
      {"", {"v"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZAFormatMessage(c.format, c.args), c.expected) << c.format;
}

// ECompressionError is caught as EZlibError, and EDecompressionError as std::runtime_error. The
// dynamic_cast shows that it is also an EZlibError.
TEST(ZlibErrors, HierarchyAndMessages) {
  try {
    throw ECompressionError("error -2");
  } catch (const EZlibError& e) {
    EXPECT_STREQ(e.what(), "error -2");
  }
  try {
    throw EDecompressionError("error");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error");
    EXPECT_NE(dynamic_cast<const EZlibError*>(&e), nullptr);
  }
}

}  // namespace
