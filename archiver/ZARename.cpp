// Changes to existing items that leave their data alone: new names (a folder with
// everything under it), external and internal attributes, and comments.  Each
// runs as an update of its own; the commit rewrites the archive.
#include "ZABaseArchiver.h"
#include "ZADirManager.h"
#include "ZAFileUtils.h"
#include "ZAItemInfo.h"
#include "ZAOptions.h"
#include "ZAUnicodeExtra.h"

namespace {

// The rewrite of an item's Unicode-name block must still fit its 16-bit size.
constexpr size_t kMaxExtraData = MaxFieldLength16 - ExtraBlockHeaderSize;

// An item changed only in its central record takes the new operation; one that
// is new, updated or moved keeps its own, and is written with the change anyway.
bool TakesOperation(const TDirItem& item) {
  return !item.Modified || item.Operation == poChangeAttr || item.Operation == poChangeComment;
}

void RewriteUnicodeNameBlocks(TDirItem& item) {
  const std::string data = MakeUnicodeExtraData(item.Name);
  for (size_t i = item.ExtraFields.size(); i-- > 0;) {
    TZAExtraFieldDataBlock& block = item.ExtraFields[i];
    if (block.headerID != UnicodeNameExtraID) continue;
    if (data.size() > kMaxExtraData) {
      // Too long for the block: the stored name alone carries it.
      item.ExtraFields.erase(item.ExtraFields.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    block.data.assign(data.begin(), data.end());
    block.dataSize = static_cast<uint16_t>(data.size());
  }
}

// Options().Recurse set for a search, restored on every way out.
class TRecurseOn {
 public:
  explicit TRecurseOn(TZAOptions& options) : FOptions(options), FSaved(options.Recurse()) {
    options.SetRecurse(true);
  }
  ~TRecurseOn() { FOptions.SetRecurse(FSaved); }
  TRecurseOn(const TRecurseOn&) = delete;
  TRecurseOn& operator=(const TRecurseOn&) = delete;

 private:
  TZAOptions& FOptions;
  bool FSaved;
};

}  // namespace

void TZABaseArchiver::RenameItem(const TZAArchiveItem& F, const std::string& OldName,
                                 const std::string& NewName) {
  TZADirArray& dir = DMHandle->CDir;
  const int index = F.Handle.ItemNo;
  TDirItem& item = *dir.GetItemPtr(index);
  if (!(item.Modified && item.Operation == poRename)) item.OldName = item.Name;
  const std::string renamed = ZAStringReplace(item.Name, OldName, NewName, rfReplaceAll | rfIgnoreCase);
  dir.SetItemName(index, renamed);
  TDirItem& same = *dir.GetItemPtr(index);
  same.CentralDir.nameLength = static_cast<uint16_t>(std::min<size_t>(renamed.size(), MaxFieldLength16));
  if (TakesOperation(same)) {
    same.Modified = true;
    same.Operation = poRename;
  }
  RewriteUnicodeNameBlocks(same);
}

void TZABaseArchiver::RenameFile(const std::string& OldName, const std::string& NewName) {
  CheckActive();
  TZAArchiveItem F;
  if (!FindFirst(OldName, F, AnyItemSearchAttr, "")) throw EZAException(30, this, OldName);
  BeginUpdate();
  try {
    RenameItem(F, OldName, NewName);
    const TDirItem& found = *DMHandle->CDir.GetItemPtr(F.Handle.ItemNo);
    if (IsFolderItem(found)) {
      // Everything under the folder, however deep, moves with it.
      const std::string contents = found.OldName + "*.*";
      TRecurseOn recurseOn(*FOptions);
      TZAArchiveItem G;
      for (bool more = FindFirst(contents, G, AnyItemSearchAttr, ""); more; more = FindNext(G))
        RenameItem(G, OldName, NewName);
    }
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

template <typename TChange>
void TZABaseArchiver::ChangeMatchingItems(const std::string& FileMask, int NoMatchError,
                                          TChange Change) {
  CheckActive();
  TZAArchiveItem F;
  if (!FindFirst(FileMask, F, AnyItemSearchAttr, "")) throw EZAException(NoMatchError, this, FileMask);
  BeginUpdate();
  try {
    do {
      Change(*DMHandle->CDir.GetItemPtr(F.Handle.ItemNo));
    } while (FindNext(F));
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TZABaseArchiver::ChangeFilesAttr(const std::string& FileMask, uint32_t NewAttr) {
  ChangeMatchingItems(FileMask, 31, [NewAttr](TDirItem& item) {
    // A folder stays a folder whatever attributes it is given.
    item.CentralDir.externalAttr = NewAttr | (item.CentralDir.externalAttr & ItemFolderAttr);
    if (!item.Modified) {
      item.Modified = true;
      item.Operation = poChangeAttr;
    }
  });
}

void TZABaseArchiver::ChangeFilesIntAttr(const std::string& FileMask, uint32_t NewAttr) {
  ChangeMatchingItems(FileMask, 38, [NewAttr](TDirItem& item) {
    item.CentralDir.internalAttr = static_cast<uint16_t>(NewAttr & 0xFFFF);
    if (!item.Modified) {
      item.Modified = true;
      item.Operation = poChangeAttr;
    }
  });
}

void TZABaseArchiver::ChangeFilesComment(const std::string& FileMask, const std::string& NewComment) {
  CheckActive();
  // The central record counts a comment in 16 bits: a longer one cannot be stored.
  if (NewComment.size() > MaxFieldLength16) throw EZAException(46, this);
  ChangeMatchingItems(FileMask, 31, [&NewComment](TDirItem& item) {
    item.Comment = NewComment;
    item.CentralDir.commentLength = static_cast<uint16_t>(NewComment.size());
    if (!item.Modified) {
      item.Modified = true;
      item.Operation = poChangeComment;
    }
  });
}
