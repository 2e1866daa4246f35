// What a folder holds, for the tests that look at what a killed process left.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The names in Folder, sorted.
inline std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
