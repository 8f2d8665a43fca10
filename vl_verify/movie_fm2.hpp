#pragma once
// FCEUX movies (.fm2): header lines and one "|command|pads...|" line per frame.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_verify/frame_list.hpp"
#include "vl_verify/header_pairs.hpp"
#include "vl_verify/movie_track.hpp"

namespace vl_verify::movie_fm2 {

struct Fm2Error {
  uint32_t line = 0;  // 0 when the error belongs to no line
  std::string text;
  const std::string& message() const { return text; }
  // "fm2 line {}: {}", or "fm2: {}" without a line
  std::string display() const;
};

struct Fm2Frame {
  std::vector<uint8_t> pads;
  uint32_t line = 0;  // from 1
  uint8_t command = 0;

  bool operator==(const Fm2Frame&) const = default;
  // The command is the stored tag.
  static Fm2Frame from(const frame_list::Stored& s);
};

struct Fm2Movie {
  header_pairs::HeaderPairs header;
  frame_list::FrameList<Fm2Frame> frames;
  size_t max_pads = 0;  // most pad fields on one frame line

  MovieTrack pad1_track() const;
};

std::expected<Fm2Movie, Fm2Error> parse_fm2_bytes(std::span<const uint8_t> file);
std::expected<Fm2Movie, Fm2Error> parse_fm2(std::string_view text);

}  // namespace vl_verify::movie_fm2
