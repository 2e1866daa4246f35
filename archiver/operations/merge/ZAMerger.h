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
#pragma once

#include <string>

class TStream;
class TZABaseArchiver;
class TZADirArray;
struct TDirItem;

class TZAMerger {
 public:
  // Into the open archive of Arc.  The merge's progress and cancel are its
  // commit's, which raises them through Arc's context like any commit's.
  explicit TZAMerger(TZABaseArchiver& Arc);
  ~TZAMerger();
  TZAMerger(const TZAMerger&) = delete;
  TZAMerger& operator=(const TZAMerger&) = delete;

  // Takes the items of the zip archive ArchiveFileName, as an update of its own
  // (the caller has made sure no update is under way).  Returns when they are
  // committed, when nothing was taken (the archive then as it was, byte for byte)
  // and when a handler cancelled (the archive rolled back).  Throws
  // NativeModifySpanning (either archive spans volumes), NativeCannotOpenSource
  // (ArchiveFileName is this archive), the open's errors for ArchiveFileName, and
  // what the commit throws.
  void MergeWith(const std::string& ArchiveFileName);

 private:
  // The records taken, and their data checks run ahead on the other archive's
  // archiver.
  struct TTaken;

  // Enters the items of Source (the directory of the archive SourceName, whose
  // bytes SourceStream holds) into the live directory of the update under way: a
  // new name is appended, an existing one is replaced or kept as
  // Options().OverwriteMode says (ShouldOverwrite), a name taken twice from Source
  // included.  Returns how many were taken.  SourceStream must outlive the commit.
  int MergeDirArrays(const TZADirArray& Source, TStream& SourceStream, const std::string& SourceName);
  // The merged items of the live directory, taken from Source, their checks set
  // going.
  TTaken PlanMergeChecks(TZABaseArchiver& Source);
  // Returns when the record of merged live Item may be copied; EZAException
  // NativeBadItemData when its data fail their check, NativeArchiveDamaged when its
  // record does not lie whole.
  void CheckMergedData(const TDirItem& Item, TTaken& Taken);

  // The archiver, for what it still holds of the open archive (its directory, file
  // name, file system, update and its commit) and the rules it keeps for every
  // operation (ShouldOverwrite, whose dialog may change the overwrite mode for the
  // items after, and the thread count).
  TZABaseArchiver& FArc;
};
