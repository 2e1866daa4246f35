// TZAReadArchive: what a test or an extraction reads of the open archive.
//
// The archiver makes one for each reading operation from its open archive; the
// operation keeps it for its whole run.  The streams are asked for as items come,
// since reading an item of a multi-volume archive may open another volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archiver/ZATypes.h"
#include "archiver/operations/ZAArchiverSettings.h"

class TComponent;
class TStream;
class TZAArchiveWriter;
class TZADirManager;
struct TDirItem;

struct TZAReadArchive {
  // The directory: its items, where it begins, what an open had to rebuild.
  TZADirManager& Dir;
  // The stream items of a single-file archive are read through (the archive's own
  // buffered reader); for a multi-volume archive, the open volume's.
  std::function<TStream*()> ReadingStream;
  // The volumes an item of a multi-volume archive lies on, read as one stream;
  // nullptr for a single-file archive (whose stream is then opened when it is not).
  std::function<std::unique_ptr<TStream>(const TDirItem&)> OpenItemVolumes;
  // The archive's writer, when an update is writing it: an output that is its write
  // stream is written through it.  nullptr otherwise.
  TZAArchiveWriter* Writer = nullptr;
  // The archiver, which names itself in the messages of what it raises.
  const TComponent* Owner = nullptr;
  // The archiver's settings as the operation began: the archive's name, its format
  // and spanning, the method an AES transform is made with, and whether a failed
  // item is extracted all the same.
  TZAArchiverSettings Settings;
  // An item's data must fill their record to the last byte (a repair's check).
  bool DataMustFill = false;
};
