/*
 * Packs frames into one byte buffer and decodes them in the same field order. Lines are stored as
 * gaps, so decoding needs the previous frame's line, which the cursor carries and each mark saves.
 */
#include "vl_verify/frame_list.hpp"

namespace vl_verify::frame_list {

// Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes 0xAC 0x02.
void Store::varint(uint64_t v) {
  while (v >= 0x80) {
    bytes_.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  bytes_.push_back(uint8_t(v));
}

void Store::push(const Stored& frame) {
  // Taken before the frame's bytes and line are added, so a cursor can start here.
  if (size_ % kMarkEvery == 0) marks_.push_back({bytes_.size(), last_line_});
  varint((uint64_t(frame.line - last_line_) << 1) | (frame.number ? 1 : 0));
  varint(frame.pads.size());
  bytes_.insert(bytes_.end(), frame.pads.begin(), frame.pads.end());
  bytes_.push_back(frame.tag);
  if (frame.number) varint(*frame.number);
  last_line_ = frame.line;
  ++size_;
}

Stored Store::at(size_t i) const {
  // `i` must be below size(); 130 starts at mark 2 and skips two frames.
  const Mark& mark = marks_[i / kMarkEvery];
  Cursor c(bytes_, mark.at, mark.line);
  for (size_t skip = i % kMarkEvery; skip > 0; --skip) c.next();
  return c.next();
}

std::vector<uint8_t> Store::first_pads() const {
  std::vector<uint8_t> out;
  out.reserve(size_);
  for (Cursor c = cursor(); !c.done();) {
    const Stored f = c.next();
    out.push_back(f.pads.empty() ? 0 : f.pads.front());
  }
  return out;
}

uint64_t Store::Cursor::varint() {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = bytes_[at_++];
    v |= uint64_t(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

Stored Store::Cursor::next() {
  Stored f;
  const uint64_t head = varint();
  line_ += uint32_t(head >> 1);
  f.line = line_;
  const size_t count = size_t(varint());
  // A view, not a copy: a later push may reallocate the buffer and invalidate it.
  f.pads = bytes_.subspan(at_, count);
  at_ += count;
  f.tag = bytes_[at_++];
  if (head & 1) f.number = varint();
  return f;
}

}  // namespace vl_verify::frame_list
