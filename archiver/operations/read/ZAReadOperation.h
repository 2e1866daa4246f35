// TZAReadOperation: one test or extraction, of the tagged items or of one item.
//
// Every road that reads items goes through one of these: ExtractFiles and
// TestFiles (ProcessTaggedItems over the tagged items, with the read-ahead batch
// where it may run), ExtractToStream, ExtractToBuffer and ExtractToString (one
// item into a caller's stream), and a password's trial.  It holds what one such
// operation learns as it goes (the item reader, the extraction target with its
// walked folder) and nothing of it outlives the operation; what it reads of the
// archive, and where its events and cancel go, it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archiver/ZATypes.h"
#include "archiver/operations/ZAOutcome.h"
#include "archiver/operations/read/ZAExtractionTarget.h"
#include "archiver/operations/read/ZAItemReader.h"
#include "archiver/operations/read/ZAReadArchive.h"

class TStream;
struct TZAOperationContext;
struct TZAReadBuffers;

// What the loop over tagged items asks of the archiver it runs in.
class TZABatchHost {
 public:
  virtual ~TZABatchHost() = default;
  // Between items, when nothing holds an item's address: the directory may let go
  // of the blocks of items but Keep .. KeepThrough.
  virtual void TrimDirectory(int Keep, int KeepThrough) = 0;
  // The folder items are extracted below, with a trailing "/".
  virtual std::string DestinationFolder() = 0;
  // Ends an update left open around the operation, as a cancel or an abort does.
  virtual void CancelUpdate() = 0;
};

class TZAReadOperation {
 public:
  // Password and Buffers are the archiver's (see TZAItemReader).  MakesFilesInWalk:
  // extracted files are made in the folder the walk holds open (the disk).
  TZAReadOperation(TZAOperationContext& Context, const TZAReadArchive& Archive, std::string& Password,
                   std::unique_ptr<TZAReadBuffers>& Buffers, bool MakesFilesInWalk);
  TZAReadOperation(const TZAReadOperation&) = delete;
  TZAReadOperation& operator=(const TZAReadOperation&) = delete;

  TZAItemReader& Reader() { return FReader; }
  // The items the batch loop has processed without a failure or a refusal.
  int ProcessedItems() const { return FProcessed; }

  // The batch loop of a test or an extraction (Operation poTest or poExtract):
  // ItemNo -1 reads every tagged item, another value only that item when tagged;
  // AheadThreads workers read items' data ahead (0 or 1: none).  Each item's
  // failure goes to OnProcessFileFailure; Done when the loop ran out, Cancelled
  // when a handler stopped it, Aborted with the failure an Abort answered (or the
  // disk-full error when a full output was given up on).
  TZAOutcome ProcessTaggedItems(TZABatchHost& Host, TZAProcessOperation Operation, int ItemNo, int AheadThreads);
  // Extracts item ItemNo to a file below DestDir, named FileName or as
  // OnExtractFile says; a file that is not finished whole is removed.
  // EZAException NativeCannotCreateOutput, NativeCannotCreateFolder and the
  // item reader's.
  TZAItemRead ExtractItemToFile(int ItemNo, const std::string& FileName, const std::string& DestDir);
  TZAItemRead TestItem(int ItemNo) { return FReader.TestItem(ItemNo); }
  // One item into Stream, the item FindItem names (it raises when there is none):
  // Count bytes from StartPosition (Count 0: the whole item, checked).  Progress:
  // the operation's start and end events and the item's progress are raised (as one
  // file of one).  EZAException NativeDiskFull when a full Stream was given up on, and the item
  // reader's.
  TZAItemRead ExtractItem(const std::function<int()>& FindItem, TStream& Stream, int64_t Count,
                          int64_t StartPosition, bool Progress);

 private:
  TZAOperationContext& FContext;
  const TZAReadArchive& FArchive;
  TZAItemReader FReader;
  TZAExtractionTarget FTarget;
  std::string& FPassword;
  // A full output was given up on: the operation ends with the disk-full error.
  bool FRefused = false;
  int FProcessed = 0;
};
