#pragma once
// A movie's frames kept in one buffer, read back in order or by number.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vl_verify::frame_list {

// One frame as the list keeps it; `pads` points into the list.
struct Stored {
  std::optional<uint64_t> number;
  std::span<const uint8_t> pads;
  uint32_t line = 0;  // from 1
  uint8_t tag = 0;    // the reader's own byte
};

// Each frame is, as variable-length integers: the gap from the previous frame's line, doubled,
// plus one when a frame number follows; the pad count; then the pads, the tag byte and the
// number. A frame of one pad and no number costs four bytes, about a third of its shortest line.
// Where every 64th frame starts is kept, so a frame is found without reading those before it.
class Store {
 public:
  // Reads the frames in order.
  class Cursor {
   public:
    bool done() const { return at_ >= bytes_.size(); }
    Stored next();

   private:
    friend class Store;
    Cursor(std::span<const uint8_t> bytes, size_t at, uint32_t line) : bytes_(bytes), at_(at), line_(line) {}
    uint64_t varint();

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    uint32_t line_ = 0;  // the previous frame's
  };

  void push(const Stored& frame);
  size_t size() const { return size_; }
  Cursor cursor() const { return Cursor(bytes_, 0, 0); }
  Stored at(size_t i) const;
  // Each frame's first pad (0 for a frame of none).
  std::vector<uint8_t> first_pads() const;

 private:
  static constexpr size_t kMarkEvery = 64;
  struct Mark {
    size_t at;
    uint32_t line;  // the previous frame's
  };
  void varint(uint64_t v);

  std::vector<uint8_t> bytes_;
  std::vector<Mark> marks_;
  size_t size_ = 0;
  uint32_t last_line_ = 0;
};

// The frames as the reader's own records, made from the stored form on reading
// (`Frame::from(const Stored&)`).
template <class Frame>
class FrameList {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Frame;
    using difference_type = std::ptrdiff_t;
    using pointer = const Frame*;
    using reference = const Frame&;

    const Frame& operator*() const { return frame_; }
    const Frame* operator->() const { return &frame_; }
    iterator& operator++() {
      ++index_;
      read();
      return *this;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class FrameList;
    iterator(const FrameList& list, size_t index) : list_(&list), cursor_(list.store_.cursor()), index_(index) {
      read();
    }
    void read() {
      if (index_ < list_->size()) frame_ = Frame::from(cursor_.next());
    }

    const FrameList* list_;
    Store::Cursor cursor_;
    size_t index_;
    Frame frame_{};
  };

  size_t size() const { return store_.size(); }
  bool empty() const { return store_.size() == 0; }
  Frame operator[](size_t i) const { return Frame::from(store_.at(i)); }
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, size()); }

  void push(const Stored& frame) { store_.push(frame); }
  const Store& store() const { return store_; }

 private:
  Store store_;
};

}  // namespace vl_verify::frame_list
