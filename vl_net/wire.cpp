/*
 * Turns netplay messages into packet bytes and back. Message::encode writes the version byte, then
 * visits the variant with Encoder, which writes the tag and fields through a Writer.
 * Message::decode checks size and version, picks a field reader by tag in decode_body, and refuses
 * a packet with bytes left over. Encoder and the decode functions each spell out the field order
 * by hand, so a change to a message must be made on both sides. Malformed input comes back as a
 * DecodeError, with the offending number where the kind has one.
 */
#include "vl_net/wire.hpp"

#include <algorithm>
#include <limits>

#include "vl_base/bytes.hpp"

namespace vl_net::wire {

namespace {

// Left unscoped so that tags convert implicitly for Writer::u8 and for the switch on the raw byte.
enum Tag : uint8_t {
  kTagHello = 0x01,
  kTagStart = 0x02,
  kTagInputs = 0x10,
  kTagHash = 0x20,
  kTagPing = 0x30,
  kTagPong = 0x31,
  kTagTimeSync = 0x32,
  kTagBye = 0x40,
};

class Writer {
public:
  Writer() { out_.reserve(16); }
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { vl_base::bytes::put_le16(out_, v); }
  void u32(uint32_t v) { vl_base::bytes::put_le32(out_, v); }
  void u64(uint64_t v) { vl_base::bytes::put_le64(out_, v); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::vector<uint8_t> take() { return std::move(out_); }

private:
  std::vector<uint8_t> out_;
};

// Reads fields in order; every read checks the remaining length first.
class Reader {
public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool u8(uint8_t& v) {
    uint64_t x;
    if (!le(x, 1)) return false;
    v = static_cast<uint8_t>(x);
    return true;
  }
  bool u16(uint16_t& v) {
    uint64_t x;
    if (!le(x, 2)) return false;
    v = static_cast<uint16_t>(x);
    return true;
  }
  bool u32(uint32_t& v) {
    uint64_t x;
    if (!le(x, 4)) return false;
    v = static_cast<uint32_t>(x);
    return true;
  }
  bool u64(uint64_t& v) { return le(v, 8); }
  bool bytes(std::vector<uint8_t>& v, size_t n) {
    if (b_.size() - pos_ < n) return false;
    v.assign(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return true;
  }
  bool at_end() const { return pos_ == b_.size(); }

private:
  bool le(uint64_t& v, size_t n) {
    // pos_ moves only after this check passes, so it stays at or below the size and the
    // subtraction cannot wrap. On failure neither v nor pos_ changes.
    if (b_.size() - pos_ < n) return false;
    v = 0;
    // Widening to 64 bits before the shift keeps shifts of up to 56 defined; the bytes 34 12 give
    // 0x1234.
    for (size_t i = 0; i < n; ++i) v |= uint64_t{b_[pos_ + i]} << (8 * i);
    pos_ += n;
    return true;
  }
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

using Kind = DecodeError::Kind;
using Result = std::expected<Message, DecodeError>;

std::unexpected<DecodeError> fail(Kind k, uint64_t value = 0) { return std::unexpected(DecodeError{k, value}); }
std::unexpected<DecodeError> truncated() { return fail(Kind::Truncated); }

Result decode_hello(Reader& r) {
  Hello m;
  uint8_t role;
  // The || chain reads the fields left to right in wire order and stops at the first one that is
  // short.
  if (!r.u16(m.proto) || !r.u8(role)) return truncated();
  // Checked before the cast, so m.role can only become Host or Guest.
  if (role > 1) return fail(Kind::BadRole, role);
  m.role = static_cast<Role>(role);
  if (!r.u32(m.rom_crc) || !r.u64(m.feature_id) || !r.u32(m.coop_flags) || !r.u8(m.input_delay) ||
      !r.u16(m.hash_interval))
    return truncated();
  return m;
}

Result decode_start(Reader& r) {
  Start m;
  uint16_t len;
  if (!r.u32(m.start_frame) || !r.u8(m.input_delay) || !r.u32(m.coop_flags) || !r.u16(m.hash_interval) ||
      !r.u16(len))
    return truncated();
  // Checked before the bytes are read, so a length of 100 gives BadBatteryRamLength even when the
  // packet is also short. With full battery RAM the packet is 2 + 13 + 8192 = 8207 bytes, exactly
  // kMaxPacket.
  if (len != 0 && len != kBatteryRamSize) return fail(Kind::BadBatteryRamLength, len);
  if (!r.bytes(m.battery_ram, len)) return truncated();
  return m;
}

Result decode_inputs(Reader& r) {
  Inputs m;
  uint8_t count;
  if (!r.u32(m.ack_frame) || !r.u32(m.first_frame) || !r.u8(count)) return truncated();
  // The sum is taken in 64 bits so that it cannot wrap. The frame after the last pad must still
  // fit 32 bits: first_frame 0xFFFFFFFE passes with one pad and fails with two.
  if (count > kMaxPads || uint64_t{m.first_frame} + count > std::numeric_limits<uint32_t>::max())
    return fail(Kind::BadInputCount, count);
  if (!r.bytes(m.pads, count)) return truncated();
  return m;
}

Result decode_body(uint8_t tag, Reader& r) {
  switch (tag) {
    case kTagHello: return decode_hello(r);
    case kTagStart: return decode_start(r);
    case kTagInputs: return decode_inputs(r);
    case kTagHash: {
      Hash m;
      if (!r.u32(m.frame) || !r.u64(m.hash)) return truncated();
      return m;
    }
    case kTagPing: {
      Ping m;
      if (!r.u32(m.clock_ms)) return truncated();
      return m;
    }
    case kTagPong: {
      Pong m;
      if (!r.u32(m.clock_ms)) return truncated();
      return m;
    }
    case kTagTimeSync: {
      TimeSync m;
      uint8_t adv;
      if (!r.u32(m.frame) || !r.u8(adv)) return truncated();
      // The wire carries two's complement, so 0xFF becomes -1; the cast in Encoder is the inverse.
      m.advantage = static_cast<int8_t>(adv);
      return m;
    }
    case kTagBye: {
      Bye m;
      if (!r.u8(m.code)) return truncated();
      if (m.code > bye::kLast) return fail(Kind::BadByeReason, m.code);
      return m;
    }
    default: return fail(Kind::UnknownTag, tag);
  }
}

struct Encoder {
  Writer& w;
  void operator()(const Hello& m) {
    w.u8(kTagHello);
    w.u16(m.proto);
    w.u8(static_cast<uint8_t>(m.role));
    w.u32(m.rom_crc);
    w.u64(m.feature_id);
    w.u32(m.coop_flags);
    w.u8(m.input_delay);
    w.u16(m.hash_interval);
  }
  void operator()(const Start& m) {
    // Clamping keeps the 16-bit length field equal to the number of bytes written after it.
    size_t n = std::min<size_t>(m.battery_ram.size(), std::numeric_limits<uint16_t>::max());
    w.u8(kTagStart);
    w.u32(m.start_frame);
    w.u8(m.input_delay);
    w.u32(m.coop_flags);
    w.u16(m.hash_interval);
    w.u16(static_cast<uint16_t>(n));
    w.bytes(std::span(m.battery_ram).first(n));
  }
  void operator()(const Inputs& m) {
    // Pads past the 32nd are dropped from the end, so first_frame still names the frame of
    // pads[0].
    size_t n = std::min(m.pads.size(), kMaxPads);
    w.u8(kTagInputs);
    w.u32(m.ack_frame);
    w.u32(m.first_frame);
    w.u8(static_cast<uint8_t>(n));
    w.bytes(std::span(m.pads).first(n));
  }
  void operator()(const Hash& m) {
    w.u8(kTagHash);
    w.u32(m.frame);
    w.u64(m.hash);
  }
  void operator()(const Ping& m) {
    w.u8(kTagPing);
    w.u32(m.clock_ms);
  }
  void operator()(const Pong& m) {
    w.u8(kTagPong);
    w.u32(m.clock_ms);
  }
  void operator()(const TimeSync& m) {
    w.u8(kTagTimeSync);
    w.u32(m.frame);
    w.u8(static_cast<uint8_t>(m.advantage));
  }
  void operator()(const Bye& m) {
    w.u8(kTagBye);
    w.u8(m.code);
  }
};

}  // namespace

std::string_view role_name(Role r) { return r == Role::Host ? "Host" : "Guest"; }

std::string DecodeError::message() const {
  switch (kind) {
    case Kind::Empty: return "empty packet";
    case Kind::TooLong: return fmt::format("packet too long ({} bytes)", value);
    case Kind::BadVersion: return fmt::format("wire version {}, expected {}", value, kVersion);
    case Kind::UnknownTag: return fmt::format("unknown tag {:#04x}", value);
    case Kind::Truncated: return "truncated packet";
    case Kind::TrailingBytes: return "trailing bytes";
    case Kind::BadRole: return fmt::format("bad role {}", value);
    case Kind::BadByeReason: return fmt::format("bad bye reason {}", value);
    case Kind::BadInputCount: return fmt::format("bad input count {}", value);
    case Kind::BadBatteryRamLength: return fmt::format("bad WRAM length {}", value);
  }
  // Reached only if kind holds a value outside the enumerators.
  return "malformed packet";
}

std::vector<uint8_t> Message::encode() const {
  Writer w;
  w.u8(kVersion);
  std::visit(Encoder{w}, body());
  return w.take();
}

std::expected<Message, DecodeError> Message::decode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return fail(Kind::Empty);
  if (bytes.size() > kMaxPacket) return fail(Kind::TooLong, bytes.size());
  // Tested before the two-byte minimum, so a lone byte of another version reports BadVersion, not
  // Truncated.
  if (bytes[0] != kVersion) return fail(Kind::BadVersion, bytes[0]);
  if (bytes.size() < 2) return truncated();
  Reader r(bytes.subspan(2));
  auto m = decode_body(bytes[1], r);
  // Applies only when the body decoded, so an earlier error keeps its own kind.
  if (m && !r.at_end()) return fail(Kind::TrailingBytes);
  return m;
}

}  // namespace vl_net::wire
