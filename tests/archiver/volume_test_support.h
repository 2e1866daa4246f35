// Shared pieces of the multi-volume tests: source trees, writing a split set, and
// comparing an extracted tree with its source.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace voltest {

namespace fs = std::filesystem;

// A few MB of mixed files: text that deflates well, noise that does not, empty
// files and folders, one file larger than several volumes.
inline void MakeMixedTree(const std::string& root) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of a readable file\n";
  peer::PutFile(root, "docs/readme.txt", text);
  peer::PutFile(root, "docs/notes/empty.txt", "");
  peer::PutFile(root, "data/noise-big.bin", peer::Noise(1500000, 7));
  for (int i = 0; i < 12; ++i)
    peer::PutFile(root, "data/small/n" + std::to_string(i) + ".bin", peer::Noise(20000 + 7919 * i, 100 + i));
  peer::PutFile(root, "top.txt", text.substr(0, 5000));
  fs::create_directories(root + "/empty-folder");
}

// Many files, none larger than 150 KB: in 400 KB volumes no item crosses more than
// one volume boundary (Info-ZIP's zip -s 0 cuts items that cross two or more, its
// own sets' items as well).
inline void MakeSmallFilesTree(const std::string& root) {
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (i % 3 == 0) {
      std::string text;
      for (int k = 0; text.size() < static_cast<size_t>(10000 + 4000 * i); ++k) text += name + " line " + std::to_string(k) + "\n";
      peer::PutFile(root, "text/" + name + ".txt", text);
    } else {
      peer::PutFile(root, "bin/" + name + ".bin", peer::Noise(static_cast<size_t>(5000 + 4900 * i), static_cast<uint32_t>(i)));
    }
  }
}

// One incompressible file: its data cross many small volumes.
inline void MakeOneBigFile(const std::string& root) {
  peer::PutFile(root, "big.bin", peer::Noise(600000, 42));
}

// Relative path -> bytes ("/" at the end for folders) of a tree.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = peer::ReadFile(e.path().string());
  }
  return out;
}

struct TSplitOptions {
  int64_t VolumeSize = 400 * 1024;
  int64_t FirstVolumeSize = 0;
  std::string Password;
  TZACryptoAlgorithm Crypto = TZACryptoAlgorithm::caPkzipClassic;
  bool AdvancedNaming = false;
};

inline TSplitOptions Split(int64_t VolumeSize, int64_t FirstVolumeSize = 0, const std::string& Password = "",
                           TZACryptoAlgorithm Crypto = TZACryptoAlgorithm::caPkzipClassic) {
  TSplitOptions o;
  o.VolumeSize = VolumeSize;
  o.FirstVolumeSize = FirstVolumeSize;
  o.Password = Password;
  o.Crypto = Crypto;
  return o;
}

// Packs the tree under Root into the split set Archive (the last volume's name).
inline void WriteSplitSet(const std::string& Archive, const std::string& Root, const TSplitOptions& O = {}) {
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.SetSpanningMode(TZASpanningMode::smSplitting);
  z.SpanningOptions().SetVolumeSize(vsCustom);
  z.SpanningOptions().SetCustomVolumeSize(O.VolumeSize);
  z.SpanningOptions().SetFirstVolumeSize(O.FirstVolumeSize);
  z.SpanningOptions().SetAdvancedNaming(O.AdvancedNaming);
  z.SetEncryptionMethod(O.Crypto);
  z.SetPassword(O.Password);
  z.OpenArchive(0xFF00);
  z.SetBaseDir(Root);
  z.Options().SetStorePath(spRelativePath);
  z.AddFiles("*.*", AnyItemSearchAttr, "");
  z.CloseArchive();
}

// The files of a folder, sorted by name.
inline std::vector<std::string> FilesIn(const std::string& Dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(Dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace voltest
