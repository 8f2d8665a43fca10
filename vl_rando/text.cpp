/*
 * Turns dialog text into the game's font bytes and carries a run's message changes back into the
 * ROM. table() loads the messages once into the context; passes then change them through
 * TextTable::set, which runs validate_dialog, encode and set_bytes in turn, or through set_bytes
 * directly. The ROM stays as it was until flush() takes the table out and calls write(), which
 * packs the messages and rebuilds the pointers if some message changed. wrap() works on plain text
 * alone and leaves the table untouched.
 */
#include "vl_rando/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "vl_base/text.hpp"
#include "vl_rando/ctx.hpp"

namespace vl_rando::text {

namespace {

using vl_base::text::debug_quote;
using vl_base::text::utf8_next;

constexpr uint16_t kBankWindowEnd = 0xBFFF;  // a message byte from here on must be its end
constexpr size_t kMaxMessageBytes = 513;     // 512 glyphs and the end byte

std::unexpected<RandoError> fail(std::string text) {
  return std::unexpected(RandoError(RandoError::Kind::Text, std::move(text)));
}

// Glyph of a character up to "z", or none.
std::optional<uint8_t> glyph(char32_t c) {
  if (c >= '0' && c <= '9') return uint8_t(kDigit0 + (c - '0'));
  // Both cases share a glyph: "a" and "A" give 0xDA, and "Z" gives 0xF3, just below the space at
  // 0xF4.
  if (c >= 'A' && c <= 'Z') return uint8_t(0xDA + (c - 'A'));
  if (c >= 'a' && c <= 'z') return uint8_t(0xDA + (c - 'a'));
  switch (c) {
    case '\n':
    case '$': return kLineBreak;
    case ' ': return 0xF4;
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

std::optional<uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  return std::nullopt;
}

bool line_separator(char c) { return c == '\n' || c == '$' || c == '~'; }

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) utf8_next(s, i);
  return n;
}

bool ends_with(std::span<const uint8_t> longer, std::span<const uint8_t> tail) {
  return longer.size() >= tail.size() &&
         (tail.empty() || std::memcmp(longer.data() + longer.size() - tail.size(), tail.data(), tail.size()) == 0);
}

}  // namespace

Result<std::vector<uint8_t>> encode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8_next(text, i);
    if (c == '~') {
      out.push_back(kSecondBreak);
    } else if (c == '{') {
      // Two characters, then "}".
      size_t end = i;
      // Steps by character so that the slice does not cut a multi-byte one; such a character makes
      // `two` longer than 2 bytes and is rejected below.
      for (int k = 0; k < 2 && end < text.size(); ++k) utf8_next(text, end);
      const std::string_view two = text.substr(i, end - i);
      if (end >= text.size() || text[end] != '}' || two.size() != 2)
        return fail(fmt::format("bad escape in {}", debug_quote(text)));
      std::optional<uint8_t> byte;
      // "{+5}" gives the byte 0x05 from one hex digit, "{F4}" gives 0xF4 from two.
      if (two[0] == '+') {
        byte = hex_digit(two[1]);
      } else if (auto hi = hex_digit(two[0]), lo = hex_digit(two[1]); hi && lo) {
        byte = uint8_t(*hi << 4 | *lo);
      }
      if (!byte) return fail(fmt::format("bad escape {{{}}}", two));
      out.push_back(*byte);
      i = end + 1;
    } else if (auto g = c <= 'z' ? glyph(c) : std::nullopt) {
      out.push_back(*g);
    } else {
      return fail(fmt::format("character {} has no glyph in the dialog font", vl_base::text::debug_quote_char(c)));
    }
  }
  return out;
}

Result<void> validate_dialog(std::string_view text, size_t max_lines) {
  const size_t lines = size_t(std::count_if(text.begin(), text.end(), line_separator)) + 1;
  if (lines > max_lines)
    return fail(fmt::format("{}: {} lines, the box holds {}", debug_quote(text), lines, max_lines));
  // The <= also checks the empty line after a trailing separator: for "AB\n" begin reaches 3, the
  // text's size, and the next value, 4, ends the loop.
  for (size_t begin = 0; begin <= text.size();) {
    size_t end = begin;
    while (end < text.size() && !line_separator(text[end])) ++end;
    const std::string_view line = text.substr(begin, end - begin);
    // An escape is four characters wide in the text and one glyph in the box.
    const int64_t width = int64_t(char_count(line)) - 3 * int64_t(std::count(line.begin(), line.end(), '{'));
    if (width > kLineWidth)
      return fail(fmt::format("{} is {} characters, a line holds {}", debug_quote(line), width, kLineWidth));
    begin = end + 1;
  }
  return {};
}

std::optional<std::string> wrap(std::string_view text, size_t max_lines) {
  std::string out;
  size_t lines = 0, width = 0;
  for (size_t i = 0; i < text.size();) {
    // The next word: a run of characters that are not white space.
    size_t begin = i, chars = 0;
    while (i < text.size()) {
      size_t next = i;
      // White space before a word just moves begin forward, and after a word it ends the run, so a
      // stretch of white space in the input shrinks to one separator in the output.
      if (vl_base::text::is_white_space(utf8_next(text, next))) {
        if (chars == 0) {
          begin = i = next;
          continue;
        }
        break;
      }
      i = next;
      ++chars;
    }
    if (chars == 0) break;
    if (chars > size_t(kLineWidth)) return std::nullopt;
    // The 1 is the joining space: "HELLO WORLD" needs 5 + 1 + 5 = 11 and stays on one line, while
    // one more letter would move the second word down.
    if (lines > 0 && width + 1 + chars <= size_t(kLineWidth)) {
      out.push_back(' ');
      width += 1 + chars;
    } else {
      if (lines > 0) out.push_back('\n');
      if (++lines > max_lines) return std::nullopt;
      width = chars;
    }
    out.append(text.substr(begin, i - begin));
  }
  if (lines == 0) return std::nullopt;
  return out;
}

Result<void> TextTable::set(size_t n, std::string_view text) {
  if (auto fits = validate_dialog(text, kBoxLines); !fits) return fits;
  auto bytes = encode(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  bytes->push_back(kEnd);
  return set_bytes(n, *bytes);
}

Result<void> TextTable::set_bytes(size_t n, std::span<const uint8_t> bytes) {
  if (n >= messages.size()) return fail(fmt::format("no message {}", n));
  Message& m = messages[n];
  const bool add_end = bytes.empty() || bytes.back() != kEnd;
  const size_t size = bytes.size() + (add_end ? 1 : 0);
  // The size test comes first because std::equal would read past a shorter m. It also makes back()
  // valid, as size is at least 1. Returning here leaves dirty alone.
  if (m.size() == size && std::equal(bytes.begin(), bytes.end(), m.begin()) && m.back() == kEnd) return {};
  m.assign(bytes.begin(), bytes.end());
  if (add_end) m.push_back(kEnd);
  dirty = true;
  return {};
}

Packed TextTable::pack() const {
  // Insertion sort: stable, and no buffer of its own.
  std::array<uint8_t, kMessages> order;
  for (size_t i = 0; i < kMessages; ++i) {
    size_t j = i;
    // The strict < keeps equal lengths in number order. Longest first lets pack() manage with one
    // pass: a message can only be the tail of one at least as long, and those come earlier in the
    // order.
    while (j > 0 && messages[order[j - 1]].size() < messages[i].size()) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = uint8_t(i);
  }
  size_t total = 0;
  for (const Message& m : messages) total += m.size();

  Packed out;
  out.block.reserve(total);
  std::array<uint8_t, kMessages> placed;
  size_t placed_count = 0;
  for (uint8_t n : order) {
    const Message& m = messages[n];
    bool shared = false;
    for (size_t k = 0; k < placed_count && !shared; ++k) {
      const uint8_t p = placed[k];
      const std::span<const uint8_t> there(out.block.data() + out.offsets[p], messages[p].size());
      if (ends_with(there, m)) {
        // With a host of 8 bytes at offset 20, a 3-byte tail gets offset 20 + 8 - 3 = 25 and
        // shares the host's end byte.
        out.offsets[n] = uint32_t(out.offsets[p] + there.size() - m.size());
        shared = true;
      }
    }
    // A shared message need not join `placed`: whatever is a tail of it is also a tail of its
    // host.
    if (shared) continue;
    out.offsets[n] = uint32_t(out.block.size());
    out.block.insert(out.block.end(), m.begin(), m.end());
    placed[placed_count++] = n;
  }
  return out;
}

Result<void> TextTable::write(rom::Rom& rom) const {
  if (!dirty) return {};
  Packed p = pack();
  // 3134 bytes from 0xA380 end at 0xAFBE, where the pointer table starts, so a longer block would
  // run into the pointers. The test must precede the resize, which would cut off the excess.
  if (p.block.size() > kBlockSize)
    return fail(fmt::format("dialog text needs {} bytes, the block holds {}", p.block.size(), kBlockSize));
  p.block.resize(kBlockSize, kEnd);
  if (auto w = rom.write_cpu(kBank, kBlockAddr, p.block); !w) return std::unexpected(RandoError(w.error()));
  std::array<uint8_t, 2 * kMessages> pointers;
  for (size_t n = 0; n < kMessages; ++n) {
    const uint32_t at = kBlockAddr + p.offsets[n];
    pointers[2 * n] = uint8_t(at);
    pointers[2 * n + 1] = uint8_t(at >> 8);
  }
  if (auto w = rom.write_cpu(kBank, kPointerAddr, pointers); !w) return std::unexpected(RandoError(w.error()));
  return {};
}

Result<Messages> read_vanilla_messages(const rom::Rom& rom) {
  Messages out;
  for (size_t n = 0; n < kMessages; ++n) {
    auto lo = rom.read_cpu(kBank, uint16_t(kPointerAddr + 2 * n));
    if (!lo) return std::unexpected(RandoError(lo.error()));
    auto hi = rom.read_cpu(kBank, uint16_t(kPointerAddr + 2 * n + 1));
    if (!hi) return std::unexpected(RandoError(hi.error()));
    const uint16_t start = uint16_t(*lo | *hi << 8);
    Message& m = out[n];
    // Messages whose bytes overlap in the ROM are each read out in full, so the table holds
    // separate copies and changing one leaves the others alone.
    for (uint32_t at = start;; ++at) {
      auto b = rom.read_cpu(kBank, uint16_t(at));
      if (!b) return std::unexpected(RandoError(b.error()));
      m.push_back(*b);
      // Tested before the limits, so an end byte at 0xBFFF or as the 513th byte is still accepted.
      if (*b == kEnd) break;
      if (at >= kBankWindowEnd || m.size() >= kMaxMessageBytes)
        return fail(fmt::format("message {} at ${:04X} has no end", n, start));
    }
  }
  return out;
}

Result<TextTable*> table(Ctx& ctx) {
  if (!ctx.state.text) {
    auto messages = read_vanilla_messages(ctx.rom);
    if (!messages) return std::unexpected(std::move(messages.error()));
    ctx.state.text.emplace(TextTable{std::move(*messages), false});
  }
  // Points into the context, so it must not be used after flush() has reset the table.
  return &*ctx.state.text;
}

Result<void> flush(Ctx& ctx) {
  if (!ctx.state.text) return {};
  const TextTable t = std::move(*ctx.state.text);
  // The table is gone from the context even if the write then fails; a later table() call reads
  // the messages from the ROM again.
  ctx.state.text.reset();
  return t.write(ctx.rom);
}

}  // namespace vl_rando::text
