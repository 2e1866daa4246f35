// The archiver as the soak runs (damaged_corpus.py, concurrency.py) drive it: one
// command per process, results as lines on standard output (or in a log file for
// the long-running roles), so that a crash, a hang or a SIGKILL hits one process
// and the run goes on.  Item names are printed in hex, so that any byte survives.
//
//   soak_driver dump <archive>                 what our reader reads of each item
//   soak_driver update <archive> <kind> [name] add | delete | rename | comment | attr | open
//   soak_driver repair <archive> <output>      RepairArchive; "" repairs in place
//   soak_driver make <archive> <count>         a base archive of self-checking items
//   soak_driver writer <archive> <id> <ops> <log>
//   soak_driver flipper <archive> <name a> <name b> <ops> <log>
//   soak_driver reader <archive> <seconds> <scratch> <log> <base items>
//   soak_driver repairer <archive> <seconds> <log>
//
// An item of the concurrency run holds a token line repeated 1 + fnv(token) % 64
// times, so any reader can tell whole data from a mix without knowing the writers.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZipArchiver.h"

namespace {

namespace fs = std::filesystem;
constexpr int AnyItem = 0x28BF;

uint64_t Fnv(const std::string& Bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (const unsigned char c : Bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string Hex(const std::string& Bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : Bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// What a failure said, on one line: native code (0 for a foreign exception) and text.
std::string Failure(const std::exception& e) {
  const auto* za = dynamic_cast<const EZAException*>(&e);
  std::string text = e.what();
  for (char& c : text)
    if (c == '\n' || c == '\t') c = ' ';
  const bool busy = dynamic_cast<const EZAArchiveBusy*>(&e) != nullptr;
  return std::string(busy ? "busy " : "fail ") + std::to_string(za ? za->NativeError() : 0) + " " + text;
}

std::string Content(const std::string& Token) {
  std::string out;
  for (uint64_t i = 0, n = 1 + Fnv(Token) % 64; i < n; ++i) out += Token + "\n";
  return out;
}

// The token of whole data, empty for anything else.
std::string TokenOf(const std::string& Bytes) {
  const size_t eol = Bytes.find('\n');
  if (eol == std::string::npos) return {};
  const std::string token = Bytes.substr(0, eol);
  return Content(token) == Bytes ? token : std::string();
}

std::vector<std::string> ItemNames(TZipArchiver& Zip, bool FilesOnly) {
  std::vector<std::string> names;
  TZAArchiveItem F;
  for (bool found = Zip.FindFirst("*.*", F, AnyItem, ""); found; found = Zip.FindNext(F)) {
    const bool folder = F.FileName.empty() || (F.ExternalFileAttributes & 0x10) != 0;
    if (!FilesOnly || !folder) names.push_back(F.StoredPath + F.FileName);
  }
  return names;
}

int Dump(const std::string& Archive) {
  TZipArchiver zip(nullptr);
  zip.SetFileName(Archive);
  zip.OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool& skip) { skip = true; };
  try {
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
  } catch (const std::exception& e) {
    std::printf("open %s\n", Failure(e).c_str());
    return 0;
  }
  std::printf("open ok damage=%d rebuilt=%d\n", zip.StructureDamage().empty() ? 0 : 1, zip.DirectoryRebuilt() ? 1 : 0);
  std::map<std::string, int> seen;
  for (const std::string& name : ItemNames(zip, true)) ++seen[name];
  for (const auto& [name, count] : seen) {
    try {
      TStringStream bytes;
      zip.ExtractToStream(name, &bytes);
      const std::string data = bytes.DataString();
      std::printf("item %s %d ok %zu %016llx\n", Hex(name).c_str(), count, data.size(),
                  static_cast<unsigned long long>(Fnv(data)));
    } catch (const std::exception& e) {
      std::printf("item %s %d %s\n", Hex(name).c_str(), count, Failure(e).c_str());
    }
  }
  return 0;
}

int Update(const std::string& Archive, const std::string& Kind, const std::string& Name) {
  try {
    TZipArchiver zip(nullptr);
    zip.SetFileName(Archive);
    zip.OpenArchive();
    if (Kind == "add")
      zip.AddFromString("soak-added.txt", "added by an update\n", 0x20, 1700000000);
    else if (Kind == "delete")
      zip.DeleteFiles(Name, AnyItem, "");
    else if (Kind == "rename")
      zip.RenameFile(Name, Name + ".renamed");
    else if (Kind == "comment")
      zip.SetComment("a comment set by an update");
    else if (Kind == "attr")
      zip.ChangeFilesAttr(Name, 0x21);
    else if (Kind != "open")  // "open": opened for writing only, which rolls back what a killed update left
      return 2;
    zip.CloseArchive();
    std::printf("ok\n");
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", Failure(e).c_str());
    return 3;
  }
}

int Repair(const std::string& Archive, const std::string& Output) {
  try {
    TZipArchiver zip(nullptr);
    zip.SetFileName(Archive);
    const TZARepairResult r = zip.RepairArchive(Output);
    std::printf("ok %d %d %d\n", r.Copied, r.Recovered, r.Lost);
    for (const std::string& name : r.LostNames) std::printf("lost %s\n", Hex(name).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", Failure(e).c_str());
    return 3;
  }
}

int Make(const std::string& Archive, int Count) {
  TZipArchiver zip(nullptr);
  zip.SetFileName(Archive);
  zip.OpenArchive(fmCreate);
  zip.BeginUpdate();
  for (int i = 0; i < Count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "base/%05d.txt", i);
    const std::string data = Content(std::string("base ") + name + " " + std::string(40, 'x'));
    zip.AddFromBuffer(name, data.data(), static_cast<int64_t>(data.size()));
  }
  zip.EndUpdate();
  zip.CloseArchive();
  return 0;
}

// A log whose every line is on disk before the next step: a SIGKILL loses at most
// the line not yet written.
class TLog {
 public:
  explicit TLog(const std::string& Path) : FHandle(::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {
    if (FHandle < 0) std::exit(2);
  }
  ~TLog() { ::close(FHandle); }
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;
  void Line(const std::string& Text) {
    const std::string line = Text + "\n";
    if (::write(FHandle, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(2);
  }

 private:
  int FHandle;
};

// One change of a writer: logged as begun, made through an archiver of its own
// (open, change, close), and logged with its outcome.
void Change(TLog& Log, const std::string& Archive, const std::string& Begun,
            const std::function<void(TZipArchiver&)>& Make) {
  Log.Line("B " + Begun);
  try {
    TZipArchiver zip(nullptr);
    zip.SetFileName(Archive);
    zip.OpenArchive();
    Make(zip);
    zip.CloseArchive();
    Log.Line("OK");
  } catch (const std::exception& e) {
    Log.Line(Failure(e));
  }
}

// Adds, renames and deletes items of its own (under w<id>/); what it was told is in
// the log.
int Writer(const std::string& Archive, const std::string& Id, int Ops, const std::string& LogPath) {
  TLog log(LogPath);
  std::mt19937 rng(static_cast<unsigned>(Fnv(Id)));
  std::vector<std::string> owned;  // as far as the writer knows
  for (int i = 0; i < Ops; ++i) {
    const int pick = static_cast<int>(rng() % 10);
    const std::string fresh = "w" + Id + "/n" + std::to_string(i) + ".txt";
    if (owned.empty() || pick < 5) {
      const std::string token = "writer " + Id + " item " + std::to_string(i);
      Change(log, Archive, "add " + Hex(fresh) + " " + Hex(token), [&](TZipArchiver& z) {
        const std::string data = Content(token);
        z.AddFromBuffer(fresh, data.data(), static_cast<int64_t>(data.size()));
      });
      owned.push_back(fresh);  // kept when the add failed too: a delete of it shows what remains
    } else if (pick < 8) {
      const size_t which = rng() % owned.size();
      const std::string old = owned[which];
      Change(log, Archive, "ren " + Hex(old) + " " + Hex(fresh), [&](TZipArchiver& z) { z.RenameFile(old, fresh); });
      owned[which] = fresh;
    } else {
      const size_t which = rng() % owned.size();
      const std::string gone = owned[which];
      Change(log, Archive, "del " + Hex(gone), [&](TZipArchiver& z) { z.DeleteFiles(gone, AnyItem, ""); });
      owned.erase(owned.begin() + static_cast<std::ptrdiff_t>(which));
    }
  }
  return 0;
}

// Renames one early item back and forth: each commit rewrites almost the whole archive.
int Flipper(const std::string& Archive, const std::string& A, const std::string& B, int Ops,
            const std::string& LogPath) {
  TLog log(LogPath);
  for (int i = 0; i < Ops; ++i) {
    const std::string& from = i % 2 ? B : A;
    const std::string& to = i % 2 ? A : B;
    Change(log, Archive, "ren " + Hex(from) + " " + Hex(to), [&](TZipArchiver& z) { z.RenameFile(from, to); });
  }
  return 0;
}

bool IsBaseName(const std::string& Name) { return Name.rfind("base/", 0) == 0; }

// What one read of the archive found, as a log line: "ok", "busy ...", "short
// ..." (base items missing), "bad ..." (an item not whole) or "fail ...".
std::string CheckNames(const std::vector<std::string>& Names, int BaseItems) {
  const std::set<std::string> distinct(Names.begin(), Names.end());
  int base = 0;
  for (const std::string& n : distinct) base += IsBaseName(n) ? 1 : 0;
  if (base != BaseItems) return "short base items " + std::to_string(base) + " of " + std::to_string(BaseItems);
  return "ok";
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadOnce(const std::string& Archive, int Round, const fs::path& Scratch, int BaseItems) {
  TZipArchiver zip(nullptr);
  zip.SetFileName(Archive);
  zip.OpenArchive(fmOpenRead | fmShareDenyNone);
  if (zip.DirectoryRebuilt() || !zip.StructureDamage().empty()) return "bad damage seen: " + zip.StructureDamage();
  const std::vector<std::string> names = ItemNames(zip, true);
  switch (Round % 3) {
    case 0:
      return CheckNames(names, BaseItems);
    case 1: {
      zip.TestFiles("*.*", AnyItem, "");
      return CheckNames(names, BaseItems);
    }
    default: {
      std::error_code ec;
      fs::remove_all(Scratch, ec);
      fs::create_directories(Scratch);
      zip.SetBaseDir(Scratch.string() + "/");
      zip.ExtractFiles("*.*", AnyItem, "");
      std::vector<std::string> found;
      for (const auto& e : fs::recursive_directory_iterator(Scratch)) {
        if (!e.is_regular_file()) continue;
        const std::string name = fs::relative(e.path(), Scratch).string();
        if (TokenOf(ReadFile(e.path())).empty()) return "bad extracted " + name;
        found.push_back(name);
      }
      // A commit since the listing makes the extraction read the archive again: what
      // it extracted is measured against the items it found then.
      const std::vector<std::string> extracted = ItemNames(zip, true);
      if (found.size() < extracted.size())
        return "short extracted " + std::to_string(found.size()) + " of " + std::to_string(extracted.size());
      const std::string base = CheckNames(found, BaseItems);
      if (base != "ok" || extracted == names) return base;
      return "again: listed " + std::to_string(names.size()) + " items, extracted all " +
             std::to_string(extracted.size()) + " of the archive read again";
    }
  }
}

int Reader(const std::string& Archive, double Seconds, const std::string& Scratch, const std::string& LogPath,
           int BaseItems) {
  TLog log(LogPath);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  static const char* const kinds[] = {"list", "test", "extract"};
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    std::string outcome;
    try {
      outcome = ReadOnce(Archive, round, Scratch, BaseItems);
    } catch (const std::exception& e) {
      outcome = Failure(e);
    }
    log.Line(std::string(kinds[round % 3]) + " " + outcome);
  }
  return 0;
}

int Repairer(const std::string& Archive, double Seconds, const std::string& LogPath) {
  TLog log(LogPath);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (std::chrono::steady_clock::now() < end) {
    try {
      TZipArchiver zip(nullptr);
      zip.SetFileName(Archive);
      const TZARepairResult r = zip.RepairArchive("");
      log.Line("ok " + std::to_string(r.Copied) + " " + std::to_string(r.Recovered) + " " + std::to_string(r.Lost));
    } catch (const std::exception& e) {
      log.Line(Failure(e));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  const auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
  const std::string command = arg(0);
  if (command == "dump" && a.size() == 2) return Dump(a[1]);
  if (command == "update" && a.size() >= 3) return Update(a[1], a[2], arg(3));
  if (command == "repair" && a.size() == 3) return Repair(a[1], a[2]);
  if (command == "make" && a.size() == 3) return Make(a[1], std::atoi(a[2].c_str()));
  if (command == "writer" && a.size() == 5) return Writer(a[1], a[2], std::atoi(a[3].c_str()), a[4]);
  if (command == "flipper" && a.size() == 6) return Flipper(a[1], a[2], a[3], std::atoi(a[4].c_str()), a[5]);
  if (command == "reader" && a.size() == 6)
    return Reader(a[1], std::atof(a[2].c_str()), a[3], a[4], std::atoi(a[5].c_str()));
  if (command == "repairer" && a.size() == 4) return Repairer(a[1], std::atof(a[2].c_str()), a[3]);
  std::fprintf(stderr, "usage: see the head of tests/soak/soak_driver.cpp\n");
  return 2;
}
