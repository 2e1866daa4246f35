// The in-memory directory of an archive: TZADirArray, a growable array of TDirItem
// (one per entry, in central-directory order) with a case-insensitive name index.
//
// Ownership.  An item owns its extra blocks (one area of bytes, so every copy of an
// item is deep).  An item's source Stream (in its Work record) is held by
// std::shared_ptr: copies of an item (GetItem, SetItem, Assign, Append, plain C++
// copies) share the stream, and the stream is freed when the last item holding it lets go (DeleteItem, Clear,
// SetItemCount, ReleaseStream, destruction).  So a directory and its rollback copy
// never both free one stream, and neither is left pointing at a freed one.  A
// stream the item does not own (bDestroyStream false) is held without a deleter:
// the caller keeps it alive while the item refers to it.
//
// Name index (ZANameIndex.h).  Entry i stands for the Name of item i, compared
// ASCII case-insensitively; a name that an item has exactly wins over the names
// of other items that differ from it only in case.  After DeferNameIndex or ShareItemsOf the index
// waits: changes go to the items only, and the first look-up builds it from them
// in item order.
// SetItem, SetItemName and DeleteItem change the entry of their own index, so two
// names that differ only in case never disturb each other's entries.
//
// Windowing (StartWindow).  A large directory read from an archive need not stay in
// memory whole: its reader hands the array a block source, and from then on a
// block of items the array holds only for reading may be let go of and read again
// from the archive when next asked for.  Safety rests on three rules:
//  - a block is let go of only by ReleaseBlock (its reader, while nothing else
//    can see the array) and by TrimHeldBlocks, whose callers hold no item's
//    address and run below no frame that does (the archiver calls it between a
//    batch's items and never while one of its event handlers runs);
//  - a block handed out for changes (the non-const GetItemPtr) is held for good;
//  - every other change (SetItem, SetItemName, SetItemCount, deletion, copies,
//    snapshots) first reads every block back and ends the window (EndWindow).
// Tags (SetTagged) and the batch's operation (SetOperation) are the state of one
// batch, not changes of the item: they keep a block droppable, and tags outlive
// it (they are held apart while the block is away).
//
// Errors (EZAException without a component): 1 SetItem, 2 GetItem, 3 GetItemPtr,
// 4 DeleteItem index out of range ("Index out of bounds"); 58 SetItem, 59
// SetItemName when the name list is out of step with the items ("Hashed list of
// file names is invalid").  A failed call changes nothing.
#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/ZATypes.h"
#include "archiver/internal/directory/ZANameIndex.h"
#include "archiver/internal/item/ZADirItem.h"

// Where a windowed directory's items are read again from (see Windowing above).
class TZADirBlockSource {
 public:
  virtual ~TZADirBlockSource() = default;
  // Fills items[0, count) with items first .. first + count - 1 exactly as the
  // first reading made them; raises an EZAException when the archive no longer
  // holds those bytes.
  virtual void Reload(int first, int count, TDirItem* items) = 0;
};

class TZADirArray {
 public:
  // Items live in blocks of this many (see kBlockItems).
  static constexpr int ItemsPerBlock = 1024;

  TZADirArray() = default;
  TZADirArray(const TZADirArray&) = delete;
  TZADirArray& operator=(const TZADirArray&) = delete;

  int Count() const { return FItemCount; }
  // Grows (new slots empty) or shrinks (dropped slots emptied, their names leave the
  // index).  0 also releases the storage.  Growth steps double from 500 up to 10,000.
  // A negative count raises 1.
  void SetItemCount(int newCount);
  // Room for count items in the list of item blocks; the items themselves never
  // move when the directory grows.  Slots are not created; Count is unchanged.
  void Reserve(int count) {
    FBlocks.reserve((static_cast<std::size_t>(std::max(count, 0)) + kBlockItems - 1) / kBlockItems);
  }

  // A copy of item index (shares its stream); error 2 out of range.
  TDirItem GetItem(int index) const;
  // The item itself, for changes in place; error 3 out of range.  Valid until the
  // storage shrinks to 0 (it never moves when it grows), for an item of a block
  // shared with a snapshot until the first change in its block (see
  // ShareItemsOf), and for an item read through the const form of a windowed
  // array until its block is let go of (see Windowing).  Change Name only through SetItemName, so the index stays in
  // step.  Read through the const form: the other one copies a shared block.
  TDirItem* GetItemPtr(int index);
  const TDirItem* GetItemPtr(int index) const;
  // Stores a copy of value in slot index and enters its name; error 1 out of range,
  // 58 when the name list has fewer than index entries.
  void SetItem(int index, const TDirItem& value);
  void SetItem(int index, TDirItem&& value);
  // Renames item index and updates its name-list entry (or appends it when the list
  // ends just before index); 59 when the list is shorter or index is out of range.
  // The item's RawName no longer counts (RawNameKept := false).
  void SetItemName(int index, const std::string& name);
  // Removes item index (freeing a stream only it owned); error 4 out of range.
  void DeleteItem(int index);
  // Deletes the items at indices (ascending, each once) in one pass, so that
  // deleting many items of a large directory costs one move of the rest; error 4
  // for an index out of range (nothing deleted then).
  void DeleteItems(const std::vector<int>& indices);
  // The item fileName stands for; itemNo := its index or -1.  It is the item
  // named exactly so (of several, the one whose name entered the index last);
  // else the item whose name differs from it only in ASCII case, when there is
  // just one.  Several of those and none named exactly: no item, since which one
  // was meant cannot be told.
  bool FileExists(const std::string& fileName, int& itemNo) const;
  // The item named exactly name, byte for byte (of several, the one whose name
  // entered the index last); -1 when none.
  int IndexOfExact(const std::string& name) const;
  // The items whose names differ from name at most in ASCII case, ascending.
  std::vector<int> NamedAlike(const std::string& name) const;
  // Until the next look-up, names are no longer entered in the index one by one
  // (nor checked against it): the first look-up builds the index from the items.
  // For filling a large directory whose names may never be looked up, as a listing
  // or a deletion by mask never does.
  void DeferNameIndex();

  // Becomes a copy of da (items share streams with da's).
  void Assign(const TZADirArray& da);
  // Becomes a copy of da that shares da's blocks of items: the first change to
  // an item through either array copies that item's block for the changing one,
  // so a snapshot of a large directory costs only the blocks that change.  The
  // name index is built when first needed.
  void ShareItemsOf(const TZADirArray& da);
  // Appends copies of da's items.
  void Append(const TZADirArray& da);
  void ClearTags();
  // Empties every item below Count (blocks and stream references go), Count := 0,
  // empties the name list; the storage stays allocated.
  void Clear();

  // --- windowing (see the note at the top) ---
  // From now on blocks that ReleaseBlock lets go of are read again from source.
  // The array must be empty: the reader appends the items with AppendAsRead.
  void StartWindow(std::unique_ptr<TZADirBlockSource> source);
  bool Windowed() const { return FSource != nullptr; }
  // The items that are not folders.
  int FileCount() const;
  // One more item, for the reader filling it from the archive: not counted as a
  // change.
  TDirItem& AppendAsRead();
  // The reader is done with the block holding index: let go of it (windowed only).
  void ReleaseBlock(int index);
  // Lets go of every block held only for reading but those holding items keep ..
  // keepThrough (keep -1: none).  The caller makes sure that no item's address is
  // held anywhere.
  void TrimHeldBlocks(int keep, int keepThrough = -1);
  // Reads every block back and ends the window: the array is whole from now on.
  void EndWindow() const;
  // Calls visit(index, item) for every item in order, reading absent blocks into
  // a scratch block that is let go of afterwards (nothing is kept).
  template <class TVisit>
  void VisitItems(TVisit visit) const {
    std::unique_ptr<TDirItem[]> scratch;
    for (std::size_t b = 0; b * kBlockItems < static_cast<std::size_t>(FItemCount); ++b) {
      const int first = static_cast<int>(b * kBlockItems);
      const int count = ItemsInBlock(b);
      const TDirItem* items = FBlocks[b].get();
      if (!items) {
        if (!scratch) scratch = std::make_unique<TDirItem[]>(kBlockItems);
        ReloadInto(b, scratch.get());
        items = scratch.get();
      }
      for (int k = 0; k < count; ++k) visit(first + k, items[k]);
    }
  }
  // For tests of the window's life: the blocks held now.
  int HeldBlocks() const {
    return static_cast<int>(std::count_if(FBlocks.begin(), FBlocks.end(), [](const TBlock& b) { return b != nullptr; }));
  }
  bool IsTagged(int index) const;
  void SetTagged(int index, bool tagged);
  // The operation a batch runs on item index (TDirItem::Operation).
  void SetOperation(int index, TZAProcessOperation operation);

  // The slots reserved so far by growing in steps of AllocBy; memory is taken only for
  // slots up to Count, a block of items at a time.
  int AllocItemCount() const { return FAllocated; }
  int AllocBy() const { return FAllocBy; }

 private:
  using TBlock = std::shared_ptr<TDirItem[]>;

  void CheckIndex(int index, int nativeError) const;
  // The slot to change: its block is made this array's own first.
  TDirItem& Slot(int index) { return OwnBlock(static_cast<std::size_t>(index) / kBlockItems)[static_cast<std::size_t>(index) % kBlockItems]; }
  const TDirItem& Slot(int index) const {
    const std::size_t block = static_cast<std::size_t>(index) / kBlockItems;
    if (!FBlocks[block]) LoadBlock(block);
    return FBlocks[block][static_cast<std::size_t>(index) % kBlockItems];
  }
  // Reads block back from the source (windowed only), with its tags.
  void LoadBlock(std::size_t block) const;
  void ReloadInto(std::size_t block, TDirItem* items) const;
  // Lets go of block, keeping its tags apart.
  void DropBlock(std::size_t block) const;
  TDirItem* OwnBlock(std::size_t block);
  // A new block holding copies of block's items below index end, empty slots after.
  TBlock FreshBlockFrom(std::size_t block, int end) const;
  // The name index of the items, after ShareItemsOf or DeferNameIndex left it to
  // be built.
  void MakeNamesCurrent() const;
  // SetItemCount's growth and shrinking, without ending a window.
  void Resize(int newCount);
  // Tells visit of every item whose name differs from name at most in ASCII case
  // (see TZANameIndex::VisitKey).
  void VisitNamesAlike(const std::string& name, const TZANameIndex::TVisitKey& visit) const;
  // Enters name as the entry of index in the name list, which must reach index
  // (nativeError when it does not).
  void EnterName(int index, const std::string& name, int nativeError);

  // Items live in fixed blocks, never moved once made: a directory of 200,000
  // entries grows without copying itself (a growing vector briefly held the old
  // and the new array, three times the items), and item pointers stay valid.
  static constexpr std::size_t kBlockItems = ItemsPerBlock;
  // How many items block holds: kBlockItems but in the last one.
  int ItemsInBlock(std::size_t block) const {
    return std::min(FItemCount - static_cast<int>(block * kBlockItems), static_cast<int>(kBlockItems));
  }
  // Absent (null) blocks of a windowed array are read again when asked for; the
  // window's state is a cache of what the archive holds, so const reads change it.
  mutable std::vector<TBlock> FBlocks;
  mutable std::unique_ptr<TZADirBlockSource> FSource;
  mutable std::vector<bool> FChanged;  // per block: handed out for changes, held for good
  mutable std::vector<bool> FTags;     // per item, while windowed; held blocks' items agree
  mutable std::vector<std::size_t> FReadAgain;  // blocks read again since the last trim (or kept by it)
  int FAllocated = 0;
  mutable TZANameIndex FNames;
  mutable bool FNamesPending = false;
  // A windowed directory's count of files, taken once: its items change only
  // through OwnBlock, which forgets it.
  mutable std::optional<int> FWindowedFiles;
  int FAllocBy = 500;
  int FMaxAllocBy = 10000;
  int FItemCount = 0;
};
