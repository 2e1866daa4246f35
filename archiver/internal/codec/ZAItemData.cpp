// The chunk loop and verdict both reading roads share (see ZAItemData.h).
#include "archiver/internal/codec/ZAItemData.h"

#include <algorithm>

#include <zlib.h>
#ifdef ZA_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/ZAZlib.h"

namespace {

constexpr uint64_t kChunkSize = InflateReadStep;

// ISA-L's CRC-32 (the same reflected polynomial as zlib's) runs about five times
// as fast as zlib 1.2.13's: on the items of a tree it was a fifth of the time of
// checking them.
uint32_t AddToCrc(uint32_t Crc, const uint8_t* Data, size_t Count) {
#ifdef ZA_HAVE_ISAL
  return crc32_gzip_refl(Crc, Data, Count);
#else
  return static_cast<uint32_t>(crc32(Crc, Data, static_cast<uInt>(Count)));
#endif
}

// Counts the plain bytes into Sum and hands them on.
bool Deliver(TZAItemDataRoad& Road, TZAItemSum& Sum, const uint8_t* Data, size_t Count) {
  Sum.Crc = AddToCrc(Sum.Crc, Data, Count);
  Sum.Written += Count;
  return Road.Write(Data, Count);
}

// One chunk of stored bytes, decrypted in place, copied or inflated to the road.
// Read is what was read before it; Last, whether it ends the stored bytes.
TZAItemDataEnd DecompressChunk(TZAItemDataRoad& Road, uint8_t* Input, uint64_t Count, uint64_t Read, bool Last,
                               uint64_t Size, TZAInflater* Inflater, TZAItemSum& Sum) {
  if (Inflater == nullptr) {
    // Stored data past the declared size is a lie about the item: refuse it.
    if (Sum.Written + Count > Size) return TZAItemDataEnd::Failed;
    if (!Road.Step(Read + Count)) return TZAItemDataEnd::Stopped;
    return Deliver(Road, Sum, Input, static_cast<size_t>(Count)) ? TZAItemDataEnd::Whole : TZAItemDataEnd::Stopped;
  }
  const TZAInflater::TStatus status = Inflater->Feed(
      Input, static_cast<size_t>(Count), [&](uint64_t TotalOut) { return Road.Step(TotalOut); },
      [&](const uint8_t* Data, size_t N) { return Deliver(Road, Sum, Data, N); }, Last);
  switch (status) {
    case TZAInflater::TStatus::NeedInput:
    case TZAInflater::TStatus::StreamEnd:
      return TZAItemDataEnd::Whole;
    case TZAInflater::TStatus::Stopped:
      return TZAItemDataEnd::Stopped;
    case TZAInflater::TStatus::Failed:
    case TZAInflater::TStatus::LimitExceeded:
      return TZAItemDataEnd::Failed;
  }
  return TZAItemDataEnd::Failed;
}

}  // namespace

TZAItemDecipher::TZAItemDecipher() = default;
TZAItemDecipher::~TZAItemDecipher() = default;

void TZAItemDecipher::Decrypt(uint8_t* Data, uint64_t Count) {
  if (Aes) Aes->DecryptBuffer(Data, 0, static_cast<int32_t>(Count), Data, 0);
  if (Classic) ClassicDecryptBuffer(Data, static_cast<int64_t>(Count), ClassicKeys);
}

uint8_t* TZAReadBuffers::InputFor(uint64_t Stored) {
  const auto need = static_cast<size_t>(std::clamp<uint64_t>(Stored, 1, kChunkSize));
  if (InputSize < need) {
    // Not cleared: every byte is read into before it is used.
    Input = std::make_unique_for_overwrite<uint8_t[]>(need);
    InputSize = need;
  }
  return Input.get();
}

TZAInflater& TZAReadBuffers::InflaterFor(uint64_t Limit) {
  if (!Inflater || !Inflater->FitsItem(Limit, kChunkSize)) {
    Inflater = std::make_unique<TZAInflater>(Limit, kChunkSize);
  } else {
    Inflater->Restart(Limit);
  }
  return *Inflater;
}

TZAItemDataEnd ReadItemChunks(TZAItemDataRoad& Road, uint16_t Method, uint64_t Stored, uint64_t Size,
                              TZAItemDecipher& Decipher, TZAReadBuffers& Buffers, TZAItemSum& Sum) {
  Sum = TZAItemSum{0, static_cast<uint32_t>(crc32(0, nullptr, 0))};
  if (Method != MethodStored && Method != MethodDeflated) return TZAItemDataEnd::Failed;
  TZAInflater* inflater = nullptr;
  try {
    if (Method == MethodDeflated) inflater = &Buffers.InflaterFor(Size);
  } catch (const EDecompressionError&) {
    Buffers.Inflater.reset();
    return TZAItemDataEnd::Failed;
  }
  uint8_t* const input = Buffers.InputFor(Stored);
  uint64_t read = 0;
  while (read < Stored && !Road.Enough()) {
    const uint64_t count = std::min(kChunkSize, Stored - read);
    if (!Road.ReadChunk(input, count)) return TZAItemDataEnd::Failed;
    Decipher.Decrypt(input, count);
    const TZAItemDataEnd end = DecompressChunk(Road, input, count, read, read + count >= Stored, Size, inflater, Sum);
    if (end != TZAItemDataEnd::Whole) return end;
    read += count;
  }
  if (inflater != nullptr) {
    Sum.Unused = inflater->UnusedInput();
    Sum.Unfinished = read > 0 && !inflater->Ended();
  }
  return TZAItemDataEnd::Whole;
}

bool ItemDataChecksOut(const TZAItemSum& Sum, uint64_t Size, TZAItemDecipher& Decipher, TStream& End,
                       const TDirItem& Item, uint32_t Crc, bool AesCarriesCrc, bool MustFill) {
  if (Sum.Written != Size || (MustFill && (Sum.Unused != 0 || Sum.Unfinished))) return false;
  if (Decipher.Aes) {
    Decipher.Aes->LoadFileStorageEndBlock(End, 0);
    if (Decipher.Aes->IsDirItemCorrupted(Item, Sum.Crc)) return false;
    // AE-1 carries a CRC-32 as well; only AE-2 leaves it out.
    return !AesCarriesCrc || Sum.Crc == Crc;
  }
  // Every other item carries its CRC-32, whatever its version fields claim.
  return Sum.Crc == Crc;
}
