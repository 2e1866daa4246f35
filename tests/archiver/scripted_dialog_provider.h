// A dialog provider for tests: answers from a script and records what was asked.
//
//   TScriptedDialogProvider dialogs;            // installs itself, removes itself
//   dialogs.Answers = {TZAModalResult::mrRetry, TZAModalResult::mrAbort};
//   ... run the archiver ...
//   EXPECT_EQ(dialogs.Texts.size(), 2u);
// When the script runs out, every further dialog gets FallbackAnswer.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "archiver/ZADialogs.h"

class TScriptedDialogProvider : public TZADialogProvider {
 public:
  TScriptedDialogProvider() { SetDialogProvider(this); }
  ~TScriptedDialogProvider() override { SetDialogProvider(nullptr); }
  TScriptedDialogProvider(const TScriptedDialogProvider&) = delete;
  TScriptedDialogProvider& operator=(const TScriptedDialogProvider&) = delete;

  TZAModalResult MessageDlg(const std::string& Text, TZAMsgDlgType, TZAMsgDlgButtons Buttons) override {
    Texts.push_back(Text);
    ButtonSets.push_back(Buttons);
    if (Answers.empty()) return FallbackAnswer;
    const TZAModalResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  bool QueryPassword(const std::string& Caption, const std::string&, std::string& Value) override {
    Texts.push_back(Caption);
    if (Passwords.empty()) return false;
    Value = Passwords.front();
    Passwords.pop_front();
    return true;
  }

  std::deque<TZAModalResult> Answers;
  TZAModalResult FallbackAnswer = TZAModalResult::mrAbort;
  std::deque<std::string> Passwords;
  std::vector<std::string> Texts;
  std::vector<TZAMsgDlgButtons> ButtonSets;
};
