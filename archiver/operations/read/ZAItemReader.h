// TZAItemReader: one item's data read back into a stream and checked.
//
// The local header is found and checked against the directory, the password of an
// encrypted item tried (OnPassword asked for another until one fits or the item is
// skipped), the data read in chunks (across volumes), decrypted, copied or
// inflated into the output, and their length and CRC-32 or AES code checked.
// Everything taken from the archive is checked before it is used: the local header
// must lie inside the stream and carry its signature, the data must fit between the
// header and the central directory, and the output never passes the size the
// directory declares (a decompression bomb stops at its first byte too many).
//
// How an item ended is the value each read returns; the operation's cancel is its
// context's token, which a progress handler or a refused write sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archiver/ZATypes.h"
#include "archiver/operations/read/ZAReadArchive.h"

class TStream;
struct TDirItem;
struct TZAOperationContext;
struct TZAReadBuffers;
struct TZAReadSpan;

// How reading one item ended.
enum class TZAItemRead : uint8_t {
  Passed,     // read whole (or the part asked for) and its checks passed
  Failed,     // its data are bad, and damaged items are wanted (nothing was raised)
  Skipped,    // the password question was answered with Skip: nothing was read
  Cancelled,  // the operation's token stopped it
  Refused,    // the output was full and the user gave up: the token is set too
};

class TZAItemReader {
 public:
  // Password is the archiver's: an answer of OnPassword stays in force for later
  // items and calls.  Buffers is the caller's cache of a chunk and an inflater,
  // lent to each item (a handler that reads another item meanwhile gets fresh ones).
  TZAItemReader(TZAOperationContext& Context, const TZAReadArchive& Archive, std::string& Password,
                std::unique_ptr<TZAReadBuffers>& Buffers);
  TZAItemReader(const TZAItemReader&) = delete;
  TZAItemReader& operator=(const TZAItemReader&) = delete;

  // Progress events for each step of an item, and the overall share of a batch of
  // FileCount items; without this call an item reads silently.
  void ShowProgress(int FileCount);
  // The batch is at its item FileNo (0-based): the overall share counts the ones before.
  void SetFileNo(int FileNo) { FFileNo = FileNo; }

  // Reads item ItemNo into Stream (Count 0: the whole item, checked; Count > 0:
  // Count bytes from StartPosition, unchecked).  EZAException NativeExtractRange
  // (index), NativeBadItemData (the item failed, unless skipped, cancelled or
  // damaged items are wanted), NativeDeflate64, NativeInvalidPassword.
  // TrialPassword: a password tried in silence instead of the archiver's (no
  // OnPassword question, the archiver's unchanged); nullptr: the archiver's.
  TZAItemRead ExtractItemToStream(int ItemNo, TStream& Stream, int64_t Count, int64_t StartPosition,
                                  const std::string* TrialPassword = nullptr);
  // Tests item ItemNo: its local header checked and its data read to nothing (a
  // folder's only where it holds some).
  TZAItemRead TestItem(int ItemNo);
  // The engine; ArchiveStream stands at the item's local header.
  TZAItemRead DecompressItem(TStream& ArchiveStream, TStream& OutStream, const TDirItem& Item, int64_t Count,
                             int64_t StartPosition, const std::string* TrialPassword = nullptr);

  // The local header at ArchiveStream's position checked against Item, and where
  // the item's data lie (sizes fitted to the archive); false when the item cannot
  // be whole.  The stream moves.
  static bool LocateItemData(const TZAReadArchive& Archive, TStream& ArchiveStream, const TDirItem& Item,
                             TZAReadSpan& Span);
  // Fires one step's file and overall progress (Done of Max bytes) for the item
  // Name; false when the operation is to stop.
  bool ReportItemProgress(const std::string& Name, TZAProcessOperation Operation, int64_t Done, int64_t Max);

 private:
  struct TState;
  bool DecompressStream(TState& S);
  bool CheckItemPassword(TState& S);
  bool ReadChunk(TState& S, uint8_t* Buffer, int64_t Count);
  bool ProgressStep(TState& S, uint64_t Point);
  // Writes to the output, asking about a full disk; false when the user gave up.
  bool WriteOut(TState& S, const uint8_t* Data, int64_t Count);

  TZAOperationContext& FContext;
  const TZAReadArchive& FArchive;
  std::string& FPassword;
  std::unique_ptr<TZAReadBuffers>& FBuffers;
  bool FProgressEnabled = false;
  int FFileNo = 0;
  int FFileCount = 1;
};
