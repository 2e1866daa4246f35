// TZARepairOutput: the new archive a repair writes, an open archive of its own
// (TZAOpenArchive) in a stream the repair made for it, filled as one update and
// written by one commit (TZACommit).
//
// It is given everything as values: the file system, the options (copied; its
// flushes always reach the medium, since the output takes the archive's place only
// once it is there), the settings damaged items are written anew with (the damaged
// archive's archiver's format, name form, compression, encryption and temporary
// folder), and the repair's events, which hear what goes wrong while the output is
// written: a failed item's question and a full disk.  Its own progress and its
// cancel token are its own: the repair's caller hears no progress of the output.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "archiver/ZAOptions.h"
#include "archiver/internal/codec/ZAChunkFeed.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/ZAProgressTally.h"
#include "archiver/operations/archive/ZAOpenArchive.h"
#include "archiver/operations/commit/ZACommit.h"

class TStream;
class TZADirHost;
class TZAEventSink;
class TZAFileSystem;
class TZANewItemWriter;

class TZARepairOutput {
 public:
  // Name: the output's name in messages and questions.  NewItems: what damaged
  // items are written anew with.
  TZARepairOutput(TZAEventSink& RepairEvents, TZAFileSystem& Files, const TZAOptions& Options,
                  const TZAArchiverSettings& NewItems, const std::string& Name);
  // Closes the output (Close) when the repair did not; what fails then is dropped,
  // since the repair is failing already and its output goes with it.
  ~TZARepairOutput();
  TZARepairOutput(const TZARepairOutput&) = delete;
  TZARepairOutput& operator=(const TZARepairOutput&) = delete;

  // Makes Stream, emptied, a new archive with nothing but its end record.
  void Open(TStream& Stream);
  TZADirManager& Dir() { return *FOpen.Dir; }
  // The work its commit counts, which a repair corrects as it settles items.
  TZAProgressTally& Tally() { return FTally; }

  // The update the output is filled in: begun on the empty directory, given up
  // (its items gone again), or written by one commit with the repair's hooks.
  void BeginUpdate();
  void CancelUpdate();
  void Commit(TZACommitHooks Hooks);

  // Fills item ItemNo of the directory as a new item of a stream's data, named
  // FileName, with attributes Attr and time DateTime.
  void FillNewDirItem(int ItemNo, const std::string& FileName, int Attr, time_t DateTime);

  // An output no commit wrote gets its end record; flushed, and let go.
  void Close();

 private:
  class TEvents;

  // The settings the output writes with: those of damaged items, Method the
  // compression method a new item is entered with.
  TZAArchiverSettings WriteSettings(uint16_t Method) const;
  TZANewItemWriter NewItemWriter(uint16_t Method);
  TZAPackRecipe PackRecipeFor(const TDirItem& Item, int64_t Size) const;
  void ReleaseSnapshot();
  void Release();

  std::unique_ptr<TEvents> FEvents;
  TZAFileSystem* const FFiles;
  TZAOptions FOptions;
  const TZAArchiverSettings FNewItems;
  TZACancelToken FCancel;
  TZAOperationContext FContext;
  TZAProgressTally FTally;
  // What the caller's thread makes new items' data with, from item to item.
  TZAPackTools FPackTools;
  // What its directory sees of it: a new archive, never rebuilt, of one volume.
  const bool FRebuildDirectory = false;
  const TZASpanningOptions FSpanningOptions{};
  std::unique_ptr<TZADirHost> FDirHost;
  TZAOpenArchive FOpen;
};
