// The exceptions raised when a zlib call fails.  They carry a message and no native
// error code: compression failures read "error " and zlib's result code, the failing
// start of decompression reads "error".
#pragma once

#include <stdexcept>

class EZlibError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};
