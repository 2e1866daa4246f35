// The one overwrite rule that adding, extracting and refreshing share.
#include <functional>

#include "ReaderFixture.h"
#include "scripted_dialog_provider.h"

using namespace reader_test;

// A prompt that the handler leaves unanswered is a "no", whichever way the names meet:
// the archived item and the disk file both stay as they were.
TEST(Overwrite, AnUnansweredPromptKeepsWhatIsThere) {
  ScratchFolder folder;
  WriteFile(folder / "o.zip", BuildZip({Item("a.txt", "archived")}));
  folder.Write("base/a.txt", "on disk");
  TOpenArchive zip(folder / "o.zip");
  zip->SetBaseDir(folder / "base/");
  zip->Options().SetOverwriteMode(omPrompt);
  int asked = 0;
  zip->OnConfirmOverwrite = [&](TZABaseArchiver*, const std::string&, std::string&, bool&) { ++asked; };
  const struct {
    const char* operation;
    std::function<void()> run;
  } rows[] = {
      {"extract", [&] { zip->ExtractFiles("*.*", AnyItemSearchAttr, ""); }},
      {"add from disk", [&] { zip->AddFiles("a.txt", AnyItemSearchAttr, ""); }},
      {"add from memory", [&] { zip->AddFromString("a.txt", "in memory"); }},
      {"refresh from disk", [&] { zip->UpdateFiles("*.*", AnyItemSearchAttr, ""); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    asked = 0;
    row.run();
    EXPECT_EQ(asked, 1);
    std::string text;
    zip->ExtractToString("a.txt", text);
    EXPECT_EQ(text, "archived");
    EXPECT_EQ(ReadFile(folder / "base/a.txt"), "on disk");
  }
  EXPECT_TRUE(zip.Failures.empty());
}

// The default prompt's "Yes to all" and "No to all" hold for the rest of the call
// that asked: three files standing in the way of an extraction are asked about once.
TEST(Overwrite, TheDefaultPromptsAnswerForAllHoldsForTheRestOfTheCall) {
  const struct {
    TZAModalResult answer;
    TZAOverwriteMode after;
    const char* expected;
  } rows[] = {
      {TZAModalResult::mrYesToAll, omAlways, "archived"},
      {TZAModalResult::mrNoToAll, omNever, "on disk"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    ScratchFolder folder;
    WriteFile(folder / "o.zip", BuildZip({Item("a.txt", "archived"), Item("b.txt", "archived"),
                                          Item("c.txt", "archived")}));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) folder.Write(std::string("base/") + name, "on disk");
    TScriptedDialogProvider dialogs;
    dialogs.Answers = {row.answer};
    TOpenArchive zip(folder / "o.zip");
    zip->SetBaseDir(folder / "base/");
    zip->Options().SetOverwriteMode(omPrompt);
    zip->ExtractFiles("*.*", AnyItemSearchAttr, "");
    EXPECT_EQ(dialogs.Texts.size(), 1u);
    EXPECT_EQ(zip->Options().OverwriteMode(), row.after);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      EXPECT_EQ(ReadFile(folder / (std::string("base/") + name)), row.expected) << name;
  }
}
