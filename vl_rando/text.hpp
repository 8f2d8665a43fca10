#pragma once
// The game's dialog messages: the dialog-font encoder, the dialog-box check, the word wrapper, and
// the run's table of the 98 messages, which passes change and the final writer "text" packs into
// the text block of bank 3 with its pointer table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando {
struct Ctx;
}

namespace vl_rando::text {

inline constexpr size_t kMessages = 98;
inline constexpr uint8_t kBank = 3;
inline constexpr uint16_t kBlockAddr = 0xA380;  // text block, up to the pointer table
inline constexpr size_t kBlockSize = 3134;
inline constexpr uint16_t kPointerAddr = 0xAFBE;  // 98 little-endian CPU addresses
inline constexpr uint8_t kEnd = 0xFF;             // ends a message
inline constexpr uint8_t kLineBreak = 0xFD;
inline constexpr uint8_t kSecondBreak = 0xFE;
inline constexpr uint8_t kDigit0 = 0xD0;  // "0"; the digits follow in order
inline constexpr int kLineWidth = 11;     // glyphs of a dialog-box line
inline constexpr size_t kBoxLines = 4;

using Message = std::vector<uint8_t>;  // the bytes of one message, its end byte included
using Messages = std::array<Message, kMessages>;

struct Packed {
  std::vector<uint8_t> block;
  std::array<uint32_t, kMessages> offsets{};  // of each message into `block`
};

struct TextTable {
  Messages messages;
  bool dirty = false;  // set by the first replacement that changes a message

  // Checks the text against the box (4 lines), encodes it and stores it with its end byte.
  // On error the table is unchanged.
  Result<void> set(size_t n, std::string_view text);
  // Stores encoded bytes, adding the end byte when they lack one; equal bytes leave it clean.
  Result<void> set_bytes(size_t n, std::span<const uint8_t> bytes);
  // Longest message first (ties in number order); a message equal to the ending of one placed
  // before it points into that one instead of taking space.
  Packed pack() const;
  // When dirty: the packed block, padded with $FF, at bank 3 $A380 and the pointers at $AFBE.
  Result<void> write(rom::Rom& rom) const;
};

// The 98 messages through the pointer table of bank 3.
Result<Messages> read_vanilla_messages(const rom::Rom& rom);

// The context's table, read from its working ROM on first use.
Result<TextTable*> table(Ctx& ctx);
// The final writer "text": takes the table out of the context and writes it.
Result<void> flush(Ctx& ctx);

// Whether a text fits a dialog box of `max_lines` lines of 11 glyphs; an escape counts as one.
Result<void> validate_dialog(std::string_view text, size_t max_lines);
// Dialog-font bytes of a text, without an end byte.
Result<std::vector<uint8_t>> encode(std::string_view text);
// Greedy wrap into at most `max_lines` lines of 11 characters joined by line feeds; nothing when
// a word is longer than a line, there is no word, or more lines are needed.
std::optional<std::string> wrap(std::string_view text, size_t max_lines);

}  // namespace vl_rando::text
