// Reading and writing the data part of the Unicode-name extra field ('NU').
#include "archiver/internal/format/ZAUnicodeExtra.h"

#include <vector>

#include "archiver/internal/format/ZAByteBuffer.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"

namespace {
constexpr uint32_t kNUSignature = 0x5843554E;  // "NUCX" read as a little-endian value
}  // namespace

bool TUnicodeExtendedInfo::Load(const uint8_t* data, size_t size) {
  if (data == nullptr) return false;
  TZAByteReader reader(data, size);
  const uint32_t signature = reader.GetU32();
  if (!reader.Ok()) return false;
  FAdditionalSignature = static_cast<int32_t>(signature);
  if (signature != kNUSignature) return false;
  const uint64_t units = reader.GetU32();
  // The count comes from the archive: it is checked against the bytes really
  // there before anything is sized by it.
  if (!reader.Ok() || units * 2 > reader.Remaining()) return false;
  FName = platform::Utf16LEToUtf8(reader.GetString(static_cast<size_t>(units * 2)));
  return true;
}

bool TUnicodeExtendedInfo::LoadFromStream(TStream& stream) {
  const int64_t size = stream.Size();
  if (size <= 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.SetPosition(0);
  const int64_t got = stream.Read(bytes.data(), size);
  return Load(bytes.data(), static_cast<size_t>(got));
}

void TUnicodeExtendedInfo::SaveToStream(TStream& stream) const {
  const std::string data = MakeUnicodeExtraData(FName);
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

std::string MakeUnicodeExtraData(const std::string& utf8Name) {
  const std::string utf16 = platform::Utf8ToUtf16LE(utf8Name);
  std::string data;
  TZAByteWriter writer(data);
  writer.PutU32(kNUSignature);
  writer.PutU32(static_cast<uint32_t>(utf16.size() / 2));
  writer.PutString(utf16);
  return data;
}
