// The ledger of a new multi-volume set: which volume files its writer made, kept
// beside the archive as "<archive>-volumes" while the set is written, so that the
// volumes of a writer killed halfway are known for what they are and removed by
// the next open or create of the same archive.
//
// A volume is entered before it has a name: first the name it is to take, then,
// made without a name (or under its pending publishing name), the file's identity
// (device and inode), and only then does the file take its name.  So whatever a
// kill interrupts, every file at a listed name is either the writer's own (its
// identity listed) or one it never touched (left alone).  The set's last volume is
// entered under the archive's own name before it takes that name: found there
// afterwards, the set was whole when its writer died, and stays.
//
// The writer holds the ledger locked (flock) for as long as it writes: a ledger
// nobody holds is one whose writer is gone.
//
// Records, one after another: a kind letter ('N' a name to be made, 'V' a volume
// made, 'L' the last volume at the archive's name), device and inode in decimal,
// the name, each field ended by a space and the record by a NUL.
#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Streams.h"

class TZAFileSystem;
class TZAUnpublishedFile;

class TZAVolumeLedger {
 public:
  // The ledger's name for ArchiveName.
  static std::string NameFor(const std::string& ArchiveName);

  // What a writer of ArchiveName's volumes that was killed left goes: its volumes,
  // unless its set was whole, and its ledger.  False (nothing done) while the
  // writer lives.
  static bool RemoveLeftovers(TZAFileSystem& FileSystem, const std::string& ArchiveName);

  // Starts the ledger of a new set of ArchiveName, held locked.  Throws
  // EStreamError when it cannot be made (EFCreateError when one is there already).
  TZAVolumeLedger(TZAFileSystem& FileSystem, const std::string& ArchiveName);
  // Lets go of the ledger, which stays on the disk unless Remove went first.
  ~TZAVolumeLedger();
  TZAVolumeLedger(const TZAVolumeLedger&) = delete;
  TZAVolumeLedger& operator=(const TZAVolumeLedger&) = delete;

  // The writer is about to make a volume file that is to take the name Name.
  void WillMake(const std::string& Name);
  // The file State describes, made and not yet named, is to take the name Name.
  void Made(const std::string& Name, const platform::FileState& State);
  // The set is whole once the volume State describes stands at the archive's name
  // ArchiveName.
  void Finishes(const std::string& ArchiveName, const platform::FileState& State);
  // The set is finished, or its volumes are gone: the ledger goes too.
  void Remove();

 private:
  void Append(char Kind, const platform::FileState& State, const std::string& Name);

  TZAFileSystem& FFileSystem;
  std::string FName;
  std::unique_ptr<TZAUnpublishedFile> FFile;
};
