// The chunk feed's shared steps and the single-thread feed (see ZAChunkFeed.h).
#include "archiver/internal/codec/ZAChunkFeed.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

int64_t TZAPackRecipe::ChunkLength(int64_t Index) const {
  return std::min<int64_t>(ChunkSize, Size - ChunkOffset(Index));
}

TZAChunkDeflater* TZAPackTools::DeflaterFor(const TZAPackRecipe& Recipe) {
  if (!Recipe.Deflated) return nullptr;
  if (!Deflater || Deflater->Level() != Recipe.Level) Deflater = std::make_unique<TZAChunkDeflater>(Recipe.Level);
  return Deflater.get();
}

uint8_t* TZAPackTools::Room(size_t Bytes) {
  if (Buffer.size() < Bytes) Buffer.resize(Bytes);
  return Buffer.data();
}

int64_t ReadFully(TStream& In, uint8_t* Buffer, int64_t Count) {
  int64_t got = 0;
  while (got < Count) {
    const int64_t n = In.Read(Buffer + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

int64_t EffectiveSourceSize(const TStream& Stream) {
  const int64_t size = Stream.Size();
  return size < 0 ? static_cast<int64_t>(static_cast<uint32_t>(size)) : size;
}

namespace {

uint32_t ZlibCrc32(uint32_t Crc, const uint8_t* Data, size_t Count) {
  uLong reg = Crc;
  while (Count > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(Count, std::numeric_limits<uInt>::max()));
    reg = crc32(reg, Data, piece);
    Data += piece;
    Count -= piece;
  }
  return static_cast<uint32_t>(reg);
}

}  // namespace

void PackChunk(const TZAPackRecipe& Recipe, TZAChunkDeflater* Deflater, const uint8_t* Data, size_t Count,
               size_t DictLen, bool Last, TZAPackedChunk& Out) {
  Out.Data.clear();
  Out.PlainCount = static_cast<int64_t>(Count);
  Out.Crc = ZlibCrc32(0, Data, Count);
  if (Recipe.Deflated)
    Deflater->Deflate(Data, Count, DictLen, Last, Out.Data);
  else
    Out.Data.assign(Data, Data + Count);
}

TZAPreparedCipher PrepareCipherFrom(TStream& Source, const TZAPackRecipe& Recipe, std::vector<uint8_t>& Buffer) {
  TZAPreparedCipher prepared;
  if (Recipe.Cipher.NeedsCrcFirst()) {
    Source.SetPosition(0);
    uint32_t crc = 0;
    while (prepared.CrcBytes < Recipe.Size) {
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(Buffer.size()), Recipe.Size - prepared.CrcBytes);
      const int64_t got = ReadFully(Source, Buffer.data(), want);
      crc = ZlibCrc32(crc, Buffer.data(), static_cast<size_t>(got));
      prepared.CrcBytes += got;
      if (got < want) break;
    }
    prepared.Crc = crc;
  }
  prepared.Encryptor = MakeItemEncryptor(Recipe.Cipher, prepared.Crc);
  return prepared;
}

TZAPreparedCipher PrepareCipherOver(const TZAPackRecipe& Recipe, const uint8_t* Data, int64_t Count) {
  TZAPreparedCipher prepared;
  if (Recipe.Cipher.NeedsCrcFirst()) {
    prepared.CrcBytes = std::min(Count, Recipe.Size);
    prepared.Crc = ZlibCrc32(0, Data, static_cast<size_t>(prepared.CrcBytes));
  }
  prepared.Encryptor = MakeItemEncryptor(Recipe.Cipher, prepared.Crc);
  return prepared;
}

bool SourceEndsHere(TStream& Source) {
  uint8_t probe = 0;
  return ReadFully(Source, &probe, 1) == 0;
}

bool SourceStillHolds(TStream& Source, int64_t Size, int64_t& NowSize) {
  Source.SetPosition(Size);
  const bool endsThere = SourceEndsHere(Source);
  NowSize = EffectiveSourceSize(Source);
  return endsThere && NowSize == Size;
}

// ------------------------------------------------------------------ TZAReadingFeed

namespace {

// The tools a feed uses: Given when they are free (Borrowed is then set), else Own,
// made here.
TZAPackTools& ToolsFor(TZAPackTools* Given, std::unique_ptr<TZAPackTools>& Own, bool& Borrowed) {
  if (Given && !Given->Lent) {
    Given->Lent = Borrowed = true;
    return *Given;
  }
  Own = std::make_unique<TZAPackTools>();
  return *Own;
}

}  // namespace

TZAReadingFeed::TZAReadingFeed(TStream& Source, const TZAPackRecipe& Recipe, TZAPackTools* Tools)
    : FSource(Source),
      FRecipe(Recipe),
      FTools(ToolsFor(Tools, FOwnTools, FBorrowed)),
      FChunk(FTools.Chunk) {
  // The room keeps its capacity from the item before; nothing else of that item.
  FChunk.Data.clear();
  FChunk.Crc = 0;
  FChunk.PlainCount = 0;
  const int64_t chunk = std::max<int64_t>(1, std::min<int64_t>(FRecipe.Size, FRecipe.ChunkSize));
  // Only a source of more than one chunk needs room for a dictionary.
  const size_t dict = FRecipe.Size > chunk ? DeflateDictionarySize : 0;
  FBuffer = FTools.Room(dict + static_cast<size_t>(chunk));
  if (FRecipe.Size > 0) FDeflater = FTools.DeflaterFor(FRecipe);
}

TZAPreparedCipher TZAReadingFeed::PrepareCipher() {
  if (!FRecipe.Cipher.NeedsCrcFirst()) return PrepareCipherOver(FRecipe, nullptr, 0);
  // A source of one chunk is read once: its CRC pass reads it to where the chunk
  // is made from.
  if (FRecipe.ChunkCount() == 1) {
    FReadAhead = ReadChunk(FRecipe.Size);
    return PrepareCipherOver(FRecipe, FBuffer, FReadAhead);
  }
  TZAPreparedCipher prepared = PrepareCipherFrom(FSource, FRecipe, FTools.Buffer);
  FSource.SetPosition(0);
  return prepared;
}

int64_t TZAReadingFeed::ReadChunk(int64_t Want) {
  if (FReadAhead >= 0) return std::exchange(FReadAhead, -1);
  return ReadFully(FSource, FBuffer + FDictLen, Want);
}

TZAPackedChunk& TZAReadingFeed::Next() {
  const int64_t want = FRecipe.ChunkLength(FNext);
  const bool last = FNext + 1 == FRecipe.ChunkCount();
  uint8_t* data = FBuffer + FDictLen;
  const int64_t got = ReadChunk(want);
  if (got < want) {
    FChunk.Data.clear();
    FChunk.PlainCount = got;
    return FChunk;
  }
  // Where the last chunk ends the source should end too: one byte asked for
  // right there tells, with no seek back to it later.
  if (last) FEnd = SourceEndsHere(FSource) ? TEnd::EndsThere : TEnd::MoreFollows;
  PackChunk(FRecipe, FDeflater, data, static_cast<size_t>(want), FDictLen, last, FChunk);
  ++FNext;
  // The tail of what the buffer holds primes the next chunk.
  const size_t held = FDictLen + static_cast<size_t>(want);
  const size_t dict = std::min(held, DictionaryBefore(FRecipe.ChunkOffset(FNext)));
  if (!last && dict > 0) std::memmove(FBuffer, FBuffer + held - dict, dict);
  FDictLen = dict;
  return FChunk;
}

TZAReadingFeed::~TZAReadingFeed() {
  if (FBorrowed) FTools.Lent = false;
}

bool TZAReadingFeed::SourceUnchanged(int64_t& NowSize) {
  if (FEnd == TEnd::EndsThere) {
    NowSize = FRecipe.Size;
    return true;
  }
  return SourceStillHolds(FSource, FRecipe.Size, NowSize);
}
