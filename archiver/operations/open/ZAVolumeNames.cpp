// Volume file names (see ZAVolumeNames.h).
#include "archiver/operations/open/ZAVolumeNames.h"

#include <cstdio>

#include "archiver/ZAFileSystem.h"
#include "platform/Paths.h"

namespace {

// Compression methods from this value on belong to the native format variant.
constexpr uint16_t NativeMethodFirst = 252;

// Writes n into a 32-byte buffer with the given format, so "%03d" and 0 give "000".
std::string Numbered(const char* format, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

// Changes the case of ASCII letters in the extension only, so "a.Z01" with upper false gives
// "a.z01".
std::string WithExtensionCase(const std::string& name, bool upper) {
  const std::string ext = platform::ExtractFileExt(name);
  std::string out = name.substr(0, name.size() - ext.size());
  for (char c : ext) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

}  // namespace

// Lower-cases the extension's ASCII letters first, so ".EXE" matches too.
bool IsExeFileName(const std::string& FileName) {
  std::string ext = platform::ExtractFileExt(FileName);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext.find(".exe") != std::string::npos;
}

bool IsNativeFormatMethod(uint16_t CompressionMethod) { return CompressionMethod >= NativeMethodFirst; }

// Split "a.zip" with n 1 gives "a.z02" and with n -1 gives "a.zip"; with AdvancedNaming, n 1 gives
// "a_002.zip".
std::string VolumeFileNameFor(const std::string& fileName, int n, const TZAVolumeNaming& naming) {
  if (naming.Mode == TZASpanningMode::smNone) return fileName;
  const std::string ext = platform::ExtractFileExt(fileName);
  const std::string stem = fileName.substr(0, fileName.size() - ext.size());
  if (naming.Mode == TZASpanningMode::smSpanning) {
    // A spanned set's last disk bears the archive's own name.
    if (n < 0) return fileName;
    const std::string diskExt = naming.SelfExtracting ? ".exe" : ext;
    return naming.AdvancedNaming ? stem + "_" + Numbered("%03d", n + 1) + diskExt : stem + diskExt;
  }
  if (n < 0) {
    if (!naming.SelfExtracting) return fileName;
    // A self-extracting split set's last volume is the stem with ".zip" or ".za", as "setup.zip".
    return stem + (naming.NativeFormat ? ".za" : ".zip");
  }
  // The first volume of a self-extracting split set holds the stub.
  if (n == 0 && naming.SelfExtracting) return stem + ".exe";
  if (naming.AdvancedNaming) return stem + "_" + Numbered("%03d", n + 1) + ext;
  return stem + (naming.NativeFormat ? ".f" : ".z") + Numbered("%02d", n + 1);
}

std::string ExistingVolumeFile(TZAFileSystem& Files, const std::string& Name) {
  if (Files.FileExists(Name)) return Name;
  // Tries the upper-case extension first, then the lower-case one.
  for (const bool upper : {true, false}) {
    const std::string other = WithExtensionCase(Name, upper);
    if (Files.FileExists(other)) return other;
  }
  return Name;
}
