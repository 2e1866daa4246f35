// TZAItemCompressor: one new item's data, from its chunk feed to the stored bytes
// behind its local header.
//
// The feed gives the item's source chunk after chunk in its stored form (deflated
// or not, read on this thread or made beforehand on others, ZAChunkFeed.h); here
// they are encrypted when the item has a password, written through the archive's
// writer (a full disk asks the disk-full event: retry, or cancel), and counted,
// with a file and an overall progress event before each chunk, all on the
// caller's thread and in order.  At the end the item gets its CRC-32, sizes,
// method and Zip64 values.
//
// Also here: what the data work of an item needs to know (MakePackRecipe), and
// whether its data are encrypted with AES.
#pragma once

#include <cstdint>

#include "archiver/ZATypes.h"
#include "archiver/operations/ZAOutcome.h"

class EZAException;
class TComponent;
class TZAArchiveWriter;
class TZAChunkFeed;
struct TDirItem;
struct TZAOperationContext;
struct TZAPackRecipe;

// The work of the operation's items counted in source bytes: Total planned by the
// commit, Done added to as each item's data are written (the overall progress).
struct TZAWorkProgress {
  int64_t& Done;
  const int64_t& Total;
};

// Whether new item data are encrypted with AES (method 99 and the 0x9901 extra):
// an item with a password in a zip-format archive whose layout has the AES extra
// (not the native one), when the algorithm is not the traditional cipher.
bool IsAesItem(const TDirItem& Item, bool AesLayout, TZACryptoAlgorithm Algorithm);

// What the data work of Item (its source Size bytes) needs to know.
TZAPackRecipe MakePackRecipe(const TDirItem& Item, int64_t Size, bool Aes, TZACryptoAlgorithm Algorithm);

class TZAItemCompressor {
 public:
  // Owner names the archiver in the failures raised.
  TZAItemCompressor(TZAOperationContext& Context, const TComponent* Owner, TZip64Mode Zip64Mode,
                    TZAWorkProgress Work)
      : FContext(Context), FOwner(Owner), FZip64Mode(Zip64Mode), FWork(Work) {}

  // Writes the stored form of the item's source at Out's position and fills Item's
  // crc32, sizes and method.  Done, or Cancelled when a handler cancelled or the
  // disk-full event was answered with cancel (the context's token then says so,
  // and Item's central record is as it was).  Throws ECompressionError,
  // EZAException NativeSourceSizeChanged, NativeZip64Needed (needs Zip64 while disabled).
  TZAOutcome CompressItem(TZAChunkFeed& Feed, TZAArchiveWriter& Out, TDirItem& Item);

 private:
  // NativeSourceSizeChanged for Item, whose source held Size bytes when its packing
  // began and NowSize now: a file written to while it was read, named as its
  // source (a stream's item by its own name).
  EZAException SourceChanged(const TDirItem& Item, int64_t Size, int64_t NowSize) const;
  // Fires the file and overall progress of an item's step; false once cancelled.
  bool ReportProgress(const TDirItem& Item, int64_t Done, int64_t Size);
  // Writes through Out; a refused disk-full question cancels the operation.
  bool Write(TZAArchiveWriter& Out, const void* Buffer, int64_t Count);

  TZAOperationContext& FContext;
  const TComponent* FOwner;
  const TZip64Mode FZip64Mode;
  TZAWorkProgress FWork;
};
