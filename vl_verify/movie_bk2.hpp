#pragma once
// BizHawk movies (.bk2): a ZIP archive holding "Input Log.txt" and optionally "Header.txt".
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_verify/frame_list.hpp"
#include "vl_verify/header_pairs.hpp"
#include "vl_verify/movie_track.hpp"

namespace vl_verify::movie_bk2 {

struct Bk2Error {
  std::string text;
  const std::string& message() const { return text; }
  std::string display() const { return "bk2: " + text; }  // "bk2: {}"
};

// ---- ZIP container ----

inline constexpr uint64_t kMaxEntrySize = 67108864;  // 64 MiB
inline constexpr size_t kEocdSize = 22;
inline constexpr size_t kEocdSearch = kEocdSize + 65535;  // record plus the largest comment

struct CentralEntry {
  std::string name;  // UTF-8, bad sequences replaced by U+FFFD
  uint16_t method = 0;
  bool encrypted = false;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
};

// Little-endian reads; "zip truncated at offset {}" when the value does not lie inside `zip`.
std::expected<uint16_t, Bk2Error> u16le(std::span<const uint8_t> zip, uint64_t offset);
std::expected<uint32_t, Bk2Error> u32le(std::span<const uint8_t> zip, uint64_t offset);

// The central directory's entries, in directory order.
std::expected<std::vector<CentralEntry>, Bk2Error> parse_central(std::span<const uint8_t> zip);

// The entry's bytes (stored or raw deflate).
std::expected<std::vector<uint8_t>, Bk2Error> extract(std::span<const uint8_t> zip, const CentralEntry& entry);

// Raw DEFLATE into exactly `uncompressed_size` bytes (at most 64 MiB).
std::expected<std::vector<uint8_t>, Bk2Error> inflate(std::span<const uint8_t> compressed, uint64_t uncompressed_size,
                                                      std::string_view entry_name);

// The first entry named exactly `name`, else the first equal to it ignoring ASCII case.
const CentralEntry* find_entry(const std::vector<CentralEntry>& entries, std::string_view name);

// ---- movie ----

struct Bk2Frame {
  std::optional<uint64_t> frame_number;
  std::vector<uint8_t> pads;
  uint32_t line = 0;  // in "Input Log.txt", from 1
  uint8_t pad1 = 0;
  uint8_t console = 0;  // bit 0 Reset, bit 1 Power

  bool operator==(const Bk2Frame&) const = default;
  // The console byte is the stored tag.
  static Bk2Frame from(const frame_list::Stored& s);
};

inline constexpr uint8_t kConsoleReset = 0x01;
inline constexpr uint8_t kConsolePower = 0x02;

struct Bk2InputLog {
  frame_list::FrameList<Bk2Frame> frames;
  std::optional<std::string> log_key;  // the last "LogKey:" line's text
};

using header_pairs::HeaderPairs;

struct Bk2Movie {
  std::vector<std::string> entry_names;
  HeaderPairs header;
  Bk2InputLog input;

  MovieTrack pad1_track() const;
  std::optional<std::string> platform() const;
  std::optional<std::string> game_name() const;
  bool rom_name_looks_like_vl_usa() const;
  std::vector<std::string> warnings() const;
};

std::expected<Bk2Movie, Bk2Error> parse_bk2_zip(std::span<const uint8_t> file);
// Both read bad UTF-8 as replacement characters (the archive reader refuses it before).
HeaderPairs parse_header_txt(std::string_view text);
std::expected<Bk2InputLog, std::string> parse_input_log(std::string_view text);

}  // namespace vl_verify::movie_bk2
