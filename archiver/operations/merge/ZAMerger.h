// TZAMerger: another zip archive's items taken into the open archive.
//
// A merge is an update like any other: the other archive's entries join the live
// directory as items of the operation poMerge, each remembering the other
// archive's stream and its record's offset there, and the commit (ZACommit.h)
// copies their records, asking the merger to check each first.  So a merge
// gets what every update has - the saved tail as a journal, the lock, the rollback
// after any failure, cancel or abort, the recovery at the next open after a kill -
// and the commit's own rule for records that change: the records of entries
// replaced are dropped, not left behind as dead bytes, and records of the other
// archive that are not taken are never copied.  Each taken record is copied byte
// for byte (local header, data, data descriptor); only its offset in the central
// entry changes.
//
// The other archive is untrusted, and a record copied raw keeps whatever damage its
// data carry: each taken record's data are checked first - inflated and matched
// with their CRC-32 or code, and required to fill the record - by the repair's
// checker (ZARepairAhead.h) on the other archive's archiver, which runs the checks
// on worker threads ahead of the commit's copying.  A record that fails is not
// copied: it is reported through OnProcessFileFailure like any item that cannot be
// written (Ignore leaves it out, Abort - the answer when nobody is asked - rolls
// the whole merge back).  Records this archiver cannot check (encrypted, since a
// merge asks for no password, or of a method it does not decode) are copied as
// they are, as a repair copies them.
//
// The archiver runs the merge as its own sequence (it opens the other archive,
// begins the update, commits it or cancels it); the merger is given the live
// directory, the context and the other archive as the archiver holds it open
// (TZAMergeSource), and computes what the update takes and whether each record may
// be copied.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archiver/operations/repair/ZARepairPlan.h"

class TComponent;
class TStream;
class TZADirArray;
class TZADirManager;
struct TDirItem;
struct TZAOperationContext;

// The other archive of a merge, as the archiver that holds it open gives it.
struct TZAMergeSource {
  // Its file name (as failures name it), its directory and its stream.
  std::string Name;
  const TZADirManager& Dir;
  TStream& Stream;
  // Sets the data checks of the items Order (of Dir) going, on workers ahead of the
  // commit's copying, in that order.
  std::function<void(std::vector<int> Order)> StartChecks;
  // The plan of item ItemNo's record, the Step-th of the order: as the workers made
  // it, or made now.
  std::function<TZARepairPlan(int ItemNo, int Step)> Plan;
  // Whether item ItemNo's data pass their check, made on this thread.
  std::function<bool(int ItemNo)> PassesDataCheck;
};

class TZAMerger {
 public:
  // Into Live, the live directory of the update under way in the archive
  // ArchiveName, from Source.  Overwrite questions go through Context; errors name
  // Owner.
  TZAMerger(TZADirArray& Live, const std::string& ArchiveName, TZAOperationContext& Context, const TComponent* Owner,
            TZAMergeSource Source);
  ~TZAMerger();
  TZAMerger(const TZAMerger&) = delete;
  TZAMerger& operator=(const TZAMerger&) = delete;

  // Enters the items of the other archive into the live directory: a new name is
  // appended, an existing one is replaced or kept as the overwrite mode says
  // (TZAOperationContext::ShouldOverwrite), a name taken twice from the other
  // archive included.  Returns how many were taken.  Its stream must outlive the
  // commit.
  int MergeDirArrays();
  // The data checks of the merged items of the live directory set going, in the
  // order the commit comes to them.
  void StartChecks();
  // Returns when the record of merged live Item may be copied; EZAException
  // NativeBadItemData when its data fail their check, NativeArchiveDamaged when its
  // record does not lie whole.
  void CheckMergedData(const TDirItem& Item);

 private:
  TZADirArray& FLive;
  const std::string FArchiveName;
  TZAOperationContext& FContext;
  const TComponent* FOwner;
  const TZAMergeSource FSource;
  // Each item of the other archive's directory: its step in the order the commit
  // copies the taken records (-1: not taken).
  std::vector<int> FStepOf;
};
