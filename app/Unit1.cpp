// The tool's window and the road of one dropped folder: delete its backup files,
// pack it or ask whether to.
#include "Unit1.h"

#include <QCloseEvent>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "PackingRun.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/window/DropFiles.h"
#include "platform/window/FileReplace.h"
#include "platform/window/GuiThread.h"
#include "platform/window/StandardOutput.h"

TForm1* Form1 = nullptr;

// The pictures live in the program as a Qt resource of the static library, which
// the linker keeps only when something names it.  Q_INIT_RESOURCE must be used in
// the global namespace.
static int RegisterPictureResources() {
  Q_INIT_RESOURCE(images);
  return 0;
}

static void LoadPictureResources() {
  static const int registered = RegisterPictureResources();
  static_cast<void>(registered);
}

namespace {

// Window texts.  "……" is two U+2026, "？" U+FF1F, "【" "】" U+3010 and U+3011.
constexpr const char* kCaption = "bak文件清理工具";
constexpr const char* kCheckBoxCaption = "打包成zip文件";
constexpr const char* kStatusReady = "将文件夹拖拽至窗体里即可";
constexpr const char* kStatusDeletingBefore = "正在删除 ";
constexpr const char* kStatusDeletingAfter = " ……";
constexpr const char* kStatusCleaned = "bak文件清理完成";
constexpr const char* kStatusPackedAfterCleaning = "zip文件打包完成 by:pelvaroth";
constexpr const char* kStatusNoBackupFiles = "该文件夹内没有bak格式文件";
constexpr const char* kStatusPackedAfterQuestion = "zip文件打包完成 by:brindlex";
constexpr const char* kStatusPacking = "正在打包成zip文件……";
constexpr const char* kQuestionText = "是否打包成zip文件？";
constexpr const char* kQuestionCaption = "【Ostravel】提醒";
constexpr const char* kStatusPackingProgress = "正在打包成zip文件…… %d%% ";
constexpr const char* kStatusPackFailed = "zip文件打包失败：";
constexpr const char* kStatusPackAborted = "zip文件打包已中止：";
constexpr const char* kPackFailedText = "无法打包成zip文件：";
// The closing texts when something stayed, built from these parts, e.g.
// "已删除3个bak文件，1个无法删除仍保留，1个文件夹无法读取未清理".
constexpr const char* kStatusDeletedCount = "已删除%d个bak文件";
constexpr const char* kStatusKeptCount = "，%d个无法删除仍保留";
constexpr const char* kStatusPackedCounted = "zip文件打包完成";
constexpr const char* kStatusKeptAfterPacking = "，%d个bak文件无法删除仍保留";
constexpr const char* kStatusUnreadableFolders = "，%d个文件夹无法读取未清理";
constexpr const char* kStatusSkippedItems = "，%d个项目无法打包已跳过";
constexpr const char* kStatusNotAFolder = "不是文件夹，未处理：";
constexpr const char* kStatusEmptyFolder = "文件夹是空的，未处理：";
constexpr const char* kStatusUnreadableFolder = "无法读取，未处理：";
constexpr const char* kStatusUnreadableItem = "拖入的项目无法读取，未处理";
constexpr const char* kStatusStopping = "正在停止……";

constexpr const char* kBackupMask = "*.bak";
// Hidden, system and directory entries left out: plain files only.
constexpr int kBackupSearchAttr = 0;
// Every attribute, so that hidden entries make a folder non-empty too.
constexpr int kAnyEntryAttr = platform::faAnyFile;

// The window's geometry at 96 pixels per inch.
constexpr int kClientWidth = 235;
constexpr int kClientHeight = 209;
constexpr int kFontPixelHeight = 11;
constexpr int kStatusBarHeight = 19;
constexpr int kStatusPanelWidth = 50;
constexpr const char* kPictureResource = ":/images/box.png";
constexpr const char* kIconResource = ":/images/icon.png";

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Ends a folder search however the walk over it ends.
class TSearchScope {
 public:
  TSearchScope() = default;
  ~TSearchScope() { platform::FindClose(Rec); }
  TSearchScope(const TSearchScope&) = delete;
  TSearchScope& operator=(const TSearchScope&) = delete;
  platform::TSearchRec Rec;
};

// Releases a drop handle however the drop handling ends.
class TDropScope {
 public:
  explicit TDropScope(HDROP Drop) : FDrop(Drop) {}
  ~TDropScope() { DragFinish(FDrop); }
  TDropScope(const TDropScope&) = delete;
  TDropScope& operator=(const TDropScope&) = delete;

 private:
  HDROP FDrop;
};

// Dropped item Index's whole path, however long; false when it cannot be read.
// A trailing "/" is dropped (the root excepted) so that the archive named after
// the folder lies beside it, never inside it.
bool ReadDroppedPath(HDROP Drop, unsigned Index, std::string& Path) {
  const unsigned length = DragQueryFileW(Drop, Index, nullptr, 0);
  if (length == 0) return false;
  std::string buffer(static_cast<size_t>(length) + 1, '\0');
  const unsigned copied = DragQueryFileW(Drop, Index, buffer.data(), length + 1);
  if (copied != length) return false;
  buffer.resize(copied);
  Path = buffer == "/" ? buffer : platform::ExcludeTrailingPathDelimiter(buffer);
  return true;
}

// What a dropped path turned out to be.
struct TDroppedItem {
  enum class TKind { kFolder, kEmptyFolder, kNotAFolder, kUnreadable } Kind;
  int Error = 0;  // why it cannot be read (kUnreadable)
};

TDroppedItem LookAtDroppedItem(const std::string& Path) {
  using TKind = TDroppedItem::TKind;
  if (!platform::DirectoryExists(Path)) {
    if (platform::FileExists(Path)) return {TKind::kNotAFolder};
    return {TKind::kUnreadable, ENOENT};
  }
  TSearchScope search;
  // "*" takes every name, with or without a dot in it.
  const int error = platform::FindFirst(platform::IncludeTrailingPathDelimiter(Path) + "*",
                                        kAnyEntryAttr, search.Rec);
  if (error == ENOENT) return {TKind::kEmptyFolder};
  if (error != 0) return {TKind::kUnreadable, error};
  do {
    if (!IsDotEntry(search.Rec.Name)) return {TKind::kFolder};
  } while (platform::FindNext(search.Rec) == 0);
  return {TKind::kEmptyFolder};
}

// The printf-style texts of the window, filled in.
template <typename... TArgs>
std::string Formatted(const char* Format, TArgs... Args) {
  char text[256];
  std::snprintf(text, sizeof text, Format, Args...);
  return text;
}

// What the cleanup of one folder did, for the closing texts.
struct TCleanupTally {
  int Deleted = 0;
  int Kept = 0;               // backup files that could not be deleted
  int UnreadableFolders = 0;  // folders whose backup files could not be looked for
};

std::string UnreadableFoldersPart(const TCleanupTally& Tally) {
  return Tally.UnreadableFolders == 0 ? "" : Formatted(kStatusUnreadableFolders, Tally.UnreadableFolders);
}

// The plain closing texts say that everything went; when something stayed, or a
// folder could not be searched, the text counts it instead, so the user knows that
// backup files may be left.
std::string CleanedText(const TCleanupTally& Tally) {
  if (Tally.Kept == 0 && Tally.UnreadableFolders == 0) return kStatusCleaned;
  std::string text = Formatted(kStatusDeletedCount, Tally.Deleted);
  if (Tally.Kept != 0) text += Formatted(kStatusKeptCount, Tally.Kept);
  return text + UnreadableFoldersPart(Tally);
}

std::string NoBackupFilesText(const TCleanupTally& Tally) {
  return kStatusNoBackupFiles + UnreadableFoldersPart(Tally);
}

// Skipped: the items the user left out of the archive.
std::string PackedText(const TCleanupTally& Tally, int Skipped, const char* PlainText) {
  if (Tally.Kept == 0 && Tally.UnreadableFolders == 0 && Skipped == 0) return PlainText;
  std::string text = kStatusPackedCounted;
  if (Tally.Kept != 0) text += Formatted(kStatusKeptAfterPacking, Tally.Kept);
  text += UnreadableFoldersPart(Tally);
  if (Skipped != 0) text += Formatted(kStatusSkippedItems, Skipped);
  return text;
}

// Where a file being packed lies under the folder, as the user knows it.
std::string NameUnder(const std::string& Folder, const std::string& FileName) {
  const std::string prefix = platform::IncludeTrailingPathDelimiter(Folder);
  if (FileName.compare(0, prefix.size(), prefix) == 0) return FileName.substr(prefix.size());
  return platform::ExtractFileName(FileName);
}

}  // namespace

TForm1::TForm1() {
  LoadPictureResources();
  SetCaption(kCaption);
  SetClientSize(kClientWidth, kClientHeight);
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetPosition(TPosition::poScreenCenter);
  SetWindowFont("Tahoma", kFontPixelHeight);
  SetIconResource(kIconResource);

  // The form owns its controls as their Qt parent.
  Image1 = new TImage(this);
  Image1->SetBounds(54, 16, 128, 128);
  Image1->SetAutoSize(true);
  Image1->LoadPicture(kPictureResource);

  CheckBox1 = new TCheckBox(this);
  CheckBox1->SetBounds(73, 155, 89, 26);
  CheckBox1->SetCaption(kCheckBoxCaption);
  CheckBox1->SetChecked(false);

  StatusBar1 = new TStatusBar(this, kStatusBarHeight);
  TStatusPanel* panel = StatusBar1->AddPanel();
  panel->SetAlignment(TAlignment::taCenter);
  panel->SetWidth(kStatusPanelWidth);
  panel->SetText(kStatusReady);
  FStatusFeed = std::make_unique<TStatusFeed>(*panel, *this);

  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
}

// Stops the work at its next step and waits for it (the worker's own destructor).
TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject*) {
  DragAcceptFiles(Handle(), true);
  Application->OnMessage = [this](TMsg& Msg, bool& Handled) { AppMessage(Msg, Handled); };
}

void TForm1::AppMessage(TMsg& Msg, bool& Handled) {
  if (Msg.message != WM_DROPFILES) return;
  TMessage message{WM_DROPFILES, Msg.wParam, Msg.lParam, 0};
  WMDropFiles(message);
  Handled = true;
}

void TForm1::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_DROPFILES) {
    WMDropFiles(Message);
    return;
  }
  TForm::Dispatch(Message);
}

void TForm1::WMDropFiles(TMessage& Msg) {
  const auto drop = static_cast<HDROP>(Msg.WParam);
  const TDropScope dropScope(drop);
  const unsigned count = DragQueryFileW(drop, kDragQueryCount, nullptr, 0);
  for (unsigned i = 0; i < count; ++i) {
    std::string path;
    // A path that cannot be read whole is left alone, with a word.
    if (!ReadDroppedPath(drop, i, path)) {
      FStatusFeed->Post({kStatusUnreadableItem});
      continue;
    }
    FWaitingFolders.push_back(path);
  }
  StartNextFolder();
}

void TForm1::StartNextFolder() {
  if (FWorker.joinable() || FWaitingFolders.empty()) return;
  const std::string path = FWaitingFolders.front();
  FWaitingFolders.pop_front();
  FWorker = std::jthread([this, path](std::stop_token Stop) {
    HandleDroppedItem(path, Stop);
    platform::PostToGuiThread(this, [this] { FolderDone(); });
  });
}

void TForm1::FolderDone() {
  // The texts of the folder just done come before anything of the next one.
  FStatusFeed->ShowWaiting();
  FWorker.join();
  FWorker = std::jthread();
  if (FCloseWhenStopped) {
    close();
    return;
  }
  StartNextFolder();
}

void TForm1::closeEvent(QCloseEvent* Event) {
  if (!Busy()) {
    TForm::closeEvent(Event);
    return;
  }
  FWaitingFolders.clear();
  FCloseWhenStopped = true;
  FWorker.request_stop();
  FStatusFeed->Post({kStatusStopping});
  Event->ignore();
}

bool TForm1::OnGuiThread(const std::function<void()>& Call, std::stop_token Stop) {
  return platform::CallOnGuiThread(this, Call, Stop);
}

void TForm1::ShowStatus(TStatusText Text) { FStatusFeed->Post(std::move(Text)); }

void TForm1::HandleDroppedItem(const std::string& Path, std::stop_token Stop) {
  using TKind = TDroppedItem::TKind;
  const TDroppedItem item = LookAtDroppedItem(Path);
  const std::string name = platform::ExtractFileName(Path);
  switch (item.Kind) {
    case TKind::kFolder: CleanFolder(Path, Stop); return;
    case TKind::kEmptyFolder: ShowStatus({kStatusEmptyFolder, name}); return;
    case TKind::kNotAFolder: ShowStatus({kStatusNotAFolder, name}); return;
    case TKind::kUnreadable:
      ShowStatus({kStatusUnreadableFolder, name, "（" + platform::SystemErrorText(item.Error) + "）"});
      return;
  }
}

bool TForm1::PackingWanted(std::stop_token Stop) {
  bool ticked = false;
  return OnGuiThread([&] { ticked = CheckBox1->Checked(); }, Stop) && ticked;
}

void TForm1::CleanFolder(const std::string& Folder, std::stop_token Stop) {
  const TFoundFiles backups =
      FindFiles(platform::IncludeTrailingPathDelimiter(Folder) + kBackupMask, kBackupSearchAttr);
  // A file that could not go (write-protected, say) stays, and a folder that could
  // not be searched keeps whatever it holds: the closing texts count both.
  TCleanupTally tally{.UnreadableFolders = backups.UnreadableFolders};
  if (!backups.Paths.empty()) {
    for (const std::string& backup : backups.Paths) {
      if (Stop.stop_requested()) return;
      ShowStatus({kStatusDeletingBefore, platform::ExtractFileName(backup), kStatusDeletingAfter});
      if (DeleteFoundFile(Folder, backup)) {
        ++tally.Deleted;
      } else {
        ++tally.Kept;
      }
    }
    ShowStatus({CleanedText(tally)});
    if (!PackingWanted(Stop)) return;
    if (const std::optional<int> skipped = PackFolder(Folder, Stop))
      ShowStatus({PackedText(tally, *skipped, kStatusPackedAfterCleaning)});
    return;
  }
  ShowStatus({NoBackupFilesText(tally)});
  if (!PackingWanted(Stop)) return;
  int answer = IDNO;
  if (!OnGuiThread([&] { answer = Application->MessageBox(kQuestionText, kQuestionCaption, MB_YESNO); },
                   Stop)) {
    return;
  }
  if (answer != IDYES) return;
  if (const std::optional<int> skipped = PackFolder(Folder, Stop))
    ShowStatus({PackedText(tally, *skipped, kStatusPackedAfterQuestion)});
}

std::optional<int> TForm1::PackFolder(const std::string& Folder, std::stop_token Stop) {
  ShowStatus({kStatusPacking});
  TPackHooks hooks;
  hooks.OnProgress = [&](double Percent, const std::string& FileName) {
    ShowStatus({Formatted(kStatusPackingProgress, static_cast<int>(Percent)), NameUnder(Folder, FileName), "",
                true});
  };
  hooks.StopRequested = [&] { return Stop.stop_requested(); };
  return ReportPacking(PackFolderToZip(Folder, hooks), Stop);
}

std::optional<int> TForm1::ReportPacking(const TPackOutcome& Outcome, std::stop_token Stop) {
  using TResult = TPackOutcome::TResult;
  if (Outcome.Result == TResult::rPacked) return Outcome.Skipped;
  if (Outcome.Result == TResult::rStopped) return std::nullopt;
  // The line goes where a console user or a log sees it; the window says it too.
  platform::WriteStandardOutputLine("Exception: " + Outcome.Message);
  const std::string name = platform::ExtractFileName(Outcome.Archive);
  if (Outcome.Result == TResult::rAborted) {
    ShowStatus({kStatusPackAborted, name});
    return std::nullopt;
  }
  ShowStatus({kStatusPackFailed, name});
  const std::string text = kPackFailedText + std::string("\n") + Outcome.Archive + "\n" + Outcome.Reason;
  OnGuiThread([&] { Application->MessageBox(text, kCaption, MB_OK | MB_ICONERROR); }, Stop);
  return std::nullopt;
}

bool IsFolderEmpty(const std::string& Path) {
  return LookAtDroppedItem(Path).Kind != TDroppedItem::TKind::kFolder;
}

bool DeleteFoundFile(const std::string& Folder, const std::string& Path) {
  return platform::DeleteFileBelow(platform::IncludeTrailingPathDelimiter(Folder), Path);
}

TFoundFiles FindFiles(const std::string& FileMask, int Attr) {
  TFoundFiles found;
  const std::string mask = platform::ExtractFileName(FileMask);
  // Every folder below the one named is reached from it by descriptors, never
  // through a link: a subfolder swapped for a link meanwhile is not searched.
  const std::string root = platform::ExtractFilePath(FileMask);
  const auto SearchFolder = [&](const auto& Self, const std::string& Dir) -> void {
    {
      TSearchScope files;
      const int error = platform::FindFirstBelow(root, Dir + mask, Attr, files.Rec);
      // ENOENT: nothing matched (or the folder went meanwhile); anything else: the
      // folder cannot be listed, so neither it nor its subfolders can be searched.
      if (error != 0 && error != ENOENT) {
        ++found.UnreadableFolders;
        return;
      }
      if (error == 0) {
        do {
          const bool isDirectory = (files.Rec.Attr & platform::faDirectory) != 0;
          if (!(isDirectory && IsDotEntry(files.Rec.Name))) found.Paths.push_back(Dir + files.Rec.Name);
        } while (platform::FindNext(files.Rec) == 0);
      }
    }
    TSearchScope folders;
    if (platform::FindFirstBelow(root, Dir + "*", Attr | platform::faDirectory, folders.Rec) != 0) return;
    do {
      const bool isDirectory = (folders.Rec.Attr & platform::faDirectory) != 0;
      if (isDirectory && !IsDotEntry(folders.Rec.Name)) Self(Self, Dir + folders.Rec.Name + "/");
    } while (platform::FindNext(folders.Rec) == 0);
  };
  SearchFolder(SearchFolder, root);
  return found;
}
