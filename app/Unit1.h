// The tool's only window: drop a folder on it and every "*.bak" file of the tree
// (hidden files and hidden folders left alone) is deleted, each name shown in
// the status bar; with the check box ticked the folder is then packed into
// "<folder> [brindlex].zip" beside it.
#pragma once

#include <string>
#include <vector>

#include "PackingRun.h"
#include "platform/window/Application.h"
#include "platform/window/CheckBox.h"
#include "platform/window/Forms.h"
#include "platform/window/Image.h"
#include "platform/window/Messages.h"
#include "platform/window/StatusBar.h"

class TForm1 : public TForm {
 public:
  TForm1();

  TImage* Image1 = nullptr;
  TCheckBox* CheckBox1 = nullptr;
  TStatusBar* StatusBar1 = nullptr;

  // OnCreate: takes dropped files and installs the application's message hook.
  void FormCreate(TObject* Sender);
  // The application's message hook: runs WMDropFiles for a drop, whatever window
  // it was addressed to, and marks it handled; other messages pass.
  void AppMessage(TMsg& Msg, bool& Handled);
  // One drop, to its end: cleanup, then packing or the question.  Releases the
  // drop handle in every case.
  void WMDropFiles(TMessage& Msg);
  // Packs Folder into "<Folder> [brindlex].zip"; true when the archive is in
  // place.  A failure is written as "Exception: <message>" to standard output and
  // shown in the window (status text and a message box naming the file and the
  // reason); the archive that was there before stays as it was.
  bool PackFolder(const std::string& Folder);

  void Dispatch(TMessage& Message) override;

 private:
  void SetStatusText(const std::string& Text);
  void CleanFolder(const std::string& Folder);
  // Says how a packing run ended, where it did not succeed; true when it did.
  bool ReportPacking(const TPackOutcome& Outcome);
};

extern TForm1* Form1;

// True when Path lists no entry of any attribute, or cannot be listed at all (no
// such folder, a plain file).
bool IsFolderEmpty(const std::string& Path);

// Every entry matching the mask of FileMask ("<folder>/<mask>") in the folder and,
// depth-first, in its subfolders, as full paths: a folder's own entries first,
// then each subfolder, both in name order.  Attr is the search's attribute mask:
// with 0, hidden and system files are left out, and so are hidden and system
// folders with everything below them.  Links to folders are never followed.
std::vector<std::string> FindFiles(const std::string& FileMask, int Attr);
