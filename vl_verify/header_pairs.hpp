#pragma once
// The (key, value) pairs of a movie's header lines, in file order, kept in one buffer.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace vl_verify::header_pairs {

using Pair = std::pair<std::string_view, std::string_view>;

// Each pair is its key, then the byte 0xFF and the value when the value is not empty, then the
// byte 0xFE; no UTF-8 text holds either byte. A header line costs at most its own length and one
// byte, the smallest ("a" and its line feed) two: an offset per pair would cost more than the line.
class HeaderPairs {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;
    using pointer = const Pair*;
    using reference = const Pair&;

    iterator() = default;
    const Pair& operator*() const { return pair_; }
    const Pair* operator->() const { return &pair_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class HeaderPairs;
    iterator(std::string_view bytes, size_t at) : bytes_(bytes), at_(at) { read(); }
    void read();

    std::string_view bytes_;
    size_t at_ = 0;    // where the current pair starts
    size_t next_ = 0;  // where the one after it starts
    Pair pair_;
  };
  using const_iterator = iterator;
  using value_type = Pair;

  HeaderPairs() = default;
  HeaderPairs(std::initializer_list<Pair> pairs);

  // Key and value are UTF-8 text.
  void push_back(const Pair& pair);
  // Room for pairs of `bytes` bytes of text (keys, values and one byte per pair more).
  void reserve(size_t bytes) { bytes_.reserve(bytes); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() const { return iterator(bytes_, 0); }
  iterator end() const { return iterator(bytes_, bytes_.size()); }
  Pair front() const { return *begin(); }

  bool operator==(const HeaderPairs&) const = default;

 private:
  std::string bytes_;
  size_t size_ = 0;
};

}  // namespace vl_verify::header_pairs
