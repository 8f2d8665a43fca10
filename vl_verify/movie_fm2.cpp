/*
 * Parses fm2 movie text line by line: a line that starts with a bar is a frame, any other
 * non-blank line a header pair. Both entry points check for valid UTF-8 first, then share
 * parse_valid. The first bad line ends the parse and its number goes into the error; number 0
 * marks an error of the file as a whole.
 */
#include "vl_verify/movie_fm2.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/text.hpp"
#include "vl_verify/text_util.hpp"
#include "vl_verify/utf8.hpp"

namespace vl_verify::movie_fm2 {

using vl_base::text::debug_quote_bounded;
namespace tu = vl_verify::text_util;

std::string Fm2Error::display() const {
  return line == 0 ? fmt::format("fm2: {}", text) : fmt::format("fm2 line {}: {}", line, text);
}

Fm2Frame Fm2Frame::from(const frame_list::Stored& s) {
  return Fm2Frame{{s.pads.begin(), s.pads.end()}, s.line, s.tag};
}

namespace {

// Columns R, L, D, U, T, S, B, A set bits 0x80 down to 0x01.
constexpr std::string_view kColumns = "RLDUTSBA";

std::unexpected<Fm2Error> fail(uint32_t line, std::string text) {
  return std::unexpected(Fm2Error{line, std::move(text)});
}

// Call it only for bytes that fail the check: the fault is dereferenced without a test.
std::unexpected<Fm2Error> not_utf8(std::span<const uint8_t> bytes) {
  return fail(0, "not valid UTF-8: " + utf8::check(bytes)->describe());
}

// One pad field of exactly 8 cells.
std::expected<uint8_t, std::string> pad_of(std::string_view field) {
  // Counts characters, not bytes, so the loop below can read eight of them without passing the end
  // of the field.
  if (const size_t cells = tu::char_count(field); cells != 8)
    return std::unexpected(fmt::format("pad field {} has {} cells, want 8", debug_quote_bounded(field), cells));
  uint8_t pad = 0;
  size_t at = 0;
  for (size_t i = 0; i < 8; ++i) {
    const char32_t c = vl_base::text::utf8_next(field, at);
    if (c == '.' || c == ' ') continue;
    const char upper = kColumns[i];
    // A letter is accepted only in its own column, in either case: "R......A" gives 0x80 | 0x01 =
    // 0x81, while "A......." fails in column 0.
    if (c != char32_t(upper) && c != char32_t(tu::ascii_lower(upper)))
      return std::unexpected(fmt::format("bad glyph {} in column {} (want {}, '.' or space)", tu::char_debug(c), i,
                                         tu::char_debug(char32_t(upper))));
    pad |= uint8_t(0x80u >> i);
  }
  return pad;
}

// `text` is valid UTF-8.
std::expected<Fm2Movie, Fm2Error> parse_valid(std::string_view text) {
  Fm2Movie movie;
  // Room for the header at once: a pair costs at most its line and its line end.
  size_t header_bytes = 0;
  for (tu::Pieces lines(text, "\n"); auto raw = lines.next();)
    if (!raw->starts_with('|')) header_bytes += raw->size() + 1;
  movie.header.reserve(header_bytes);

  std::vector<uint8_t> pads;
  uint32_t number = 0;
  for (tu::Pieces lines(text, "\n"); auto raw = lines.next();) {
    ++number;
    std::string_view line = *raw;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = tu::trim_end(line);
    if (line.empty()) continue;
    if (!line.starts_with('|')) {
      movie.header.push_back(tu::key_value(tu::trim_start(line)));
      continue;
    }
    // Three bars are the least that "|command|pad|" needs. The test also guarantees that the
    // command piece dereferenced below exists.
    if (std::ranges::count(line, '|') < 3)
      return fail(number, fmt::format("malformed input line {}", debug_quote_bounded(line)));
    tu::Pieces pieces(line, "|");
    pieces.next();  // before the first bar: nothing
    const std::string_view command_text = *pieces.next();
    const auto command = tu::parse_unsigned(tu::trim(command_text), 255);
    if (!command)
      return fail(number, fmt::format("bad command byte {} (want decimal 0-255)", debug_quote_bounded(command_text)));
    pads.clear();
    while (auto field = pieces.next()) {
      // Unused ports leave empty fields, which add no pad: "|0|........|||" has one.
      if (field->empty()) continue;
      auto pad = pad_of(*field);
      if (!pad) return fail(number, std::move(pad.error()));
      pads.push_back(*pad);
    }
    if (pads.empty()) return fail(number, "input line has no pad fields");
    movie.max_pads = std::max(movie.max_pads, pads.size());
    // These lines carry no frame number, hence nullopt. The command byte is stored as the tag,
    // which Fm2Frame::from reads back.
    movie.frames.push({std::nullopt, pads, number, uint8_t(*command)});
  }
  return movie;
}

}  // namespace

std::expected<Fm2Movie, Fm2Error> parse_fm2_bytes(std::span<const uint8_t> file) {
  if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) file = file.subspan(3);
  if (utf8::check(file)) return not_utf8(file);
  return parse_valid(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

std::expected<Fm2Movie, Fm2Error> parse_fm2(std::string_view text) {
  if (!vl_base::text::utf8_valid(text)) return not_utf8(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return parse_valid(text);
}

MovieTrack Fm2Movie::pad1_track() const { return frames.store().first_pads(); }

}  // namespace vl_verify::movie_fm2
