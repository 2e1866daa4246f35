// TZAVolumeReadStream: the bytes of a multi-volume archive from one place on, read
// as one stream that goes on into the next volume where one ends.
//
// An item's data - and an encryption header or authentication code inside them -
// may be cut anywhere by a volume boundary; the decompressor, the password checks
// and the AES end block read them through this stream and never see the cut.
// Positions on the first volume are that volume's own; a later volume's bytes
// follow on from the end of the one before.  Seeking back into an earlier volume
// opens it again.  Read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Streams.h"

class TZAVolumeReadStream : public TStream {
 public:
  // Makes volume Number the open one and returns its stream (borrowed: valid until
  // the next call).  Throws when the volume cannot be had.
  using TOpenVolume = std::function<TStream&(int32_t Number)>;

  // Starts on volume FirstVolume (opened through Open) at its current position.
  TZAVolumeReadStream(TOpenVolume Open, int32_t FirstVolume);

  int64_t Read(void* Buffer, int64_t Count) override;
  // Throws EStreamError.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // soBeginning and soCurrent; soEnd is taken from the end of the volume now open.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The end of the volume now open, in this stream's positions.
  int64_t Size() const override;
  // Throws EStreamError.
  void SetSize(int64_t NewSize) override;

 private:
  // One volume as this stream sees it: where its bytes begin in this stream.
  struct TSegment {
    int32_t Volume;
    int64_t Start;
  };
  // Moves on to the next volume; false when it holds nothing.
  bool NextVolume();
  void OpenSegment(size_t Index);

  TOpenVolume FOpen;
  std::vector<TSegment> FSegments;
  size_t FCurrent = 0;
  TStream* FStream;
};
