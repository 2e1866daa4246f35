// TZAJoinedStream: files that are one archive cut into pieces, read as that one
// archive.
//
// 7-Zip's volumes (`7zz a -v100k a.zip` makes a.zip.001, a.zip.002, ...) are no
// zip split set: the archive was written whole and cut at fixed sizes, its records
// know nothing of the cut.  Read back to back, the pieces are an ordinary
// single-file archive; this stream reads them so.  Read-only: writing into such a
// set would have to move every later piece.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

class TZAFileSystem;

class TZAJoinedStream : public TStream {
 public:
  // Takes the pieces in order (owned).
  explicit TZAJoinedStream(std::vector<std::unique_ptr<TStream>> Pieces);

  int64_t Read(void* Buffer, int64_t Count) override;
  // Throws EStreamError.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() const override { return FSize; }
  // Throws EStreamError.
  void SetSize(int64_t NewSize) override;

  // The pieces of Name when it is the first of a plain cut ("x.001", any case):
  // "x.001", "x.002", ... while they exist in Files; empty for any other name.
  static std::vector<std::string> PieceNames(TZAFileSystem& Files, const std::string& Name);

 private:
  std::vector<std::unique_ptr<TStream>> FPieces;
  std::vector<int64_t> FStarts;  // where each piece begins in the joined stream
  int64_t FSize = 0;
  int64_t FPosition = 0;
};
