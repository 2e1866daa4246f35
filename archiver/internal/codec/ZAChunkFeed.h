// TZAChunkFeed: one new item's data as the compressor's loop takes it, chunk after
// chunk, each already in its stored form (deflated or plain, not yet encrypted).
//
// The loop itself (TZABaseArchiver::CompressItem) runs on the caller's thread: it
// fires the progress events, encrypts, writes and checks.  Where a chunk's data
// work is done is the feed's business: TZAReadingFeed reads and deflates each
// chunk when it is asked for; the pack-ahead road (ZAPackAhead.h) has it done
// beforehand on worker threads, a small item by a TZAReadingFeed of the worker's
// own, a large one chunk by chunk.  Every road cuts the source at the same offsets
// and makes each chunk with PackChunk, so an item's bytes are the same whichever
// feed made them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archiver/internal/codec/ZAChunkDeflater.h"
#include "archiver/internal/codec/ZAItemCipher.h"
#include "platform/Streams.h"

// What the data work of one item needs, fixed on the caller's thread.
struct TZAPackRecipe {
  int64_t Size = 0;       // the source's size when the item was planned
  int ChunkSize = 0;      // GetBufferSizeByMode of the item's mode
  uint8_t Level = 0;      // the zlib level
  bool Deflated = false;  // otherwise stored
  TZACipherPlan Cipher;

  int64_t ChunkCount() const { return Size <= 0 ? 0 : (Size + ChunkSize - 1) / ChunkSize; }
  int64_t ChunkOffset(int64_t Index) const { return Index * ChunkSize; }
  int64_t ChunkLength(int64_t Index) const;
};

// One chunk in its stored form.
struct TZAPackedChunk {
  std::vector<uint8_t> Data;  // the stored bytes, not yet encrypted
  uint32_t Crc = 0;           // CRC-32 of the plain bytes (zlib's form: complemented)
  int64_t PlainCount = 0;     // plain bytes read; fewer than the recipe's: the source ended early
};

// The encryption of an item, set up before its first stored byte.
struct TZAPreparedCipher {
  std::unique_ptr<TZAItemEncryptor> Encryptor;
  uint32_t Crc = 0;        // CRC-32 of the whole source when the cipher needs it first
  int64_t CrcBytes = 0;    // bytes that CRC ran over; fewer than Size: the source shrank
};

class TZAChunkFeed {
 public:
  virtual ~TZAChunkFeed() = default;
  virtual const TZAPackRecipe& Recipe() const = 0;
  // Only for an encrypted item, before the first chunk.  Throws what reading threw.
  virtual TZAPreparedCipher PrepareCipher() = 0;
  // The next chunk, valid until the next call.  Throws what reading or deflating
  // it threw (EStreamError, ECompressionError).
  virtual TZAPackedChunk& Next() = 0;
  // After the last chunk: the source still has the recipe's size and no byte past
  // it; NowSize gets the size it has now.
  virtual bool SourceUnchanged(int64_t& NowSize) = 0;
};

// What the data work of items needs besides their data: a deflater, a read buffer
// and the room a chunk is made in.  Every thread that packs keeps one from item to
// item (a worker its own, the caller's thread the archiver's), so
// that no item pays for starting zlib or for buffers of its own: made anew for each
// of thousands of small files, these blocks of a few hundred KiB had the C library
// give memory back to the system and take it again for every file.
struct TZAPackTools {
  std::unique_ptr<TZAChunkDeflater> Deflater;  // for the level it last served
  std::vector<uint8_t> Buffer;
  TZAPackedChunk Chunk;  // what a TZAReadingFeed hands out
  bool Lent = false;     // a TZAReadingFeed holds them

  // The deflater for Recipe's level, null when it stores.  Throws ECompressionError.
  TZAChunkDeflater* DeflaterFor(const TZAPackRecipe& Recipe);
  // Buffer, with room for at least Bytes.
  uint8_t* Room(size_t Bytes);
};

// Reads exactly Count bytes unless the source ends first; returns what came.
int64_t ReadFully(TStream& In, uint8_t* Buffer, int64_t Count);
// The source's size, a negative one taken by its low 32 bits, unsigned.
int64_t EffectiveSourceSize(const TStream& Stream);
// Makes the stored form of the Count plain bytes at Data (DictLen plain bytes in
// front of them prime the deflater) into Out.  Deflater is used only when the
// recipe deflates.
void PackChunk(const TZAPackRecipe& Recipe, TZAChunkDeflater* Deflater, const uint8_t* Data, size_t Count,
               size_t DictLen, bool Last, TZAPackedChunk& Out);
// The CRC pass a traditional cipher needs (through Buffer, read from position 0)
// and the item's encryptor.
TZAPreparedCipher PrepareCipherFrom(TStream& Source, const TZAPackRecipe& Recipe, std::vector<uint8_t>& Buffer);
// The same over the first Count plain bytes of the source, already in memory.
TZAPreparedCipher PrepareCipherOver(const TZAPackRecipe& Recipe, const uint8_t* Data, int64_t Count);
// Whether Source, read up to where its last chunk ends, ends there: one byte more
// is asked for.  Every road asks right after reading the last chunk, so that a
// failure of this read is that chunk's, raised where the caller takes the chunk
// and before it is written.  Throws what reading throws.
bool SourceEndsHere(TStream& Source);
// Whether Source still holds exactly Size bytes (probing for one past them).
bool SourceStillHolds(TStream& Source, int64_t Size, int64_t& NowSize);

// The feed that reads each chunk when it is asked for: the single-thread road's,
// and a pack-ahead worker's for a small item.  The source is read from where it
// stands, which must be its position 0, in order; right after the last chunk it
// asks for one byte more, so that the check of the source's end needs no seek
// when the source ends where it should.
class TZAReadingFeed : public TZAChunkFeed {
 public:
  // Tools, when given, are lent for the feed's life; otherwise, or while another
  // feed holds them, it has its own.  The tools live with their owner (a worker,
  // the archiver for its caller's thread), never with a thread: a thread's own
  // object with a destructor costs the C library an allocation on first use, and
  // a failed one there ends the process.
  TZAReadingFeed(TStream& Source, const TZAPackRecipe& Recipe, TZAPackTools* Tools = nullptr);
  ~TZAReadingFeed() override;
  TZAReadingFeed(const TZAReadingFeed&) = delete;
  TZAReadingFeed& operator=(const TZAReadingFeed&) = delete;
  const TZAPackRecipe& Recipe() const override { return FRecipe; }
  TZAPreparedCipher PrepareCipher() override;
  TZAPackedChunk& Next() override;
  bool SourceUnchanged(int64_t& NowSize) override;

 private:
  // Reads the next chunk to where it is made from; the bytes that came.
  int64_t ReadChunk(int64_t Want);

  TStream& FSource;
  TZAPackRecipe FRecipe;
  std::unique_ptr<TZAPackTools> FOwnTools;
  bool FBorrowed = false;  // the thread's tools, given back when the feed ends
  TZAPackTools& FTools;
  TZAChunkDeflater* FDeflater = nullptr;
  // The dictionary (the plain bytes before the chunk) followed by the chunk: the
  // tools' buffer, which keeps its place while the feed lives.
  uint8_t* FBuffer = nullptr;
  size_t FDictLen = 0;
  int64_t FNext = 0;
  // The next chunk's bytes, read already (by the cipher's CRC pass), or -1.
  int64_t FReadAhead = -1;
  TZAPackedChunk& FChunk;  // the tools' room
  // What the read of the last chunk found past it.
  enum class TEnd : uint8_t { NotRead, EndsThere, MoreFollows };
  TEnd FEnd = TEnd::NotRead;
};
