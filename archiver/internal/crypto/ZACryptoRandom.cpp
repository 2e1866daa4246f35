// The random source of both ciphers: salts and traditional header bytes must not be
// predictable, so they come from OpenSSL's RAND_bytes.
#include "archiver/internal/crypto/ZACryptoRandom.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <string>

void RaiseCryptoError(const char* what) {
  std::string message = std::string("Cryptographic failure: ") + what;
  // Only the first queued code is reported; clearing the queue afterwards keeps stale reasons out
  // of a later failure's message.
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    std::array<char, 256> reason{};
    ERR_error_string_n(code, reason.data(), reason.size());
    message += " (";
    message += reason.data();
    message += ")";
  }
  ERR_clear_error();
  throw ECryptoError(message);
}

void FillRandomBytes(uint8_t* buffer, size_t count) {
  while (count > 0) {
    // RAND_bytes takes an int count, so larger requests are split; a count of INT_MAX + 5 takes
    // two calls.
    const int piece = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    if (RAND_bytes(buffer, piece) != 1) RaiseCryptoError("RAND_bytes");
    buffer += piece;
    count -= static_cast<size_t>(piece);
  }
}

void FillRandomBytesUpTo(uint8_t* buffer, size_t count, uint8_t maxValue) {
  FillRandomBytes(buffer, count);
  // Bytes above maxValue are redrawn one at a time; maxValue 255 never redraws.
  for (size_t i = 0; i < count; ++i) {
    while (buffer[i] > maxValue) FillRandomBytes(buffer + i, 1);
  }
}
