// The random source of both ciphers: OpenSSL's CSPRNG, never a seeded LCG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Raised when libcrypto itself fails (no entropy, allocation failure).  The archiver
// cannot encrypt safely then, so the operation ends instead of going on with weak keys.
class ECryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills count bytes with cryptographically strong random values 0..255.
// Throws ECryptoError when the generator cannot deliver.
void FillRandomBytes(uint8_t* buffer, size_t count);

// Like FillRandomBytes but every byte lies in 0..maxValue, uniformly: values above
// maxValue are drawn again rather than folded, so no value is favoured.
void FillRandomBytesUpTo(uint8_t* buffer, size_t count, uint8_t maxValue);

// Throws ECryptoError naming what failed and OpenSSL's first queued reason.
[[noreturn]] void RaiseCryptoError(const char* what);
