// Finding items of the open archive by mask and attributes, and tagging them for
// a batch operation.
//
// Names and masks use "/" as the separator, as stored names do; "\" is an
// ordinary character.  Masks match with the archiver's own wildcard matcher,
// ASCII letters without regard to case.
//
// A Linux folder may hold both a.txt and A.txt, and an archive made there holds
// both as items.  A mask without wildcards is a name, and the item that has it
// exactly wins: it passes over an item whose name matches only in another case
// when the same name, spelled as the mask spells it, is an item's own.  Where no
// item has the name exactly, every item that has it in another case matches, as
// in an archive made on a system that ignores case.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/ZAOptions.h"
#include "archiver/internal/support/ZAWildcard.h"
#include "archiver/state/ZAArchiverState.h"

namespace {

// The attribute bits a search can exclude: hidden, system, volume label, folder.
constexpr uint32_t kExcludableAttrs = 0x1E;

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

std::string WithoutTrailingSlash(const std::string& name) {
  return EndsWith(name, '/') ? name.substr(0, name.size() - 1) : name;
}

// Attributes as the search sees them: the folder bit is there for a folder, and
// only for one (a folder stored without its bit, a file made on Unix with it).
uint32_t SearchAttrOf(const TDirItem& item) {
  return (item.CentralDir.externalAttr & ~ItemFolderAttr) | (IsFolderItem(item) ? ItemFolderAttr : 0);
}

void FillArchiveItem(const TDirItem& item, TZAArchiveItem& F) {
  const std::string name = WithoutTrailingSlash(item.Name);
  F.FileName = ZAExtractFileName(name);
  F.StoredPath = ZAExtractFilePath(name);
  F.CompressedSize = static_cast<int64_t>(EffectiveCompressedSize(item));
  F.UncompressedSize = static_cast<int64_t>(EffectiveUncompressedSize(item));
  F.CompressionRate = 100.0;
  if (F.UncompressedSize > 0) {
    F.CompressionRate = (1.0 - static_cast<double>(F.CompressedSize) /
                                   static_cast<double>(F.UncompressedSize)) * 100.0;
    F.CompressionRate = std::max(F.CompressionRate, 0.0);
  }
  F.Encrypted = (item.CentralDir.genPurposeFlag & FlagEncrypted) != 0;
  F.LastModFileDate = item.CentralDir.lastModDate;
  F.LastModFileTime = item.CentralDir.lastModTime;
  F.CRC = item.CentralDir.crc32;
  F.ExternalFileAttributes = item.CentralDir.externalAttr;
  F.Comment = item.Comment();
}

// A stored name never begins with "/": a mask given as an absolute name looks for
// the stored name it would have.
std::string SearchMaskOf(const std::string& fileMask) {
  const size_t start = fileMask.find_first_not_of('/');
  return start == std::string::npos ? std::string() : fileMask.substr(start);
}

bool HasWildcards(const std::string& mask) { return mask.find_first_of("*?") != std::string::npos; }

bool MaskMatches(const std::string& Name, const std::string& Mask, bool IgnoreCase) {
  if (Mask.empty()) return false;
  std::string pattern = Mask;
  const size_t anyName = pattern.find("*.*");
  if (anyName != std::string::npos) pattern.replace(anyName, 3, "*");
  const bool maskEndsInDot = EndsWith(Mask, '.');
  if (maskEndsInDot && EndsWith(pattern, '.')) pattern.pop_back();
  std::string name = Name;
  if (EndsWith(name, '.')) name.pop_back();
  if (!WildcardMatch(name, pattern, IgnoreCase)) return false;
  // A mask ending in a dot matches names without an extension only.
  if (!maskEndsInDot) return true;
  const std::string ext = ZAExtractFileExt(Name);
  return ext.empty() || ext == ".";
}

// How a mask holds against a name: not at all, only with ASCII letters of
// another case, or exactly.
enum class TNameMatch { None, OtherCase, Exact };

TNameMatch MatchOf(const std::string& Name, const std::string& Mask) {
  if (!MaskMatches(Name, Mask, true)) return TNameMatch::None;
  return MaskMatches(Name, Mask, false) ? TNameMatch::Exact : TNameMatch::OtherCase;
}

// An explicit search's mask against a name (without a folder's trailing "/"): the
// whole name, or else its last part, so that a mask without a folder part
// matches in every folder.
TNameMatch ExplicitMatchOf(const std::string& Name, const std::string& Mask) {
  return std::max(MatchOf(Name, Mask), MatchOf(ZAExtractFileName(Name), Mask));
}

// The name an item matched by a mask without wildcards would have with the part
// the mask matched (the whole name, or else its last part) spelled as the mask
// spells it.
std::string SpelledAsMask(const std::string& Name, const std::string& Mask) {
  const std::string spelled = EndsWith(Mask, '.') ? Mask.substr(0, Mask.size() - 1) : Mask;
  if (MatchOf(Name, Mask) != TNameMatch::None) return spelled;
  return ZAExtractFilePath(Name) + spelled;
}

// The items a name stands for in a look-up without a scan: those that have it
// exactly, else those that have it in another case; in index order.
std::vector<int> ItemsNamed(const TZADirArray& Dir, const std::string& Name) {
  const std::vector<int> alike = Dir.NamedAlike(Name);
  std::vector<int> exact;
  for (const int i : alike)
    if (Dir.GetItemPtr(i)->Name == Name) exact.push_back(i);
  return exact.empty() ? alike : exact;
}

}  // namespace

bool TZABaseArchiver::NameMatchesMask(const std::string& Name, const std::string& Mask) {
  return MaskMatches(Name, Mask, true);
}

bool TZABaseArchiver::ItemNamedExactly(const std::string& Name) const {
  const TZADirArray& dir = DMHandle->CDir;
  const std::string bare = WithoutTrailingSlash(Name);
  return dir.IndexOfExact(bare) >= 0 || dir.IndexOfExact(bare + '/') >= 0;
}

bool TZABaseArchiver::NamesOneItem(const TZAArchiveItem& F) const {
  if (F.Handle.UseProperties || F.Handle.FWildCards) return true;
  const TZADirArray& dir = DMHandle->CDir;
  const std::string name = WithoutTrailingSlash(dir.GetItemPtr(F.Handle.ItemNo)->Name);
  const std::string mask = WithoutTrailingSlash(F.Handle.CFindMask);
  if (ExplicitMatchOf(name, mask) != TNameMatch::OtherCase) return true;
  // No item has the name exactly (else the search had passed this one over):
  // another item named so in yet another case may be the one meant as well.
  const std::string spelled = SpelledAsMask(name, mask);
  for (const std::string& form : {spelled, spelled + '/'})
    for (const int i : dir.NamedAlike(form))
      if (i != F.Handle.ItemNo) return false;
  return true;
}

bool TZABaseArchiver::MatchesSearchAttr(uint32_t Attr, int SearchAttr) {
  return (Attr & ~static_cast<uint32_t>(SearchAttr) & kExcludableAttrs) == 0;
}

bool TZABaseArchiver::ItemMatchesSearch(int ItemNo, const TZAArchiveItem& F) const {
  // Looking other names up may read blocks of a windowed directory again, but
  // lets go of none: the item stays where it is.
  const std::string& itemName = std::as_const(DMHandle->CDir).GetItemPtr(ItemNo)->Name;
  if (F.Handle.UseProperties) {
    for (const std::string& mask : FState->FFileMasks) {
      const TNameMatch match = MatchOf(itemName, mask);
      if (match == TNameMatch::None) continue;
      if (match == TNameMatch::OtherCase && !HasWildcards(mask) && ItemNamedExactly(SpelledAsMask(itemName, mask)))
        continue;
      for (const std::string& exclusion : FState->FExclusionMasks)
        if (NameMatchesMask(itemName, exclusion)) return false;
      return true;
    }
    return false;
  }
  const std::string name = WithoutTrailingSlash(itemName);
  const std::string& mask = F.Handle.CFindMask;
  const TNameMatch match = ExplicitMatchOf(name, mask);
  if (match == TNameMatch::None) return false;
  if (match == TNameMatch::OtherCase && !F.Handle.FWildCards && ItemNamedExactly(SpelledAsMask(name, mask)))
    return false;
  return !NameMatchesMask(name, F.Handle.ExclusionMask);
}

bool TZABaseArchiver::FindFirst(TZAArchiveItem& F) {
  CheckActive();
  F.Handle.UseProperties = true;
  F.Handle.FFindAttr = FState->FOptions.SearchAttr();
  F.Handle.ItemNo = 0;
  return FindNextItem(F);
}

bool TZABaseArchiver::FindFirst(const std::string& FileMask, TZAArchiveItem& F, int SearchAttr,
                                const std::string& ExclusionMask) {
  CheckActive();
  return FindFirst(FileMask, F, SearchAttr, ExclusionMask, FState->FOptions.Recurse());
}

bool TZABaseArchiver::FindFirst(const std::string& FileMask, TZAArchiveItem& F, int SearchAttr,
                                const std::string& ExclusionMask, bool Recurse) {
  const std::string mask = SearchMaskOf(FileMask);
  F.Handle.CFindMask = mask;
  F.Handle.ExclusionMask = ExclusionMask;
  F.Handle.UseProperties = false;
  F.Handle.FWildCards = mask.find_first_of("*?") != std::string::npos;
  F.Handle.FFindAttr = SearchAttr;
  F.Handle.Recurse = Recurse;
  F.Handle.ItemNo = 0;
  return FindNextItem(F);
}

bool TZABaseArchiver::FindNext(TZAArchiveItem& F) {
  CheckActive();
  F.Handle.ItemNo += 1;
  return FindNextItem(F);
}

bool TZABaseArchiver::FindNextItem(TZAArchiveItem& F) {
  // Read only: a windowed directory may let go of what a look here read.
  const TZADirArray& dir = DMHandle->CDir;
  const bool recurse = F.Handle.Recurse;
  int hit = -1;
  if (!F.Handle.UseProperties && !F.Handle.FWildCards && !recurse) {
    // A name: the name index answers without a scan.
    for (const int index : ItemsNamed(dir, F.Handle.CFindMask)) {
      if (index < F.Handle.ItemNo) continue;
      hit = index;
      break;
    }
  } else {
    // A properties search scans every folder whatever Recurse says: its masks
    // carry their own folder parts.
    const bool sameFolderOnly = !recurse && !F.Handle.UseProperties;
    const std::string maskFolder = ZALowerCase(ZAExtractFilePath(F.Handle.CFindMask));
    for (int i = std::max(F.Handle.ItemNo, 0); i < dir.Count(); ++i) {
      // Every caller of a find holds no item's address: the blocks looked at go.
      TrimDirectory(i);
      const TDirItem& item = *dir.GetItemPtr(i);
      if (sameFolderOnly &&
          ZALowerCase(ZAExtractFilePath(WithoutTrailingSlash(item.Name))) != maskFolder)
        continue;
      if (ItemMatchesSearch(i, F) && MatchesSearchAttr(SearchAttrOf(item), F.Handle.FFindAttr)) {
        hit = i;
        break;
      }
    }
  }
  if (hit < 0) return false;
  F.Handle.ItemNo = hit;
  FillArchiveItem(*dir.GetItemPtr(hit), F);
  return true;
}

void TZABaseArchiver::TagItemsByFileMasks() {
  DMHandle->CDir.ClearTags();
  TZAArchiveItem F;
  for (bool found = FindFirst(F); found; found = FindNext(F)) DMHandle->CDir.SetTagged(F.Handle.ItemNo, true);
}

void TZABaseArchiver::TagItemsByMask(const std::string& FileMask, int SearchAttr,
                                     const std::string& ExclusionMask) {
  DMHandle->CDir.ClearTags();
  TZAArchiveItem F;
  for (bool found = FindFirst(FileMask, F, SearchAttr, ExclusionMask); found; found = FindNext(F))
    DMHandle->CDir.SetTagged(F.Handle.ItemNo, true);
}
