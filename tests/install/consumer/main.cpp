// Writes an AES-encrypted, deflated archive on the worker threads and reads it
// back: zlib, libcrypto and the threads library all come through the one target.
#include <cstdio>
#include <exception>
#include <string>

#include "ZipArchiver.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = std::string(argv[1]) + "/consumer.zip";
  const std::string text(300000, 'z');
  try {
    TZipArchiver writer(nullptr);
    writer.SetFileName(path);
    writer.OpenArchive(fmCreate);
    writer.SetEncryptionMethod(TZACryptoAlgorithm::caAES_256);
    writer.SetPassword("secret");
    writer.AddFromString("text.txt", text);
    writer.CloseArchive();

    TZipArchiver reader(nullptr);
    reader.SetFileName(path);
    reader.OpenArchive();
    reader.SetPassword("secret");
    std::string back;
    reader.ExtractToString("text.txt", back);
    if (back != text) {
      std::fprintf(stderr, "zip_consumer: the item came back different\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zip_consumer: %s\n", e.what());
    return 1;
  }
  return 0;
}
