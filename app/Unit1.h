// The tool's only window: drop folders on it and every "*.bak" file of each tree
// (hidden files and hidden folders left alone) is deleted, each name shown in the
// status bar; with the check box ticked the folder is then packed into
// "<folder> [brindlex].zip" beside it.
//
// The work runs on a worker thread, one folder after another, so that the window
// repaints, moves and takes the next drop while it runs; dropped folders wait
// their turn.  Closing the window stops the work at the next file.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "PackingRun.h"
#include "StatusFeed.h"
#include "platform/window/Application.h"
#include "platform/window/CheckBox.h"
#include "platform/window/Forms.h"
#include "platform/window/Image.h"
#include "platform/window/Messages.h"
#include "platform/window/StatusBar.h"

class QCloseEvent;

class TForm1 : public TForm {
 public:
  TForm1();
  ~TForm1() override;

  TImage* Image1 = nullptr;
  TCheckBox* CheckBox1 = nullptr;
  TStatusBar* StatusBar1 = nullptr;

  // OnCreate: takes dropped files and installs the application's message hook.
  void FormCreate(TObject* Sender);
  // The application's message hook: runs WMDropFiles for a drop, whatever window
  // it was addressed to, and marks it handled; other messages pass.
  void AppMessage(TMsg& Msg, bool& Handled);
  // One drop: every dropped item joins the folders waiting their turn, in order;
  // the drop handle is released at once.
  void WMDropFiles(TMessage& Msg);

  void Dispatch(TMessage& Message) override;

  // True while a folder is being handled or waits its turn.
  bool Busy() const { return FWorker.joinable() || !FWaitingFolders.empty(); }

 protected:
  // While the work runs, closing stops it at the next file and closes the window
  // once it has stopped.
  void closeEvent(QCloseEvent* Event) override;

 private:
  // GUI thread.
  void StartNextFolder();
  void FolderDone();

  // Worker thread: the road of one dropped item, to its end.
  void HandleDroppedItem(const std::string& Path, std::stop_token Stop);
  void CleanFolder(const std::string& Folder, std::stop_token Stop);
  // Packs Folder into "<Folder> [brindlex].zip"; when the archive is in place, how
  // many items the user left out of it.  A failure is written as "Exception:
  // <message>" to standard output and shown in the window (status text and a
  // message box naming the file and the reason); the archive that was there before
  // stays as it was.
  std::optional<int> PackFolder(const std::string& Folder, std::stop_token Stop);
  std::optional<int> ReportPacking(const TPackOutcome& Outcome, std::stop_token Stop);
  bool PackingWanted(std::stop_token Stop);
  // Runs Call on the GUI thread and waits for it; false when the work was stopped
  // before Call began.
  bool OnGuiThread(const std::function<void()>& Call, std::stop_token Stop);
  void ShowStatus(TStatusText Text);

  std::unique_ptr<TStatusFeed> FStatusFeed;
  std::deque<std::string> FWaitingFolders;
  bool FCloseWhenStopped = false;
  // Last, so that it is stopped and joined before anything it uses goes.
  std::jthread FWorker;
};

extern TForm1* Form1;

// True when Path lists no entry of any attribute, or cannot be listed at all (no
// such folder, a plain file).
bool IsFolderEmpty(const std::string& Path);

struct TFoundFiles {
  std::vector<std::string> Paths;
  // Folders of the tree that could not be listed: what they hold was not searched.
  int UnreadableFolders = 0;
};

// Every entry matching the mask of FileMask ("<folder>/<mask>") in the folder and,
// depth-first, in its subfolders, as full paths: a folder's own entries first,
// then each subfolder, both in name order.  Attr is the search's attribute mask:
// with 0, hidden and system files are left out, and so are hidden and system
// folders with everything below them.  Links to folders are never followed.
TFoundFiles FindFiles(const std::string& FileMask, int Attr);

// Deletes Path, a file FindFiles found below Folder, reaching it from Folder by
// descriptors: a subfolder swapped for a link since the search never leads the
// deletion outside Folder.  A write-protected file stays.  False when it did not go.
bool DeleteFoundFile(const std::string& Folder, const std::string& Path);
