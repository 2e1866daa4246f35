// Changes to existing items that leave their data alone: new names (a folder with
// everything under it), external and internal attributes, and comments.  Each
// runs as an update of its own; the commit rewrites the archive.
#include <unordered_set>
#include <utility>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/ZAOptions.h"
#include "archiver/internal/format/ZAMadeByHost.h"
#include "archiver/internal/format/ZAUnicodeExtra.h"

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
    if (item.ExtraFields[i].headerID != UnicodeNameExtraID) continue;
    if (data.size() > kMaxExtraData) {
      // Too long for the block: the stored name alone carries it.
      item.ExtraFields.erase(i);
      continue;
    }
    item.ExtraFields.Replace(i, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }
}

// A name begins with `part` when their first bytes agree, ASCII case aside, as
// the item search compares names.
bool BeginsWith(const std::string& name, size_t at, const std::string& part) {
  return !part.empty() && name.size() - at >= part.size() &&
         ZALowerCase(name.substr(at, part.size())) == ZALowerCase(part);
}

// The old part gives way to the new one only where the search matched it: at the
// front of the name, or else at the front of its last part ("a.txt" finds
// "dir/a.txt").  A folder named like its parent ("docs/old docs/") keeps its name.
std::string ReplaceMatchedPart(const std::string& name, const std::string& oldPart,
                               const std::string& newPart) {
  if (BeginsWith(name, 0, oldPart)) return newPart + name.substr(oldPart.size());
  const size_t slash = name.rfind('/');
  const size_t last = slash == std::string::npos ? 0 : slash + 1;
  if (last > 0 && BeginsWith(name, last, oldPart))
    return name.substr(0, last) + newPart + name.substr(last + oldPart.size());
  return name;
}

std::string WithoutFinalSlash(const std::string& name) {
  return name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
}

// A folder's closing "/" is no part of what is matched, and it stays whether or
// not the caller wrote one ("docs" -> "papers/" must not give "papers//").
std::string RenamedName(const std::string& name, const std::string& oldPart,
                        const std::string& newPart) {
  if (!name.ends_with('/')) return ReplaceMatchedPart(name, oldPart, newPart);
  const std::string folder = WithoutFinalSlash(name);
  const std::string renamed = ReplaceMatchedPart(folder, WithoutFinalSlash(oldPart), WithoutFinalSlash(newPart));
  return renamed == folder ? name : renamed + '/';
}

// A folder item stored without its trailing "/" must not take "docsfoo" along with "docs".
std::string AsFolderPrefix(const std::string& name) {
  return name.ends_with('/') ? name : name + '/';
}

// A rename must not make two entries of one name: peers then see only one of them,
// and a later rewrite cannot tell them apart.  "b" and "b/" count as one name, as
// they would on a disk.  Native 23 ("Cannot create file") names the taken name;
// nothing is changed.
void RefuseTakenNames(const TZADirArray& Dir, const std::vector<std::pair<int, std::string>>& Plan,
                      const TComponent* Owner) {
  std::unordered_set<int> renamed;
  for (const auto& [index, name] : Plan) renamed.insert(index);
  std::unordered_set<std::string> taken;
  for (int i = 0; i < Dir.Count(); ++i)
    if (!renamed.contains(i)) taken.insert(WithoutFinalSlash(Dir.GetItemPtr(i)->Name));
  for (const auto& [index, name] : Plan)
    if (!taken.insert(WithoutFinalSlash(name)).second) throw EZAException(NativeCannotCreateFile, Owner, name);
}

// A new name that begins at the root or has a ".." part ("../../x.sh") would
// carry whoever extracts the archive out of the destination.  Native 23 ("Cannot
// create file") names it; nothing is changed.
void RefuseClimbingNames(const TZADirArray& Dir, const std::vector<std::pair<int, std::string>>& Plan,
                         const TComponent* Owner) {
  for (const auto& [index, name] : Plan)
    if (NameClimbsOut(name, Dir.GetItemPtr(index)->CentralDir.versionMadeBy))
      throw EZAException(NativeCannotCreateFile, Owner, name);
}

}  // namespace

void TZABaseArchiver::RenameItem(int Index, const std::string& NewItemName) {
  TZADirArray& dir = DMHandle->CDir;
  TDirItem& item = *dir.GetItemPtr(Index);
  if (!(item.Modified && item.Operation == poRename)) item.EditWork().OldName = item.Name;
  const std::string& renamed = NewItemName;
  dir.SetItemName(Index, renamed);
  TDirItem& same = *dir.GetItemPtr(Index);
  same.CentralDir.nameLength = static_cast<uint16_t>(std::min<size_t>(renamed.size(), MaxFieldLength16));
  if (TakesOperation(same)) {
    same.Modified = true;
    same.Operation = poRename;
  }
  RewriteUnicodeNameBlocks(same);
}

std::vector<std::pair<int, std::string>> TZABaseArchiver::PlanRename(int ItemNo, const std::string& OldName,
                                                                    const std::string& NewName) {
  // The name it has now: an earlier rename in the same update has moved the
  // folder's contents under it already.
  const TDirItem& item = *DMHandle->CDir.GetItemPtr(ItemNo);
  const std::string renamed = RenamedName(item.Name, OldName, NewName);
  std::vector<std::pair<int, std::string>> plan{{ItemNo, renamed}};
  if (!IsFolderItem(item)) return plan;
  // Everything under the folder, however deep, moves with it: the folder's whole
  // old name at the front of each name gives way to its new one.  Found before
  // anything is renamed, so a folder moved into itself ("docs" -> "docs/old") is
  // renamed once.
  const std::string from = AsFolderPrefix(item.Name);
  const std::string to = AsFolderPrefix(renamed);
  TZAArchiveItem G;
  for (bool more = FindFirst(from + "*.*", G, AnyItemSearchAttr, "", true); more; more = FindNext(G)) {
    if (G.Handle.ItemNo == ItemNo) continue;
    const std::string name = std::as_const(DMHandle->CDir).GetItemPtr(G.Handle.ItemNo)->Name;
    // Under "DOCS/" spelled so, where that folder is an item of its own, the
    // name lies in another folder than "docs/" on a disk that counts case.
    const std::string folder = name.substr(0, from.size());
    if (folder != from && ItemNamedExactly(folder)) continue;
    plan.emplace_back(G.Handle.ItemNo, RenamedName(name, from, to));
  }
  return plan;
}

void TZABaseArchiver::RenameFile(const std::string& OldName, const std::string& NewName) {
  CheckNoChangeFromHandler("RenameFile");
  CheckActive();
  TZAArchiveItem F;
  if (!FindFirst(OldName, F, AnyItemSearchAttr, "") || !NamesOneItem(F))
    throw EZAException(NativeRenameItemNotFound, this, OldName);
  const std::vector<std::pair<int, std::string>> plan = PlanRename(F.Handle.ItemNo, OldName, NewName);
  RefuseClimbingNames(DMHandle->CDir, plan, this);
  RefuseTakenNames(DMHandle->CDir, plan, this);
  BeginUpdate();
  try {
    for (const auto& [index, name] : plan) RenameItem(index, name);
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
  CheckNoChangeFromHandler("ChangeFilesAttr");
  ChangeMatchingItems(FileMask, NativeChangeItemNotFound, [NewAttr](TDirItem& item) {
    item.CentralDir.externalAttr =
        ChangedExternalAttr(item.CentralDir.versionMadeBy, item.CentralDir.externalAttr, NewAttr);
    if (!item.Modified) {
      item.Modified = true;
      item.Operation = poChangeAttr;
    }
  });
}

void TZABaseArchiver::ChangeFilesIntAttr(const std::string& FileMask, uint32_t NewAttr) {
  CheckNoChangeFromHandler("ChangeFilesIntAttr");
  ChangeMatchingItems(FileMask, NativeIntAttrItemNotFound, [NewAttr](TDirItem& item) {
    item.CentralDir.internalAttr = static_cast<uint16_t>(NewAttr & 0xFFFF);
    if (!item.Modified) {
      item.Modified = true;
      item.Operation = poChangeAttr;
    }
  });
}

void TZABaseArchiver::ChangeFilesComment(const std::string& FileMask, const std::string& NewComment) {
  CheckNoChangeFromHandler("ChangeFilesComment");
  CheckActive();
  CheckCommentLength(NewComment, this);
  ChangeMatchingItems(FileMask, NativeChangeItemNotFound, [&NewComment](TDirItem& item) {
    item.SetComment(NewComment);
    item.CentralDir.commentLength = static_cast<uint16_t>(NewComment.size());
    if (!item.Modified) {
      item.Modified = true;
      item.Operation = poChangeComment;
    }
  });
}
