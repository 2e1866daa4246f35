// Shared helpers of the reading tests: running peer tools, comparing folder trees,
// and a small builder of zip archives with chosen (also hostile) header values.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "platform/ScratchFolder.h"

namespace reader_test {

struct TCommandResult {
  int exitCode = -1;
  std::string output;
};

// Runs a shell command, stdout and stderr together (stdout alone when asked).
inline TCommandResult RunCommand(const std::string& command, bool withStderr = true) {
  TCommandResult result;
  FILE* pipe = ::popen((command + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry under root: relative path -> content ("<dir>" for folders).
inline std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    tree[rel] = e.is_directory() ? std::string("<dir>") : ReadFile(e.path().string());
  }
  return tree;
}

// Deterministic bytes: compressible text when textLike, else noise.
inline std::string Bytes(size_t n, uint32_t seed, bool textLike) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = textLike ? static_cast<char>("abcdefgh \n"[(x >> 16) % 10]) : static_cast<char>(x >> 24);
  }
  return s;
}

inline std::string RawDeflate(const std::string& plain) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, plain.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                     static_cast<uInt>(data.size())));
}

// One entry of a hand-built archive.  Unset overrides take the honest value.
struct TEntry {
  std::string name;
  std::string data;       // the plain bytes
  uint16_t method = 8;    // 0 stored, 8 deflated, other values stored as given
  std::optional<std::string> stored;  // the bytes as they lie in the archive
  std::optional<uint32_t> crc, compSize, unCompSize, localOffset;
  uint32_t externalAttr = 0x20;
  uint16_t flags = 0;
  uint16_t internalAttr = 0;
  std::string comment;
  uint16_t dosTime = 0x6000;  // 12:00:00
  uint16_t dosDate = 0x5A8E;  // 2025-04-14
  std::string extra;          // central and local extra field
  uint16_t versionMadeBy = 20;  // made on MS-DOS (host 0), version 2.0
};

// An entry with its data (deflated, or stored when empty) and attributes.
inline TEntry Item(const std::string& name, const std::string& data, uint32_t attr = 0x20) {
  TEntry e;
  e.name = name;
  e.data = data;
  e.externalAttr = attr;
  e.method = data.empty() ? 0 : 8;
  return e;
}

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A zip archive of entries, after prefix bytes (a stub) that the offsets count.
inline std::string BuildZip(const std::vector<TEntry>& entries, const std::string& prefix = "",
                            const std::string& archiveComment = "") {
  std::string out = prefix;
  std::string central;
  for (const TEntry& e : entries) {
    const std::string stored =
        e.stored ? *e.stored : (e.method == 8 ? RawDeflate(e.data) : e.data);
    const uint32_t crc = e.crc ? *e.crc : Crc32(e.data);
    const uint32_t compSize = e.compSize ? *e.compSize : static_cast<uint32_t>(stored.size());
    const uint32_t unCompSize = e.unCompSize ? *e.unCompSize : static_cast<uint32_t>(e.data.size());
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, e.dosTime);
    Put16(out, e.dosDate);
    Put32(out, crc);
    Put32(out, compSize);
    Put32(out, unCompSize);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, static_cast<uint32_t>(e.extra.size()));
    out += e.name + e.extra + stored;

    Put32(central, 0x02014b50);
    Put16(central, e.versionMadeBy);
    Put16(central, 20);
    Put16(central, e.flags);
    Put16(central, e.method);
    Put16(central, e.dosTime);
    Put16(central, e.dosDate);
    Put32(central, crc);
    Put32(central, compSize);
    Put32(central, unCompSize);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(e.extra.size()));
    Put16(central, static_cast<uint32_t>(e.comment.size()));
    Put16(central, 0);
    Put16(central, e.internalAttr);
    Put32(central, e.externalAttr);
    Put32(central, e.localOffset ? *e.localOffset : offset);
    central += e.name + e.extra + e.comment;
  }
  const uint32_t dirOffset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, dirOffset);
  Put16(out, static_cast<uint32_t>(archiveComment.size()));
  return out + archiveComment;
}

// Exit codes of unzip -t, 7zz t and Python's testzip on path, with their output
// when one of them complains.
inline std::string PeersComplain(const std::string& path) {
  std::string complaints;
  const TCommandResult checks[] = {
      RunCommand("unzip -tq " + Quote(path)),
      RunCommand("7zz t -bd " + Quote(path)),
      RunCommand("python3 -c \"import zipfile,sys\nr=zipfile.ZipFile(sys.argv[1]).testzip()\n"
                 "sys.exit(1 if r else 0)\" " + Quote(path)),
  };
  for (const TCommandResult& c : checks)
    if (c.exitCode != 0) complaints += c.output + "\n";
  return complaints;
}

// Python's view of every entry: "name|external attr|internal attr|comment".
inline std::vector<std::string> PythonListing(const std::string& path) {
  const TCommandResult r = RunCommand(
      "python3 -c \"import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():"
      " print('%s|%d|%d|%s' % (i.filename, i.external_attr, i.internal_attr, i.comment.decode('latin-1')))\" " +
          Quote(path),
      false);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = r.output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.output.substr(start, end - start));
  return lines;
}

// An extra field holding one Unicode-name ('NU') block for utf16le.
inline std::string UnicodeNameExtra(const std::string& utf16le) {
  std::string block;
  Put16(block, 0x554E);
  Put16(block, static_cast<uint32_t>(utf16le.size() + 8));
  block += "NUCX";
  Put32(block, static_cast<uint32_t>(utf16le.size() / 2));
  return block + utf16le;
}

// What the batch operations reported through OnProcessFileFailure.
struct TFailure {
  std::string name;
  int nativeError;
};

// An archiver on path, with failures recorded (and ignored) instead of asked.
class TOpenArchive {
 public:
  explicit TOpenArchive(const std::string& path, uint16_t mode = 0)
      : Zip(std::make_unique<TZipArchiver>(nullptr)), Path(path) {
    Zip->SetFileName(path);
    Zip->OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& name,
                                       TZAProcessOperation, int native, int, const std::string&,
                                       TZAAction& action) {
      Failures.push_back({name, native});
      action = fxaIgnore;
    };
    if (mode == 0)
      Zip->OpenArchive();
    else
      Zip->OpenArchive(mode);
  }
  TZipArchiver* operator->() { return Zip.get(); }
  TZipArchiver& operator*() { return *Zip; }

  // The failures of items, without the report a test gives of a damaged archive
  // itself (its path, native 57).
  std::vector<TFailure> ItemFailures() const {
    std::vector<TFailure> items;
    for (const TFailure& f : Failures)
      if (!IsDamageReport(f)) items.push_back(f);
    return items;
  }
  // How often the archive itself was reported damaged.
  int DamageReports() const {
    int n = 0;
    for (const TFailure& f : Failures) n += IsDamageReport(f) ? 1 : 0;
    return n;
  }

  std::unique_ptr<TZipArchiver> Zip;
  std::string Path;
  std::vector<TFailure> Failures;

 private:
  bool IsDamageReport(const TFailure& f) const { return f.name == Path && f.nativeError == 57; }
};

// The native error of what f throws, 0 when it throws nothing, -1 for another
// exception type.
template <typename F>
int NativeErrorOf(F f) {
  try {
    f();
  } catch (const EZAException& e) {
    return e.NativeError();
  } catch (...) {
    return -1;
  }
  return 0;
}

}  // namespace reader_test
