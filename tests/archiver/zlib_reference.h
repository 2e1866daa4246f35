// zlib as the reference of what raw deflate data make before they end or break.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

// What zlib, fed everything at once, makes of raw deflate data before they end,
// break or are cut short: the bytes a damaged item keeps, whichever library inflates.
inline std::string ZlibInflatedBeforeTheEnd(const std::string& raw) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  std::string out;
  std::string buffer(1 << 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = static_cast<uInt>(raw.size());
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(buffer.data());
    s.avail_out = static_cast<uInt>(buffer.size());
    const int r = inflate(&s, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - s.avail_out);
    if (r != Z_OK) break;
  }
  inflateEnd(&s);
  return out;
}
