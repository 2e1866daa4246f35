// The joined read stream over the pieces of a plain cut (see ZAJoinedStream.h).
#include "archiver/internal/io/ZAJoinedStream.h"

#include <algorithm>
#include <cstdio>

#include "archiver/ZAFileSystem.h"

TZAJoinedStream::TZAJoinedStream(std::vector<std::unique_ptr<TStream>> Pieces) : FPieces(std::move(Pieces)) {
  for (const auto& piece : FPieces) {
    FStarts.push_back(FSize);
    FSize += piece->Size();
  }
}

int64_t TZAJoinedStream::Read(void* Buffer, int64_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count && FPosition < FSize) {
    // The last piece that begins at or before the position holds it.
    const auto it = std::upper_bound(FStarts.begin(), FStarts.end(), FPosition);
    const size_t index = static_cast<size_t>(it - FStarts.begin()) - 1;
    TStream& piece = *FPieces[index];
    piece.SetPosition(FPosition - FStarts[index]);
    const int64_t n = piece.Read(out + done, std::min(Count - done, piece.Size() - piece.Position()));
    if (n <= 0) break;
    done += n;
    FPosition += n;
  }
  return done;
}

int64_t TZAJoinedStream::Write(const void*, int64_t) {
  throw EStreamError("Stream write error: the pieces of a cut archive are read here");
}

void TZAJoinedStream::SetSize(int64_t) {
  throw EStreamError("Stream write error: the pieces of a cut archive are read here");
}

int64_t TZAJoinedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == TSeekOrigin::soCurrent) target = FPosition + Offset;
  if (Origin == TSeekOrigin::soEnd) target = FSize + Offset;
  if (target < 0) throw EStreamError("Stream seek error");
  FPosition = target;
  return FPosition;
}

std::vector<std::string> TZAJoinedStream::PieceNames(TZAFileSystem& Files, const std::string& Name) {
  std::vector<std::string> names;
  if (Name.size() < 4 || Name.compare(Name.size() - 4, 4, ".001") != 0) return names;
  const std::string stem = Name.substr(0, Name.size() - 3);
  for (int n = 1; n <= 999; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n);
    if (!Files.FileExists(stem + number)) break;
    names.push_back(stem + number);
  }
  return names;
}
