// The directory item array: storage growth, copies, deletion and the name index.
#include "archiver/internal/directory/ZADirArray.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "archiver/ZAExcept.h"
#include "archiver/internal/item/ZAItemInfo.h"

void TZADirArray::CheckIndex(int index, int nativeError) const {
  if (index < 0 || index >= FItemCount) throw EZAException(nativeError, nullptr);
}

TDirItem* TZADirArray::OwnBlock(std::size_t block) {
  FWindowedFiles.reset();
  if (!FBlocks[block]) LoadBlock(block);
  if (FSource) FChanged[block] = true;
  TBlock& items = FBlocks[block];
  if (items.use_count() > 1) {
    TBlock own = std::make_shared<TDirItem[]>(kBlockItems);
    const std::size_t first = block * kBlockItems;
    const std::size_t used = std::min(kBlockItems, static_cast<std::size_t>(FItemCount) - std::min(first, static_cast<std::size_t>(FItemCount)));
    std::copy(items.get(), items.get() + used, own.get());
    items = std::move(own);
  }
  return items.get();
}

TZADirArray::TBlock TZADirArray::FreshBlockFrom(std::size_t block, int end) const {
  TBlock fresh = std::make_shared<TDirItem[]>(kBlockItems);
  const std::size_t first = block * kBlockItems;
  const std::size_t stop = std::max(first, std::min(static_cast<std::size_t>(end), first + kBlockItems));
  std::copy(FBlocks[block].get(), FBlocks[block].get() + (stop - first), fresh.get());
  return fresh;
}

int TZADirArray::FileCount() const {
  if (FSource && FWindowedFiles) return *FWindowedFiles;
  int files = 0;
  // A windowed directory's absent blocks are read for the count, not kept.
  VisitItems([&files](int, const TDirItem& item) { files += IsFolderItem(item) ? 0 : 1; });
  if (FSource) FWindowedFiles = files;
  return files;
}

void TZADirArray::MakeNamesCurrent() const {
  if (!FNamesPending) return;
  FNamesPending = false;
  FNames.Clear();
  FNames.Reserve(FItemCount);
  // A windowed directory's absent blocks are read for their names only, not kept.
  // A block that fails its re-read leaves the index to be built again next time,
  // never half built, so a later lookup after the archive reads well finds every name.
  try {
    VisitItems([this](int, const TDirItem& item) { FNames.Add(item.Name); });
  } catch (...) {
    FNames.Clear();
    FNamesPending = true;
    throw;
  }
}

// ------------------------------------------------------------------ windowing

void TZADirArray::StartWindow(std::unique_ptr<TZADirBlockSource> source) {
  if (FItemCount != 0) throw std::logic_error("a window starts on an empty directory");
  FSource = std::move(source);
  FWindowedFiles.reset();
  FTags.clear();
  FChanged.assign(FBlocks.size(), false);
}

TDirItem& TZADirArray::AppendAsRead() {
  const int index = FItemCount;
  Resize(index + 1);
  const std::size_t block = static_cast<std::size_t>(index) / kBlockItems;
  if (FSource) {
    FTags.push_back(false);
    FChanged.resize(FBlocks.size(), false);
  }
  if (!FBlocks[block] || FBlocks[block].use_count() > 1) throw std::logic_error("an item appended to a block let go of");
  return FBlocks[block][static_cast<std::size_t>(index) % kBlockItems];
}

void TZADirArray::ReloadInto(std::size_t block, TDirItem* items) const {
  const int first = static_cast<int>(block * kBlockItems);
  const int count = ItemsInBlock(block);
  if (!FSource) throw std::logic_error("a block let go of without a source");
  FSource->Reload(first, count, items);
  for (int k = 0; k < count; ++k) items[k].Tagged = FTags[static_cast<std::size_t>(first + k)];
}

void TZADirArray::LoadBlock(std::size_t block) const {
  TBlock items = std::make_shared<TDirItem[]>(kBlockItems);
  ReloadInto(block, items.get());
  FBlocks[block] = std::move(items);
  FReadAgain.push_back(block);
}

void TZADirArray::DropBlock(std::size_t block) const {
  const int first = static_cast<int>(block * kBlockItems);
  const int count = ItemsInBlock(block);
  for (int k = 0; k < count; ++k)
    FTags[static_cast<std::size_t>(first + k)] = FBlocks[block][static_cast<std::size_t>(k)].Tagged;
  FBlocks[block].reset();
}

void TZADirArray::ReleaseBlock(int index) {
  const std::size_t block = static_cast<std::size_t>(index) / kBlockItems;
  if (FSource && block < FBlocks.size() && FBlocks[block] && !FChanged[block]) DropBlock(block);
}

void TZADirArray::TrimHeldBlocks(int keep, int keepThrough) {
  if (!FSource) return;
  const std::size_t kept = keep >= 0 ? static_cast<std::size_t>(keep) / kBlockItems : FBlocks.size();
  const std::size_t keptThrough = keep >= 0 ? static_cast<std::size_t>(std::max(keep, keepThrough)) / kBlockItems : kept;
  // Only blocks read again can be held for reading: the reader let go of the rest.
  std::size_t stay = 0;
  for (const std::size_t b : FReadAgain) {
    if (!FBlocks[b] || FChanged[b]) continue;
    if (b >= kept && b <= keptThrough) {
      FReadAgain[stay++] = b;
    } else {
      DropBlock(b);
    }
  }
  FReadAgain.resize(stay);
}

void TZADirArray::EndWindow() const {
  if (!FSource) return;
  for (std::size_t b = 0; b * kBlockItems < static_cast<std::size_t>(FItemCount); ++b)
    if (!FBlocks[b]) LoadBlock(b);
  FSource.reset();
  FWindowedFiles.reset();
  std::vector<bool>().swap(FTags);
  std::vector<bool>().swap(FChanged);
  std::vector<std::size_t>().swap(FReadAgain);
}

bool TZADirArray::IsTagged(int index) const {
  CheckIndex(index, NativeGetItemPtrIndex);
  const std::size_t block = static_cast<std::size_t>(index) / kBlockItems;
  if (!FBlocks[block]) return FTags[static_cast<std::size_t>(index)];
  return FBlocks[block][static_cast<std::size_t>(index) % kBlockItems].Tagged;
}

void TZADirArray::SetTagged(int index, bool tagged) {
  CheckIndex(index, NativeGetItemPtrIndex);
  if (!FSource) {
    // An unchanged tag writes nothing: writing would copy a block shared with a snapshot.
    if (std::as_const(*this).Slot(index).Tagged != tagged) Slot(index).Tagged = tagged;
    return;
  }
  FTags[static_cast<std::size_t>(index)] = tagged;
  const std::size_t block = static_cast<std::size_t>(index) / kBlockItems;
  if (FBlocks[block]) FBlocks[block][static_cast<std::size_t>(index) % kBlockItems].Tagged = tagged;
}

void TZADirArray::SetOperation(int index, TZAProcessOperation operation) {
  CheckIndex(index, NativeGetItemPtrIndex);
  if (!FSource) {
    Slot(index).Operation = operation;
    return;
  }
  // A windowed array never shares its blocks (a snapshot ends the window first).
  const std::size_t block = static_cast<std::size_t>(index) / kBlockItems;
  if (!FBlocks[block]) LoadBlock(block);
  FBlocks[block][static_cast<std::size_t>(index) % kBlockItems].Operation = operation;
}

// ------------------------------------------------------------------ items

void TZADirArray::SetItemCount(int newCount) {
  EndWindow();
  Resize(newCount);
}

void TZADirArray::Resize(int newCount) {
  if (newCount < 0) throw EZAException(NativeSetItemIndex, nullptr);
  if (newCount > FAllocated) {
    FAllocBy = std::min(2 * FAllocBy, FMaxAllocBy);
    const int64_t stepped = static_cast<int64_t>(FAllocated) + FAllocBy;
    FAllocated = static_cast<int>(stepped > newCount ? stepped : newCount);
  } else if (newCount == 0) {
    std::vector<TBlock>().swap(FBlocks);
    FAllocated = 0;
  } else {
    // Dropped slots are emptied, so that growing again later shows fresh slots and no
    // name of a dropped item can be found beyond Count.
    for (int i = newCount; i < FItemCount; ++i) Slot(i) = TDirItem{};
  }
  const std::size_t blocks = (static_cast<std::size_t>(newCount) + kBlockItems - 1) / kBlockItems;
  while (FBlocks.size() < blocks) FBlocks.push_back(std::make_shared<TDirItem[]>(kBlockItems));
  if (newCount == 0) FNames.Clear();
  if (!FNamesPending) {
    FNames.Reserve(FAllocated);
    while (FNames.Count() > newCount) FNames.Delete(FNames.Count() - 1);
  }
  FItemCount = newCount;
}

TDirItem TZADirArray::GetItem(int index) const {
  CheckIndex(index, NativeGetItemIndex);
  return Slot(index);
}

TDirItem* TZADirArray::GetItemPtr(int index) {
  CheckIndex(index, NativeGetItemPtrIndex);
  return &Slot(index);
}

const TDirItem* TZADirArray::GetItemPtr(int index) const {
  CheckIndex(index, NativeGetItemPtrIndex);
  return &Slot(index);
}

void TZADirArray::EnterName(int index, const std::string& name, int nativeError) {
  // A deferred list is built from the items when first asked.
  if (FNamesPending) return;
  const int listed = FNames.Count();
  if (listed < index) throw EZAException(nativeError, nullptr);
  // The entry of this index changes, whatever name it stood for: looking the entry
  // up by the old name would find another item's entry when two names differ only
  // in case.
  if (listed > index) {
    FNames.Update(index, name);
  } else {
    FNames.Add(name);
  }
}

void TZADirArray::SetItem(int index, const TDirItem& value) { SetItem(index, TDirItem(value)); }

void TZADirArray::SetItem(int index, TDirItem&& value) {
  CheckIndex(index, NativeSetItemIndex);
  EndWindow();
  EnterName(index, value.Name, NativeSetItemHashList);
  Slot(index) = std::move(value);
}

void TZADirArray::SetItemName(int index, const std::string& name) {
  CheckIndex(index, NativeSetItemNameHashList);
  EndWindow();
  EnterName(index, name, NativeSetItemNameHashList);
  TDirItem& item = Slot(index);
  item.Name = name;
  item.RawNameKept = false;
}

void TZADirArray::DeleteItem(int index) {
  CheckIndex(index, NativeArrayDeleteIndex);
  DeleteItems({index});
}

void TZADirArray::DeleteItems(const std::vector<int>& indices) {
  for (std::size_t k = 0; k < indices.size(); ++k) {
    CheckIndex(indices[k], NativeArrayDeleteIndex);
    if (k > 0 && indices[k] <= indices[k - 1]) throw EZAException(NativeArrayDeleteIndex, nullptr);
  }
  if (indices.empty()) return;
  EndWindow();
  if (!FNamesPending) FNames.DeleteIndices(indices);
  const std::size_t firstBlock = static_cast<std::size_t>(indices.front()) / kBlockItems;
  // Whether each block was shared before the move: every item landing in such a
  // block goes into a fresh one of this array's own, copied once from where it
  // stood (a block copied first and then changed paid for every item twice).
  std::vector<bool> shared(FBlocks.size(), false);
  for (std::size_t b = firstBlock; b < FBlocks.size(); ++b) shared[b] = FBlocks[b].use_count() > 1;
  // The blocks as they were, held while their items leave them.
  const std::vector<TBlock> from(FBlocks.begin() + static_cast<std::ptrdiff_t>(firstBlock), FBlocks.end());
  const auto source = [&](int i) -> TDirItem& {
    const std::size_t at = static_cast<std::size_t>(i);
    return from[at / kBlockItems - firstBlock][at % kBlockItems];
  };

  int kept = indices.front();
  std::size_t next = 0;
  for (int i = indices.front(); i < FItemCount; ++i) {
    if (next < indices.size() && indices[next] == i) {
      ++next;
      continue;
    }
    const std::size_t block = static_cast<std::size_t>(kept) / kBlockItems;
    if (shared[block] && FBlocks[block] == from[block - firstBlock]) FBlocks[block] = FreshBlockFrom(block, kept);
    TDirItem& to = FBlocks[block][static_cast<std::size_t>(kept) % kBlockItems];
    if (shared[static_cast<std::size_t>(i) / kBlockItems]) {
      to = source(i);
    } else {
      to = std::move(source(i));
    }
    ++kept;
  }
  // Slots past the new end: a shared block is let go of for a fresh one, which
  // copies nothing; this array's own slots are emptied (their streams go).
  for (std::size_t b = static_cast<std::size_t>(kept) / kBlockItems; b < FBlocks.size(); ++b) {
    if (!shared[b] || FBlocks[b] != from[b - firstBlock]) continue;
    FBlocks[b] = FreshBlockFrom(b, kept);
  }
  for (int i = kept; i < FItemCount; ++i) {
    const std::size_t block = static_cast<std::size_t>(i) / kBlockItems;
    if (!shared[block]) FBlocks[block][static_cast<std::size_t>(i) % kBlockItems] = TDirItem{};
  }
  FItemCount = kept;
}

bool TZADirArray::FileExists(const std::string& fileName, int& itemNo) const {
  int exact = -1;
  int otherCase = -1;
  int otherCases = 0;
  VisitNamesAlike(fileName, [&](int index, bool isExact) {
    if (isExact) {
      if (exact < 0) exact = index;
    } else if (otherCases++ == 0) {
      otherCase = index;
    }
  });
  itemNo = exact >= 0 ? exact : otherCases == 1 ? otherCase : -1;
  return itemNo >= 0;
}

int TZADirArray::IndexOfExact(const std::string& name) const {
  int exact = -1;
  VisitNamesAlike(name, [&](int index, bool isExact) {
    if (isExact && exact < 0) exact = index;
  });
  return exact;
}

std::vector<int> TZADirArray::NamedAlike(const std::string& name) const {
  std::vector<int> alike;
  VisitNamesAlike(name, [&](int index, bool) { alike.push_back(index); });
  std::sort(alike.begin(), alike.end());
  return alike;
}

void TZADirArray::VisitNamesAlike(const std::string& name, const TZANameIndex::TVisitKey& visit) const {
  MakeNamesCurrent();
  FNames.VisitKey(name, [this](int i) { return std::string_view(Slot(i).Name); }, visit);
}

void TZADirArray::Assign(const TZADirArray& da) {
  if (&da == this) return;
  Clear();
  SetItemCount(da.Count());
  for (int i = 0; i < da.Count(); ++i) SetItem(i, da.Slot(i));
}

void TZADirArray::DeferNameIndex() {
  FNames.Clear();
  FNamesPending = true;
}

void TZADirArray::ShareItemsOf(const TZADirArray& da) {
  if (&da == this) return;
  // Shared blocks are never let go of and read again: both arrays are whole.
  da.EndWindow();
  Clear();
  FBlocks = da.FBlocks;
  FAllocated = da.FAllocated;
  FAllocBy = da.FAllocBy;
  FItemCount = da.FItemCount;
  FNamesPending = FItemCount > 0;
}

void TZADirArray::Append(const TZADirArray& da) {
  const int first = Count();
  const int added = da.Count();
  SetItemCount(first + added);
  for (int i = 0; i < added; ++i) SetItem(first + i, da.Slot(i));
}

void TZADirArray::ClearTags() {
  if (FSource) {
    std::fill(FTags.begin(), FTags.end(), false);
    for (const TBlock& block : FBlocks)
      if (block)
        for (std::size_t k = 0; k < kBlockItems; ++k) block[k].Tagged = false;
    return;
  }
  // Untagged items are left alone: writing to them would copy blocks shared with a
  // snapshot.
  for (int i = 0; i < FItemCount; ++i)
    if (std::as_const(*this).Slot(i).Tagged) Slot(i).Tagged = false;
}

void TZADirArray::Clear() {
  // Emptying the slots also lets go of their streams: a stream that only this
  // directory held is freed here instead of leaking.
  // Blocks shared with another array are let go of, not emptied (which would
  // copy them first); SetItemCount makes fresh ones.
  std::size_t own = 0;
  while (own < FBlocks.size() && FBlocks[own].use_count() == 1) ++own;
  FBlocks.resize(own);
  for (int i = 0; i < std::min<int>(FItemCount, static_cast<int>(own * kBlockItems)); ++i) Slot(i) = TDirItem{};
  FItemCount = 0;
  FNames.Clear();
  FNamesPending = false;
  FSource.reset();
  std::vector<bool>().swap(FTags);
  std::vector<bool>().swap(FChanged);
  std::vector<std::size_t>().swap(FReadAgain);
}
