// Helpers of the merge and self-extractor tests: small archives of ours with fixed
// times, and each entry's raw record as another reader (Python's zipfile) finds it.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace merge_test {

inline constexpr time_t FixedTime = 1700000000;

using TFiles = std::vector<std::pair<std::string, std::string>>;

// Adds Files (name, text) to Z's open archive as one update, with Time.
inline void AddTexts(TZipArchiver& Z, const TFiles& Files, time_t Time = FixedTime) {
  Z.BeginUpdate();
  for (const auto& [name, text] : Files)
    Z.AddFromBuffer(name, text.data(), static_cast<int64_t>(text.size()), 0x20, Time);
  Z.EndUpdate();
}

// A new archive at Path holding Files, added with Time.
inline void MakeArchive(const std::string& Path, const TFiles& Files, time_t Time = FixedTime) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  AddTexts(z, Files, Time);
  z.CloseArchive();
}

// Entry name -> digest of its local header, name, extra area and stored data, as
// Python's zipfile locates them (its own reading of offsets, stubs and Zip64).
inline std::map<std::string, std::string> RawRecords(const std::string& Path) {
  const peer::TRunResult r = peer::Run(
      {peer::Python(), "-c",
       "import zipfile,sys,hashlib,struct\n"
       "z=zipfile.ZipFile(sys.argv[1]); f=open(sys.argv[1],'rb')\n"
       "for i in z.infolist():\n"
       "  f.seek(i.header_offset); h=f.read(30); n,e=struct.unpack('<HH',h[26:30])\n"
       "  print(i.filename+'\\t'+hashlib.sha256(h+f.read(n+e+i.compress_size)).hexdigest())\n",
       Path});
  std::map<std::string, std::string> records;
  size_t start = 0;
  for (size_t end; (end = r.Output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = r.Output.substr(start, end - start);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) records[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return records;
}

// The entry names of Path in directory order, as our reader lists them.
inline std::vector<std::string> Names(const std::string& Path) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmOpenRead | fmShareDenyNone);
  std::vector<std::string> names;
  TZAArchiveItem f;
  for (bool found = z.FindFirst("*.*", f, 0x28BF, ""); found; found = z.FindNext(f))
    names.push_back(f.StoredPath + f.FileName);
  return names;
}

// What unzip -t, 7zz t and Python's testzip say of Path, empty when all pass.
// Password: the items' password, for the tools that can use it.
inline std::string PeerComplaints(const std::string& Path, const std::string& Password = {},
                                  bool Aes = false) {
  std::string complaints;
  auto check = [&](const std::vector<std::string>& Argv) {
    if (!peer::Available(Argv[0])) return;
    const peer::TRunResult r = peer::Run(Argv);
    if (r.ExitCode != 0) complaints += Argv[0] + ": " + r.Output + "\n";
  };
  // Info-ZIP knows no AES, and Python's zipfile no AES and no testing without
  // a password; 7-Zip tests everything.
  if (!Aes) check({"unzip", "-tq", "-P", Password, Path});
  check({"7zz", "t", "-bd", "-p" + Password, Path});
  if (Password.empty())
    check({peer::Python(), "-c", "import zipfile,sys\nsys.exit(1 if zipfile.ZipFile(sys.argv[1]).testzip() else 0)",
           Path});
  return complaints;
}

}  // namespace merge_test
