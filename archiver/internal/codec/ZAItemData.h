// One item's stored bytes made into its plain bytes and checked: the chunk loop
// (read, decrypt, copy or inflate, count and CRC-32) and the verdict that the
// one-thread road (TZABaseArchiver::DecompressItem) and the read-ahead workers
// (ZAReadAhead.h) share, so that both pass and fail the same items at the same
// bytes.  What differs between them stays with them: where the stored bytes come
// from (a stream that runs on across volumes, or positioned reads), where the
// plain bytes and the progress points go, and how a password is found.
#pragma once

#include <cstdint>
#include <memory>

#include "archiver/internal/codec/ZAInflater.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"

class TStream;
class TZACryptoTransform;
struct TDirItem;

// Where one item's stored bytes come from, and where its plain bytes and progress go.
class TZAItemDataRoad {
 public:
  virtual ~TZAItemDataRoad() = default;
  // The next Count stored bytes into Buffer; false fails the item.
  virtual bool ReadChunk(uint8_t* Buffer, uint64_t Count) = 0;
  // A progress point: the output made so far (deflated) or the stored bytes read
  // (stored), before the bytes of that step are written; false stops the item.
  virtual bool Step(uint64_t Point) = 0;
  // The plain bytes, in order; false stops the item.
  virtual bool Write(const uint8_t* Data, size_t Count) = 0;
  // Whether the reader has all it wants before the data end (a partial extraction).
  virtual bool Enough() const { return false; }
};

// The decryption of an item's data, its password checked: AES or the traditional cipher.
struct TZAItemDecipher {
  std::unique_ptr<TZACryptoTransform> Aes;
  bool Classic = false;
  TZAClassicKeys ClassicKeys;

  TZAItemDecipher();
  ~TZAItemDecipher();
  void Decrypt(uint8_t* Data, uint64_t Count);
};

// How the chunk loop ended: all the stored bytes made, a hook stopped it, or the data are bad.
enum class TZAItemDataEnd : uint8_t { Whole, Stopped, Failed };

// The plain bytes made so far: their count and CRC-32 (zlib's form, finished at every step).
struct TZAItemSum {
  uint64_t Written = 0;
  uint32_t Crc = 0;
  // Stored bytes after the end of the deflate stream: none when the data fill their
  // record, as a writer leaves them.
  uint64_t Unused = 0;
  // A deflate stream whose stored bytes ran out before its end: the bytes made may
  // all be there, but a reader that needs the end (unzip) fails the item.
  bool Unfinished = false;
};

// What a reader of items keeps from one item to the next: a chunk of input and an
// inflater, each up to 1 MiB, which allocated for every item cost a third of a
// repair's checking time.
struct TZAReadBuffers {
  std::unique_ptr<uint8_t[]> Input;
  size_t InputSize = 0;
  std::unique_ptr<TZAInflater> Inflater;

  uint8_t* InputFor(uint64_t Stored);
  // An inflater for an item of at most Limit bytes, with the steps of a fresh one.
  TZAInflater& InflaterFor(uint64_t Limit);
};

// Reads the Stored bytes of an item of Method (stored or deflated) through Road in
// steps of InflateReadStep, decrypting them and copying or inflating them, never
// past Size (a bomb stops at its first byte too many), into Road; Sum counts them.
TZAItemDataEnd ReadItemChunks(TZAItemDataRoad& Road, uint16_t Method, uint64_t Stored, uint64_t Size,
                              TZAItemDecipher& Decipher, TZAReadBuffers& Buffers, TZAItemSum& Sum);

// Whether the plain bytes are the item's: all Size of them, and the AES code (its end
// block read from End, which stands just past the data) or the CRC-32 agreeing.  An
// AE-2 item (AesCarriesCrc false) has only its code.  MustFill: the stored bytes
// must also be the data to the last (Sum.Unused none) and hold the deflate stream
// to its end (Sum.Unfinished false), as a repair that copies the whole record needs.
bool ItemDataChecksOut(const TZAItemSum& Sum, uint64_t Size, TZAItemDecipher& Decipher, TStream& End,
                       const TDirItem& Item, uint32_t Crc, bool AesCarriesCrc, bool MustFill = false);
