// The run's hash code drawn in the dialog font over the file-select screen's heading.
#include <fmt/format.h>

#include "vl_base/text.hpp"
#include "vl_rando/hints.hpp"

namespace vl_rando::hints {

namespace {

// Directly follows the tile of 'Z', 0xDA + 25 = 0xF3.
constexpr uint8_t kSpaceTile = 0xF4;

// The dialog-font tile of a character; none for a character the font lacks.
std::optional<uint8_t> glyph(char32_t c) {
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  if (c >= '0' && c <= '9') return uint8_t(0xD0 + (c - '0'));
  if (c >= 'A' && c <= 'Z') return uint8_t(0xDA + (c - 'A'));
  switch (c) {
    case ' ': return kSpaceTile;
    case '!': return 0x36;
    case '*': return 0x32;
    case ',': return 0x9C;
    case '-': return 0xF6;
    case '.': return 0xCF;
    case '/': return 0xCE;
    case '?': return 0x34;
    default: return std::nullopt;
  }
}

}  // namespace

// Characters land on the even cells 0..10 and the odd cells keep the space tile: "AB12C9" gives DA
// F4 DB F4 D1 F4 D2 F4 DC F4 D9.
Result<std::array<uint8_t, 11>> hash_glyphs(std::string_view hash) {
  std::vector<char32_t> chars;
  // `utf8_next` moves `pos` forward, so the length check below counts characters, not bytes.
  for (size_t pos = 0; pos < hash.size();) chars.push_back(vl_base::text::utf8_next(hash, pos));
  // Exactly six also keeps the index `2 * i` at 10 or below, within the line.
  if (chars.size() != 6)
    return std::unexpected(
        RandoError::plain(fmt::format("hash {} is not 6 characters", vl_base::text::debug_quote(hash))));
  std::array<uint8_t, 11> line;
  line.fill(kSpaceTile);
  for (size_t i = 0; i < chars.size(); ++i) {
    const auto g = glyph(chars[i]);
    if (!g)
      return std::unexpected(RandoError(RandoError::Kind::Text,
                                        fmt::format("hash glyph {}", vl_base::text::debug_quote_char(chars[i]))));
    line[2 * i] = *g;
  }
  return line;
}

// Compares the three head bytes first, so with a foreign heading the result is false even for a
// hash that could not be drawn. A failed read is an error, not a false.
Result<bool> write_select_screen_hash(rom::Rom& rom, std::string_view hash) {
  constexpr uint8_t kHead[] = {0x20, 0x6A, 0x0B};
  bool found = true;
  for (uint16_t i = 0; i < std::size(kHead); ++i) {
    const auto b = rom.read_cpu(kHeadingBank, uint16_t(kHeadingAddr + i));
    if (!b) return std::unexpected(RandoError(b.error()));
    found = found && *b == kHead[i];
  }
  if (!found) return false;
  const auto line = hash_glyphs(hash);
  if (!line) return std::unexpected(line.error());
  // Only the 11 tiles are replaced, as many as the length byte 0x0B announces. The head stays, so
  // a later call finds the heading again.
  if (auto w = rom.write_cpu(kHeadingBank, kHeadingTiles, *line); !w) return std::unexpected(RandoError(w.error()));
  return true;
}

}  // namespace vl_rando::hints
