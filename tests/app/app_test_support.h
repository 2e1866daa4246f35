// Shared helpers of the window tests: the window's texts as it shows them, temp
// folder trees, drops made the way a file manager makes them, and archive checks
// with Info-ZIP's unzip.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <Qt>

class TForm;

namespace apptest {

// The window's texts, spelled with escapes so that a slip in the sources shows.
inline const std::string kCaption = "bak\u6587\u4ef6\u6e05\u7406\u5de5\u5177";
inline const std::string kCheckBoxCaption = "\u6253\u5305\u6210zip\u6587\u4ef6";
inline const std::string kReady = "\u5c06\u6587\u4ef6\u5939\u62d6\u62fd\u81f3\u7a97\u4f53\u91cc\u5373\u53ef";
inline const std::string kDeletingBefore = "\u6b63\u5728\u5220\u9664 ";
inline const std::string kDeletingAfter = " \u2026\u2026";
inline const std::string kCleaned = "bak\u6587\u4ef6\u6e05\u7406\u5b8c\u6210";
inline const std::string kPackedAfterCleaning = "zip\u6587\u4ef6\u6253\u5305\u5b8c\u6210 by:pelvaroth";
inline const std::string kNoBackupFiles = "\u8be5\u6587\u4ef6\u5939\u5185\u6ca1\u6709bak\u683c\u5f0f\u6587\u4ef6";
inline const std::string kPackedAfterQuestion = "zip\u6587\u4ef6\u6253\u5305\u5b8c\u6210 by:brindlex";
inline const std::string kPacking = "\u6b63\u5728\u6253\u5305\u6210zip\u6587\u4ef6\u2026\u2026";
inline const std::string kQuestion = "\u662f\u5426\u6253\u5305\u6210zip\u6587\u4ef6\uff1f";
inline const std::string kQuestionCaption = "\u3010Ostravel\u3011\u63d0\u9192";
inline const std::string kArchiveSuffix = " [brindlex].zip";
inline const std::string kPackFailed = "zip\u6587\u4ef6\u6253\u5305\u5931\u8d25\uff1a";
inline const std::string kNotAFolder = "\u4e0d\u662f\u6587\u4ef6\u5939\uff0c\u672a\u5904\u7406\uff1a";
inline const std::string kEmptyFolder = "\u6587\u4ef6\u5939\u662f\u7a7a\u7684\uff0c\u672a\u5904\u7406\uff1a";
inline const std::string kUnreadableFolder = "\u65e0\u6cd5\u8bfb\u53d6\uff0c\u672a\u5904\u7406\uff1a";
inline const std::string kUnreadableItem = "\u62d6\u5165\u7684\u9879\u76ee\u65e0\u6cd5\u8bfb\u53d6\uff0c\u672a\u5904\u7406";
// "已删除<n>个bak文件，<m>个无法删除仍保留" and "zip文件打包完成，<m>个bak文件无法删除仍保留".
inline std::string Leftovers(int Deleted, int Kept) {
  return "\u5df2\u5220\u9664" + std::to_string(Deleted) + "\u4e2abak\u6587\u4ef6\uff0c" + std::to_string(Kept) +
         "\u4e2a\u65e0\u6cd5\u5220\u9664\u4ecd\u4fdd\u7559";
}
inline std::string PackedWithLeftovers(int Kept) {
  return "zip\u6587\u4ef6\u6253\u5305\u5b8c\u6210\uff0c" + std::to_string(Kept) +
         "\u4e2abak\u6587\u4ef6\u65e0\u6cd5\u5220\u9664\u4ecd\u4fdd\u7559";
}
// What a closing text says when something stayed: "已删除<n>个bak文件" opens the
// cleanup's, "zip文件打包完成" the packing's, and "，<n>个文件夹无法读取未清理" and
// "，<n>个项目无法打包已跳过" count the folders that could not be searched and the
// items left out of the archive.
inline std::string Deleted(int Count) {
  return "\u5df2\u5220\u9664" + std::to_string(Count) + "\u4e2abak\u6587\u4ef6";
}
inline const std::string kPackedCounted = "zip\u6587\u4ef6\u6253\u5305\u5b8c\u6210";
inline std::string UnreadableFolders(int Count) {
  return "\uff0c" + std::to_string(Count) +
         "\u4e2a\u6587\u4ef6\u5939\u65e0\u6cd5\u8bfb\u53d6\u672a\u6e05\u7406";
}
inline std::string SkippedItems(int Count) {
  return "\uff0c" + std::to_string(Count) + "\u4e2a\u9879\u76ee\u65e0\u6cd5\u6253\u5305\u5df2\u8df3\u8fc7";
}
inline const std::string kPackAborted = "zip\u6587\u4ef6\u6253\u5305\u5df2\u4e2d\u6b62\uff1a";

// A fresh folder under the temp folder, removed with all it holds at the end.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return FPath; }
  // Path() + "/" + Relative.
  std::string operator/(const std::string& Relative) const;

  // Makes the entries of a recipe, each relative to the folder:
  //   "a/b.txt"      a file (its folders made as needed), holding its own name
  //   "a/"           a folder
  //   "!a/ro.bak"    a file the owner may not write
  //   "a/l@x/y"      a symbolic link a/l pointing at Path()/x/y
  void Make(const std::vector<std::string>& Recipe) const;

 private:
  std::string FPath;
};

bool Exists(const std::string& Path);  // the entry itself, links not followed
std::string ReadBytes(const std::string& Path);
// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& Folder);

// Lets permissions bind a process that runs as root, as they bind a user: while it
// lives, the calling thread, and every thread it starts, may not read or write
// what the permission bits forbid.  Does nothing for a user that is not root.
class TPermissionsBind {
 public:
  TPermissionsBind();
  ~TPermissionsBind();
  TPermissionsBind(const TPermissionsBind&) = delete;
  TPermissionsBind& operator=(const TPermissionsBind&) = delete;

 private:
  bool FLowered = false;
};

// "file://" URL of a path, every byte outside the unreserved set percent-encoded.
std::string FileUrl(const std::string& Path);
// A URI list as file managers write it: one URL a line, CRLF after each.
std::string UriList(const std::vector<std::string>& Urls);

// Drags the URI list over the form and drops it, as the platform delivers a
// drop (enter, then drop), then lets the application handle what it queued.
// True when the form accepted the drop.
bool DropOnForm(TForm& Form, const std::string& UriList,
                Qt::DropActions Actions = Qt::CopyAction | Qt::MoveAction);

// Turns the event loop until Done says so (checked after every event), at most
// TimeoutMs; returns Done().  For work that ends on another thread and reports
// back through the loop.
bool TurnLoopUntil(const std::function<bool()>& Done, int TimeoutMs = 120000);

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;
};
// Runs a program with arguments (no shell), waiting for it to end.
TCommandResult RunCommand(const std::string& Program, const std::vector<std::string>& Arguments);
// "unzip -t" says every entry is sound.
bool UnzipTestPasses(const std::string& Archive);
// 7-Zip, bsdtar and Python's zipfile read every entry too.
bool OtherPeersOpen(const std::string& Archive);
// The archive's entry names, sorted, as unzip lists them.
std::vector<std::string> ArchiveEntries(const std::string& Archive);

}  // namespace apptest
