#include "vl_verify/movie_fm2.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/text.hpp"
#include "vl_verify/text_util.hpp"
#include "vl_verify/utf8.hpp"

namespace vl_verify::movie_fm2 {

using vl_base::text::debug_quote;
namespace tu = vl_verify::text_util;

std::string Fm2Error::display() const {
  return line == 0 ? fmt::format("fm2: {}", text) : fmt::format("fm2 line {}: {}", line, text);
}

namespace {

// Columns R, L, D, U, T, S, B, A set bits 0x80 down to 0x01.
constexpr std::string_view kColumns = "RLDUTSBA";

std::unexpected<Fm2Error> fail(uint32_t line, std::string text) {
  return std::unexpected(Fm2Error{line, std::move(text)});
}

}  // namespace

std::expected<Fm2Movie, Fm2Error> parse_fm2_bytes(std::span<const uint8_t> file) {
  if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) file = file.subspan(3);
  if (auto fault = utf8::check(file)) return fail(0, "not valid UTF-8: " + fault->describe());
  return parse_fm2(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

std::expected<Fm2Movie, Fm2Error> parse_fm2(std::string_view text) {
  if (!vl_base::text::utf8_valid(text)) {
    auto fault = utf8::check(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return fail(0, "not valid UTF-8: " + fault->describe());
  }
  Fm2Movie movie;
  uint32_t number = 0;
  for (auto raw : tu::split(text, '\n')) {
    ++number;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const auto line = tu::trim_end(raw);
    if (line.empty()) continue;
    if (!line.starts_with('|')) {
      auto [key, value] = tu::key_value(tu::trim_start(line));
      movie.header.emplace_back(std::string(key), std::string(value));
      continue;
    }
    const auto pieces = tu::split(line, '|');
    if (pieces.size() < 4) return fail(number, fmt::format("malformed input line {}", debug_quote(line)));
    auto command = tu::parse_unsigned(vl_base::text::trim(pieces[1]), 255);
    if (!command)
      return fail(number, fmt::format("bad command byte {} (want decimal 0-255)", debug_quote(pieces[1])));
    Fm2Frame frame;
    frame.line = number;
    frame.command = uint8_t(*command);
    for (size_t k = 2; k < pieces.size(); ++k) {
      if (pieces[k].empty()) continue;
      const auto cells = tu::chars(pieces[k]);
      if (cells.size() != 8)
        return fail(number,
                    fmt::format("pad field {} has {} cells, want 8", debug_quote(pieces[k]), cells.size()));
      uint8_t pad = 0;
      for (size_t i = 0; i < 8; ++i) {
        const char32_t c = cells[i];
        if (c == '.' || c == ' ') continue;
        const char upper = kColumns[i];
        if (c != char32_t(upper) && c != char32_t(tu::ascii_lower(upper)))
          return fail(number, fmt::format("bad glyph {} in column {} (want {}, '.' or space)", tu::char_debug(c),
                                          i, tu::char_debug(char32_t(upper))));
        pad |= uint8_t(0x80u >> i);
      }
      frame.pads.push_back(pad);
    }
    if (frame.pads.empty()) return fail(number, "input line has no pad fields");
    movie.max_pads = std::max(movie.max_pads, frame.pads.size());
    movie.frames.push_back(std::move(frame));
  }
  return movie;
}

MovieTrack Fm2Movie::pad1_track() const {
  MovieTrack track;
  track.reserve(frames.size());
  for (const auto& f : frames) track.push_back(f.pads.empty() ? 0 : f.pads.front());
  return track;
}

}  // namespace vl_verify::movie_fm2
