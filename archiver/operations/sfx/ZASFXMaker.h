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

#include <string>

#include "archiver/operations/ZAOutcome.h"

class TStream;
class TZABaseArchiver;
struct TZAOperationContext;

class TZASFXMaker {
 public:
  // Copies the archive of Arc: the open one (an in-memory one included), else the
  // file it names; the stub is Arc's SFXStub.  Progress, the cancel token and
  // every file opened or made go through Context.
  TZASFXMaker(TZABaseArchiver& Arc, TZAOperationContext& Context);

  // Refuses, before anything is committed or made: EZAException NativeNoSFXStub,
  // NativeSFXStubNotFound, NativeSFXOnVolumes, NativeCannotCreateFile (SFXFileName
  // is the archive or the stub).
  void CheckTarget(const std::string& SFXFileName) const;
  // Writes SFXFileName from the archive as it stands (a pending update committed
  // by the caller).  Done, or Cancelled when a progress handler cancelled (no new
  // file is then left).  Throws EZAException NativeSFXOnVolumes, NativeAlreadyHasSFX,
  // NativeCannotCreateFile, NativeMakeSFXError (a short read or write while
  // appending), NativeArchiveDamaged (the archive file's directory is damaged).
  TZAOutcome MakeSFX(const std::string& SFXFileName);
  // Appends the whole of InFileStream to the end of OutFileStream, 1 MiB at a
  // time, with poMakeSFX progress for FileName when Announce.  True when all was
  // copied; false when a short read or write, or a cancel (the token then
  // cancelled), cut it short.
  bool FastFileAppend(TStream& OutFileStream, TStream& InFileStream, const std::string& FileName, bool Announce);

 private:
  // The archiver, for what it still holds of the open archive (its stream,
  // directory, directory host, file name, stub name, spanning mode) and for
  // rolling back an interrupted update of the file before it is read.
  TZABaseArchiver& FArc;
  TZAOperationContext& FContext;
};
