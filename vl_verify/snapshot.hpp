#pragma once
// Save-state files (.vlsnap): magic "VLSNAP01", little-endian counted fields, CRC-32 trailer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_verify::snapshot {

inline constexpr uint16_t SNAPSHOT_VERSION = 2;
inline constexpr std::string_view kMagic = "VLSNAP01";
inline constexpr size_t kWramSize = 8192;
inline constexpr size_t kBlobLimit = 65536;            // ppu, apu, mapper, oracle_blob (and ram/wram counts)
inline constexpr size_t kInputHistoryLimit = 4194304;
inline constexpr size_t kStringLimit = 4096;           // label, source_movie

struct Milestone {
  std::string_view label;
  std::string_view description;
  std::string_view when;
};
extern const std::array<Milestone, 42> MILESTONES;

// True when `label` equals a milestone label byte for byte.
bool label_is_known(std::string_view label);

struct SnapshotError {
  std::string text;
  const std::string& message() const { return text; }
  std::string display() const { return "snapshot: " + text; }  // "snapshot: {}"
};

// Reads fields of a file between `pos` and `end`; every read names its field for the messages.
class Cursor {
public:
  Cursor(std::span<const uint8_t> data, size_t start, size_t end) : data_(data), pos_(start), end_(end) {}

  std::expected<uint16_t, SnapshotError> u16(std::string_view field);
  std::expected<uint32_t, SnapshotError> u32(std::string_view field);
  std::expected<uint64_t, SnapshotError> u64(std::string_view field);
  // A 32-bit count and that many bytes; a count over `limit` fails before the bytes are looked at.
  std::expected<std::vector<uint8_t>, SnapshotError> bytes(std::string_view field, size_t limit);
  // `bytes` with the text limit, then a UTF-8 check.
  std::expected<std::string, SnapshotError> string(std::string_view field);

  size_t pos() const { return pos_; }
  size_t end() const { return end_; }

private:
  std::expected<std::span<const uint8_t>, SnapshotError> take(std::string_view field, size_t n);

  std::span<const uint8_t> data_;
  size_t pos_;
  size_t end_;
};

struct Snapshot {
  uint16_t version = SNAPSHOT_VERSION;
  bool layout = false;
  std::vector<uint8_t> ram;
  std::vector<uint8_t> wram;
  std::vector<uint8_t> ppu;
  std::vector<uint8_t> apu;
  std::vector<uint8_t> mapper;
  std::vector<uint8_t> input_history;
  std::string label;
  std::string source_movie;
  uint64_t frame_raw = 0;
  uint64_t frame_logic = 0;
  std::vector<uint8_t> oracle_blob;

  // Checks the sizes and the label; the record gets the current version, layout false and no
  // oracle blob.
  static std::expected<Snapshot, SnapshotError> create(std::vector<uint8_t> ram, std::vector<uint8_t> wram,
                                                       std::vector<uint8_t> ppu, std::vector<uint8_t> apu,
                                                       std::vector<uint8_t> mapper,
                                                       std::vector<uint8_t> input_history, std::string label,
                                                       std::string source_movie, uint64_t frame_raw,
                                                       uint64_t frame_logic);

  std::expected<std::vector<uint8_t>, SnapshotError> encode() const;
  static std::expected<Snapshot, SnapshotError> decode(std::span<const uint8_t> bytes);

  bool operator==(const Snapshot&) const = default;
};

}  // namespace vl_verify::snapshot
