/*
 * Packs pairs into one byte string with marker bytes and decodes them again one at a time during
 * iteration. The views an iterator yields point into the container's buffer, so a later push_back
 * may leave them dangling.
 */
#include "vl_verify/header_pairs.hpp"

namespace vl_verify::header_pairs {

namespace {

constexpr char kValue = '\xFF';
constexpr char kEnd = '\xFE';

}  // namespace

HeaderPairs::HeaderPairs(std::initializer_list<Pair> pairs) {
  for (const Pair& p : pairs) push_back(p);
}

void HeaderPairs::push_back(const Pair& pair) {
  bytes_.append(pair.first);
  if (!pair.second.empty()) {
    bytes_.push_back(kValue);
    bytes_.append(pair.second);
  }
  bytes_.push_back(kEnd);
  ++size_;
}

void HeaderPairs::iterator::read() {
  if (at_ >= bytes_.size()) return;
  // Keys are short; a value may run long.
  size_t key_end = at_;
  while (bytes_[key_end] != kValue && bytes_[key_end] != kEnd) ++key_end;
  const std::string_view key = bytes_.substr(at_, key_end - at_);
  if (bytes_[key_end] == kEnd) {
    pair_ = {key, {}};
    next_ = key_end + 1;
    return;
  }
  // For the bytes k FF v FE, key_end is 1 and end is 3: the value is one byte and next_ is 4.
  const size_t end = bytes_.find(kEnd, key_end);
  pair_ = {key, bytes_.substr(key_end + 1, end - key_end - 1)};
  next_ = end + 1;
}

HeaderPairs::iterator& HeaderPairs::iterator::operator++() {
  at_ = next_;
  read();
  return *this;
}

}  // namespace vl_verify::header_pairs
