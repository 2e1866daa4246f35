// Building and checking the Info-ZIP Unicode Path extra field (0x7075).
#include "archiver/internal/format/ZAUnicodePathExtra.h"

#include <algorithm>
#include <zlib.h>

#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/CodePages.h"

namespace {

constexpr uint8_t UnicodePathVersion = 1;
constexpr size_t UnicodePathFixedSize = 5;  // version + CRC-32

uint32_t NameCrc32(const std::string& bytes) {
  // zlib's crc32 takes a uInt length; a stored name is at most 65,535 bytes.
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string MakeUnicodePathExtraData(const std::string& storedName, const std::string& utf8Name) {
  // Either limit being passed gives an empty string, which a caller can tell from real data
  // because a real data part is never shorter than its five fixed bytes.
  if (UnicodePathFixedSize + utf8Name.size() > MaxFieldLength16 || storedName.size() > MaxFieldLength16) return {};
  std::string data;
  TZAByteWriter writer(data);
  writer.PutU8(UnicodePathVersion);
  writer.PutU32(NameCrc32(storedName));
  writer.PutBytes(utf8Name.data(), utf8Name.size());
  return data;
}

std::optional<std::string> ReadUnicodePathExtra(const uint8_t* data, size_t size, const std::string& storedName) {
  // A size of exactly five is refused along with shorter ones, so a block with no name bytes never
  // passes.
  if (data == nullptr || size <= UnicodePathFixedSize) return std::nullopt;
  TZAByteReader reader(data, size);
  const uint8_t version = reader.GetU8();
  const uint32_t crc = reader.GetU32();
  // The CRC is taken over the stored name the caller passes, so if the header's name bytes changed
  // after the block was written, the block is ignored.
  if (!reader.Ok() || version != UnicodePathVersion || crc != NameCrc32(storedName)) return std::nullopt;
  std::string name = reader.GetString(reader.Remaining());
  // A name holding a NUL byte is refused, as is an empty or invalid UTF-8 one.
  if (!reader.Ok() || name.empty() || name.find('\0') != std::string::npos || !platform::IsValidUtf8(name))
    return std::nullopt;
  return name;
}

bool NeedsUnicodePathBlock(const std::string& storedName) {
  return std::any_of(storedName.begin(), storedName.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}
