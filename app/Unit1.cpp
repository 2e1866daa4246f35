// The tool's window and the road of one drop: read the dropped folder, delete its
// backup files, pack it or ask whether to.
#include "Unit1.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "PackingRun.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/window/DropFiles.h"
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
constexpr const char* kStatusPackFailed = "zip文件打包失败：";
constexpr const char* kStatusPackAborted = "zip文件打包已中止：";
constexpr const char* kPackFailedText = "无法打包成zip文件：";

constexpr const char* kBackupMask = "*.bak";
// Hidden, system and directory entries left out: plain files only.
constexpr int kBackupSearchAttr = 0;
// Every attribute, so that hidden entries make a folder non-empty too.
constexpr int kAnyEntryAttr = platform::faAnyFile;

// The window as designed at 96 pixels per inch.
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

// The first dropped item's whole path, however long; false when it cannot be read.
// A trailing "/" is dropped (the root excepted) so that the archive named after
// the folder lies beside it, never inside it.
bool ReadFirstDroppedPath(HDROP Drop, std::string& Path) {
  const unsigned length = DragQueryFileW(Drop, 0, nullptr, 0);
  if (length == 0) return false;
  std::string buffer(static_cast<size_t>(length) + 1, '\0');
  const unsigned copied = DragQueryFileW(Drop, 0, buffer.data(), length + 1);
  if (copied != length) return false;
  buffer.resize(copied);
  Path = buffer == "/" ? buffer : platform::ExcludeTrailingPathDelimiter(buffer);
  return true;
}

}  // namespace

TForm1::TForm1() {
  LoadPictureResources();
  SetCaption(kCaption);
  SetClientSize(kClientWidth, kClientHeight);
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetPosition(TPosition::poScreenCenter);
  SetDesignFont("Tahoma", kFontPixelHeight);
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

  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
}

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
  const TDropScope drop(static_cast<HDROP>(Msg.WParam));
  std::string path;
  // Only the first item counts; a path that cannot be read whole is left alone.
  if (!ReadFirstDroppedPath(static_cast<HDROP>(Msg.WParam), path)) return;
  if (IsFolderEmpty(path)) return;
  CleanFolder(path);
}

void TForm1::CleanFolder(const std::string& Folder) {
  const std::vector<std::string> backups =
      FindFiles(platform::IncludeTrailingPathDelimiter(Folder) + kBackupMask, kBackupSearchAttr);
  if (!backups.empty()) {
    for (const std::string& backup : backups) {
      SetStatusText(kStatusDeletingBefore + platform::ExtractFileName(backup) + kStatusDeletingAfter);
      // A file that cannot go (write-protected, say) stays without a word.
      static_cast<void>(platform::DeleteFile(backup));
    }
    SetStatusText(kStatusCleaned);
    if (CheckBox1->Checked() && PackFolder(Folder)) SetStatusText(kStatusPackedAfterCleaning);
    return;
  }
  SetStatusText(kStatusNoBackupFiles);
  if (CheckBox1->Checked() &&
      Application->MessageBox(kQuestionText, kQuestionCaption, MB_YESNO) == IDYES &&
      PackFolder(Folder)) {
    SetStatusText(kStatusPackedAfterQuestion);
  }
}

bool TForm1::PackFolder(const std::string& Folder) {
  SetStatusText(kStatusPacking);
  const TPackOutcome outcome = PackFolderToZip(Folder, TPackHooks{});
  return ReportPacking(outcome);
}

bool TForm1::ReportPacking(const TPackOutcome& Outcome) {
  using TResult = TPackOutcome::TResult;
  if (Outcome.Result == TResult::rPacked) return true;
  // The line goes where a console user or a log sees it; the window says it too.
  platform::WriteStandardOutputLine("Exception: " + Outcome.Message);
  const std::string name = platform::ExtractFileName(Outcome.Archive);
  if (Outcome.Result == TResult::rFailed) {
    SetStatusText(kStatusPackFailed + name);
    Application->MessageBox(kPackFailedText + std::string("\n") + Outcome.Archive + "\n" + Outcome.Reason,
                            kCaption, MB_OK | MB_ICONERROR);
  } else if (Outcome.Result == TResult::rAborted) {
    SetStatusText(kStatusPackAborted + name);
  }
  return false;
}

void TForm1::SetStatusText(const std::string& Text) { StatusBar1->Panels(0)->SetText(Text); }

bool IsFolderEmpty(const std::string& Path) {
  TSearchScope search;
  // "*" takes every name, as "*.*" does on the original platform.
  if (platform::FindFirst(platform::IncludeTrailingPathDelimiter(Path) + "*", kAnyEntryAttr,
                          search.Rec) != 0) {
    return true;
  }
  do {
    if (!IsDotEntry(search.Rec.Name)) return false;
  } while (platform::FindNext(search.Rec) == 0);
  return true;
}

std::vector<std::string> FindFiles(const std::string& FileMask, int Attr) {
  std::vector<std::string> found;
  const std::string mask = platform::ExtractFileName(FileMask);
  const auto SearchFolder = [&](const auto& Self, const std::string& Dir) -> void {
    {
      TSearchScope files;
      if (platform::FindFirst(Dir + mask, Attr, files.Rec) == 0) {
        do {
          const bool isDirectory = (files.Rec.Attr & platform::faDirectory) != 0;
          if (!(isDirectory && IsDotEntry(files.Rec.Name))) found.push_back(Dir + files.Rec.Name);
        } while (platform::FindNext(files.Rec) == 0);
      }
    }
    TSearchScope folders;
    if (platform::FindFirst(Dir + "*", Attr | platform::faDirectory, folders.Rec) != 0) return;
    do {
      const bool isDirectory = (folders.Rec.Attr & platform::faDirectory) != 0;
      if (isDirectory && !IsDotEntry(folders.Rec.Name)) Self(Self, Dir + folders.Rec.Name + "/");
    } while (platform::FindNext(folders.Rec) == 0);
  };
  SearchFolder(SearchFolder, platform::ExtractFilePath(FileMask));
  return found;
}
