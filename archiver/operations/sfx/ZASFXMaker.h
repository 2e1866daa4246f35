// TZASFXMaker: a self-extracting copy of an archive - a stub program, then the
// archive byte for byte, then its central directory written anew so that every
// offset counts from the stub's first byte (the layout `zip -A` gives a stub and
// an archive joined).
//
// Nothing that exists is ever changed: every check comes before the first byte is
// written, the copy is made beside its final name as a file without a name and
// takes that name only when it is complete (a kill leaves nothing), and the
// archive itself is only read.
#pragma once

#include <functional>
#include <string>

#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOutcome.h"

class TComponent;
class TStream;
class TZADirHost;
struct TZAOpenArchive;
struct TZAOperationContext;

class TZASFXMaker {
 public:
  // Copies Open, the open archive (an in-memory one included), or, when Open is
  // nullptr, the file Settings.ArchiveName, whose directory is read with DirHost;
  // the stub is Settings.SFXStub.  Progress, the cancel token and every file
  // opened or made go through Context; errors name Owner.  StartsProgress is
  // called as the archive's bytes begin to be copied: from then on the archiver
  // reports progress, as after every operation that does.
  TZASFXMaker(const TZAOpenArchive* Open, const TZAArchiverSettings& Settings, TZADirHost& DirHost,
              TZAOperationContext& Context, const TComponent* Owner, std::function<void()> StartsProgress = {});

  // Refuses, before anything is committed or made: EZAException NativeNoSFXStub,
  // NativeSFXStubNotFound, NativeSFXOnVolumes, NativeCannotCreateFile (SFXFileName
  // is the archive or the stub).
  void CheckTarget(const std::string& SFXFileName) const;
  // Writes SFXFileName from the archive as it stands (a pending update committed,
  // and an interrupted update of the file rolled back, by the caller).  Done, or
  // Cancelled when a progress handler cancelled (no new file is then left).
  // Throws EZAException NativeSFXOnVolumes, NativeAlreadyHasSFX,
  // NativeCannotCreateFile, NativeMakeSFXError (a short read or write while
  // appending), NativeArchiveDamaged (the archive file's directory is damaged).
  TZAOutcome MakeSFX(const std::string& SFXFileName);
  // Appends the whole of InFileStream to the end of OutFileStream, 1 MiB at a
  // time, with poMakeSFX progress for FileName when Announce.  True when all was
  // copied; false when a short read or write, or a cancel (the token then
  // cancelled), cut it short.
  bool FastFileAppend(TStream& OutFileStream, TStream& InFileStream, const std::string& FileName, bool Announce);

 private:
  const TZAOpenArchive* FOpen;
  const TZAArchiverSettings FSettings;
  TZADirHost& FDirHost;
  TZAOperationContext& FContext;
  const TComponent* FOwner;
  std::function<void()> FStartsProgress;
};
