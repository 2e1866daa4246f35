// The chained string hash behind the directory's name index.
#include "archiver/internal/directory/ZAStringHash.h"

#include <algorithm>

namespace {

// Decodes one UTF-8 sequence at s[i] and advances i.  A byte that does not start a
// well-formed sequence stands for itself, so any byte string hashes.
uint32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || i + length > s.size()) {
    ++i;
    return lead;
  }
  uint32_t cp = lead & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(s[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  i += length;
  return cp;
}

uint32_t MixIn(uint32_t h, uint32_t unit) { return ((h << 2) | (h >> 30)) ^ unit; }

}  // namespace

TZAStringHash::TZAStringHash(uint32_t aSize) : FBuckets(std::max<uint32_t>(aSize, 1)) {}

uint32_t TZAStringHash::HashOf(std::string_view key) const {
  // The hash runs over UTF-16 code units, as it did where names were UTF-16, so a
  // name falls into the same bucket whichever form it was handed over in.
  uint32_t h = 0;
  for (std::size_t i = 0; i < key.size();) {
    const uint32_t cp = NextCodePoint(key, i);
    if (cp >= 0x10000) {
      h = MixIn(h, 0xD800 + ((cp - 0x10000) >> 10));
      h = MixIn(h, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      h = MixIn(h, cp);
    }
  }
  return h;
}

void TZAStringHash::Add(const std::string& key, int value) { ChainOf(key).push_front(THashItem{key, value}); }

int TZAStringHash::ValueOf(std::string_view key) const {
  for (const THashItem& item : ChainOf(key)) {
    if (item.Key == key) return item.Value;
  }
  return -1;
}

bool TZAStringHash::Modify(std::string_view key, int value) {
  for (THashItem& item : ChainOf(key)) {
    if (item.Key == key) {
      item.Value = value;
      return true;
    }
  }
  return false;
}

void TZAStringHash::Remove(std::string_view key) {
  TChain& chain = ChainOf(key);
  for (auto before = chain.before_begin(), it = chain.begin(); it != chain.end(); before = it++) {
    if (it->Key == key) {
      chain.erase_after(before);
      return;
    }
  }
}

void TZAStringHash::Remove(std::string_view key, int value) {
  TChain& chain = ChainOf(key);
  for (auto before = chain.before_begin(), it = chain.begin(); it != chain.end(); before = it++) {
    if (it->Key == key && it->Value == value) {
      chain.erase_after(before);
      return;
    }
  }
}

void TZAStringHash::Clear() {
  for (TChain& chain : FBuckets) chain.clear();
}
