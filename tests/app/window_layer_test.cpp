// The window layer under the tool: URI lists, drop handles, drop acceptance, the
// message queue and the standard-output line.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app_test_support.h"
#include "platform/window/Application.h"
#include "platform/window/DropFiles.h"
#include "platform/window/StandardOutput.h"
#include "platform/window/UriList.h"

using namespace apptest;

namespace {

using TItems = std::vector<std::optional<std::string>>;

struct TUriCase {
  const char* Name;
  std::string List;
  TItems Items;
};

void PrintTo(const TUriCase& Case, std::ostream* Out) { *Out << Case.Name; }

class UriListTest : public ::testing::TestWithParam<TUriCase> {};

TEST_P(UriListTest, ItemsComeOutDecodedInOrder) {
  EXPECT_EQ(platform::ItemsFromUriList(GetParam().List), GetParam().Items);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UriListTest,
    ::testing::Values(
        TUriCase{"Plain", "file:///home/u/a\r\n", {"/home/u/a"}},
        TUriCase{"LocalhostAndShortForm", "file://localhost/a\r\nFILE:/b\r\nfile://LocalHost/c\r\n",
                 {"/a", "/b", "/c"}},
        TUriCase{"LfOnlyNoFinalNewlineCommentsBlanks", "# from a test\n\nfile:///a\n  file:///b  ",
                 {"/a", "/b"}},
        TUriCase{"PercentDecodingToBytes", "file:///a%20b/%E6%88%91%FF%2541%23%3F",
                 {std::string("/a b/\xe6\x88\x91\xff%41#?")}},
        TUriCase{"UnreadableItemsKeepTheirPlace",
                 "http://x/a\r\nfile://otherhost/b\r\nfile:///c%zz\r\nfile:///d%4\r\n"
                 "file:///e%00f\r\nfile:relative\r\nfile:///g\r\n",
                 {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, "/g"}},
        TUriCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Expects the count query to include the unreadable item, so three items give 3, and a size query
// with a null buffer to give the length without the NUL, so "/a/b" gives 4. An unreadable item and
// an index past the end (3 of 3) both give 0.
TEST(DropHandleTest, QueriesFollowTheShellsContract) {
  // A path of 5001 bytes checks that a long item comes back whole through a buffer sized from the
  // size query.
  const std::string longPath = "/" + std::string(5000, 'x');
  const HDROP drop = platform::NewDropHandle({"/a/b", std::nullopt, longPath});
  EXPECT_EQ(DragQueryFileW(drop, kDragQueryCount, nullptr, 0), 3u);
  EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 4u);
  EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 0u) << "an unreadable item";
  EXPECT_EQ(DragQueryFileW(drop, 3, nullptr, 0), 0u) << "out of range";

  // Three bytes hold two characters and the NUL, so "/a/b" is cut to "/a" and the call returns 2,
  // the count copied rather than the full 4.
  char small[3] = {'#', '#', '#'};
  EXPECT_EQ(DragQueryFileW(drop, 0, small, sizeof small), 2u);
  EXPECT_STREQ(small, "/a") << "cut short, always NUL-ended";
  // The size query plus one leaves room for the NUL, and the copy is then expected to return the
  // full 5001.
  std::string whole(DragQueryFileW(drop, 2, nullptr, 0) + 1, '#');
  EXPECT_EQ(DragQueryFileW(drop, 2, whole.data(), static_cast<unsigned>(whole.size())), longPath.size());
  EXPECT_EQ(whole.c_str(), longPath);

  // After release the handle answers 0 even for the count query, and a second release or an
  // invented handle value must not fail.
  DragFinish(drop);
  EXPECT_EQ(DragQueryFileW(drop, kDragQueryCount, nullptr, 0), 0u) << "released";
  DragFinish(drop);  // twice is harmless
  EXPECT_EQ(DragQueryFileW(12345678, 0, nullptr, 0), 0u) << "never made";
}

class FormDropTest : public ::testing::Test {
 protected:
  // The handler copies the first path of each WM_DROPFILES into Received and releases the handle
  // itself, which keeps the live-handle check in TearDown at zero after handled drops.
  void SetUp() override {
    Application->CreateForm(Form);
    Application->OnMessage = [this](TMsg& Msg, bool& Handled) {
      if (Msg.message != WM_DROPFILES) return;
      const auto drop = static_cast<HDROP>(Msg.wParam);
      // The size query plus one makes room for the NUL, and c_str() keeps only the part before it.
      std::string first(DragQueryFileW(drop, 0, nullptr, 0) + 1, '\0');
      DragQueryFileW(drop, 0, first.data(), static_cast<unsigned>(first.size()));
      Received.push_back(first.c_str());
      DragFinish(drop);
      Handled = true;
    };
  }
  // OnMessage is cleared before the forms go, so the lambda holding this is not called later, and
  // no drop handle made in the test may outlive it.
  void TearDown() override {
    Application->OnMessage = nullptr;
    Application->DestroyForms();
    EXPECT_EQ(platform::LiveDropHandleCount(), 0u);
  }
  TForm* Form = nullptr;
  std::vector<std::string> Received;
};

// DropOnForm reports acceptance. Only the middle drop, made while the form accepts files, reaches
// the handler, so Received holds exactly one path.
TEST_F(FormDropTest, OnlyAWindowThatAcceptsFilesTakesDrops) {
  const std::string list = UriList({FileUrl("/tmp/a b")});
  EXPECT_FALSE(DropOnForm(*Form, list));
  DragAcceptFiles(Form->Handle(), true);
  EXPECT_TRUE(DropOnForm(*Form, list));
  DragAcceptFiles(Form->Handle(), false);
  EXPECT_FALSE(DropOnForm(*Form, list));
  EXPECT_EQ(Received, std::vector<std::string>{"/tmp/a b"});
}

// A non-file URL and an empty list are refused, and so is a move-only offer, while a link offer is
// accepted; only "/l" reaches the handler.
TEST_F(FormDropTest, RefusesWhatHoldsNoLocalFileOrOnlyOffersMove) {
  DragAcceptFiles(Form->Handle(), true);
  EXPECT_FALSE(DropOnForm(*Form, UriList({"https://example.org/a"})));
  EXPECT_FALSE(DropOnForm(*Form, ""));
  EXPECT_FALSE(DropOnForm(*Form, UriList({"file:///a"}), Qt::MoveAction));
  EXPECT_TRUE(DropOnForm(*Form, UriList({"file:///l"}), Qt::LinkAction));
  EXPECT_EQ(Received, std::vector<std::string>{"/l"});
}

// A handler that runs a modal loop (a question box, say) lets the loop pick up the
// next queued message; it must wait until the handler has returned.
TEST_F(FormDropTest, MessagesAreHandledOneAtATime) {
  // The trace shows nesting: if the inner ProcessMessages delivered message 2, "begin 2" would
  // appear before "end 1".
  std::vector<std::string> trace;
  Application->OnMessage = [&](TMsg& Msg, bool& Handled) {
    trace.push_back("begin " + std::to_string(Msg.lParam));
    // lParam numbers the messages, so only the first one posts the second and turns the loop
    // inside its handler.
    if (Msg.lParam == 1) {
      Application->PostMessage(TMsg{Form->Handle(), 0x400, 0, 2});
      // HandlingMessage is true inside the handler and, as checked at the end, false once it has
      // returned.
      EXPECT_TRUE(Application->HandlingMessage());
      Application->ProcessMessages();  // what a modal loop does
    }
    trace.push_back("end " + std::to_string(Msg.lParam));
    Handled = true;
  };
  Application->PostMessage(TMsg{Form->Handle(), 0x400, 0, 1});
  Application->ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
  EXPECT_FALSE(Application->HandlingMessage());
}

// A drop for a window that is gone, or that nobody handles, is still released.
TEST_F(FormDropTest, UnhandledAndOrphanedDropsAreReleased) {
  // With no handler the drop goes unhandled, and the count shows the queue released it anyway.
  Application->OnMessage = nullptr;
  Application->PostMessage(TMsg{Form->Handle(), WM_DROPFILES, platform::NewDropHandle({"/a"}), 0});
  Application->ProcessMessages();
  EXPECT_EQ(platform::LiveDropHandleCount(), 0u);

  // The form is destroyed after posting and before processing, so this message arrives for a
  // window that is gone.
  Application->PostMessage(TMsg{Form->Handle(), WM_DROPFILES, platform::NewDropHandle({"/b"}), 0});
  Application->DestroyForms();
  Application->ProcessMessages();
  EXPECT_EQ(platform::LiveDropHandleCount(), 0u);
}

TEST(MessageBoxTest, AnswerHookReplacesTheBox) {
  std::string seen;
  // The hook receives text, caption and flags, and its return value becomes MessageBox's result
  // with no box shown.
  Application->MessageBoxAnswer = [&](const std::string& Text, const std::string& Caption, int Flags) {
    seen = Caption + "|" + Text + "|" + std::to_string(Flags);
    return IDYES;
  };
  EXPECT_EQ(Application->MessageBox("text", "caption", MB_YESNO), IDYES);
  // MB_YESNO is passed through unchanged as 4.
  EXPECT_EQ(seen, "caption|text|4");
  // Reset so that no later call reaches this hook, whose capture of seen dies with the test.
  Application->MessageBoxAnswer = nullptr;
}

TEST(StandardOutputTest, WritesOneLine) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(platform::WriteStandardOutputLine("Exception: disk full"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception: disk full\n");
}

// A desktop-started process whose output pipe has no reader must not die of it.
TEST(StandardOutputTest, PipeWithoutReaderDropsTheLineAndLives) {
  // The read end is closed first, so the pipe has no reader when the line is written.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);
  // Stdout is saved, then pointed at the pipe, and the pipe's own write end is closed so stdout
  // holds the only one.
  const int savedStdout = dup(STDOUT_FILENO);
  ASSERT_GE(savedStdout, 0);
  dup2(pipeEnds[1], STDOUT_FILENO);
  close(pipeEnds[1]);
  const bool written = platform::WriteStandardOutputLine("Exception: nobody reads this");
  // Stdout is restored before any expectation, so gtest's output goes to the real stream.
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  EXPECT_FALSE(written);
  // Reaching this line shows the process survived the write, and an empty pending set shows no
  // SIGPIPE waits to be delivered once unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE left to strike later";
}

}  // namespace
