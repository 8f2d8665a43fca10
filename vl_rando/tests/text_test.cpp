// The dialog text: the encoder, the box check, the word wrapper, the table's replacements,
// packing with shared endings, the block limit, reading through the pointer table and the final
// writer.
#include "vl_rando/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vl_rando/driver.hpp"
#include "vl_rando/tests/patch_fixture.hpp"

namespace vl_rando::text {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

// A table in which each message is only its end byte. Tests fill in the few messages they need,
// and the rest add nothing but shared endings when packed.
TextTable blank_table() {
  TextTable t;
  t.messages.fill(Bytes{kEnd});
  return t;
}

// Success becomes the empty string, so a case table can list "" for inputs that must be accepted.
std::string message_of(const Result<void>& r) { return r ? "" : r.error().message(); }

// Upper and lower case share one set of glyphs. "\n" and "$" both give the line break 0xFD, while
// "~" gives 0xFE. An escape is two hex digits in either case, or a plus and one digit for a small
// value, so {+A} is 0x0A.
TEST(DialogEncode, Glyphs) {
  struct Case {
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"HELLO", {0xE1, 0xDE, 0xE5, 0xE5, 0xE8}},
      {"hello", {0xE1, 0xDE, 0xE5, 0xE5, 0xE8}},
      {"09AZaz", {0xD0, 0xD9, 0xDA, 0xF3, 0xDA, 0xF3}},
      {" !*,-./?", {0xF4, 0x36, 0x32, 0x9C, 0xF6, 0xCF, 0xCE, 0x34}},
      {"A\nB$C~", {0xDA, 0xFD, 0xDB, 0xFD, 0xDC, 0xFE}},
      {"{F5}{f5}{+A}{00}{fF}", {0xF5, 0xF5, 0x0A, 0x00, 0xFF}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto b = encode(c.text);
    ASSERT_TRUE(b) << c.text << ": " << b.error().message();
    EXPECT_EQ(*b, c.bytes) << c.text;
  }
}

// Two kinds of escape error are told apart. If no "}" stands where the escape should end, the
// whole text is quoted; if the shape is right but the digits are not, only the escape is.
TEST(DialogEncode, Errors) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"AB{F}", "text: bad escape in \"AB{F}\""},
      {"{F5", "text: bad escape in \"{F5\""},
      {"{", "text: bad escape in \"{\""},
      {"{é5}", "text: bad escape in \"{é5}\""},  // two characters of three bytes
      {"{F5]", "text: bad escape in \"{F5]\""},
      {"A{ZZ}", "text: bad escape {ZZ}"},
      {"{+G}", "text: bad escape {+G}"},
      {"{G1}", "text: bad escape {G1}"},
      {"it's", "text: character ''' has no glyph in the dialog font"},
      {"a:b", "text: character ':' has no glyph in the dialog font"},
      {"}", "text: character '}' has no glyph in the dialog font"},
      {"é", "text: character 'é' has no glyph in the dialog font"},
      {"\t", "text: character '\\t' has no glyph in the dialog font"},
  };
  for (const Case& c : cases) {
    auto b = encode(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().kind, RandoError::Kind::Text);
    EXPECT_EQ(b.error().message(), c.message);
  }
}

// All three break characters open a new line, even at the very end, so "A$" takes two lines and an
// empty text one. Width is counted in characters: eleven zero bytes and an "é" make 12, although
// they are 13 bytes.
TEST(DialogBox, LinesAndWidths) {
  // Exactly the 11 characters a line holds, so one more character anywhere must fail.
  const std::string line(11, 'A');
  struct Case {
    std::string text;
    size_t max_lines;
    std::string message;  // empty: fits
  } cases[] = {
      {line + "\n" + line + "$" + line + "~" + line, 4, ""},
      {line + "\n" + line + "$" + line + "~" + line + "$", 4,
       "text: \"AAAAAAAAAAA\\nAAAAAAAAAAA$AAAAAAAAAAA~AAAAAAAAAAA$\": 5 lines, the box holds 4"},
      {"A$", 1, "text: \"A$\": 2 lines, the box holds 1"},
      {"", 1, ""},
      {"AB$" + line + "A", 4, "text: \"AAAAAAAAAAAA\" is 12 characters, a line holds 11"},
      {"{F5}" + std::string(10, 'A'), 4, ""},  // an escape is one glyph
      {"{F5}" + line, 4, "text: \"{F5}AAAAAAAAAAA\" is 12 characters, a line holds 11"},
      {std::string(11, '\0') + "é", 4,
       "text: \"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0é\" is 12 characters, a line holds 11"},
      {"{" + line + "A", 4, ""},  // a lone "{" takes three off the count; the encoder refuses it
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(validate_dialog(c.text, c.max_lines)), c.message) << c.text;
}

// Words are joined while they fit in 11 characters: "aaaaa bbbbb" is just 11 and stays together,
// "aaaaa bbbbbb" is 12 and breaks. Runs of white space shrink to one space. There is no result for
// a word that is too long, too many lines or a text without words.
TEST(DialogWrap, GreedyLines) {
  struct Case {
    std::string text;
    size_t max_lines;
    std::optional<std::string> out;
  } cases[] = {
      {"a bb ccc", 4, "a bb ccc"},
      {"  aaaaa   bbbbb cc\t", 4, "aaaaa bbbbb\ncc"},
      {"aaaaa bbbbbb", 4, "aaaaa\nbbbbbb"},
      {"aaaaaaaaaaa", 1, "aaaaaaaaaaa"},
      {"aaaaaaaaaaaa", 4, std::nullopt},  // 12 characters
      {" \t\n ", 4, std::nullopt},
      {"", 4, std::nullopt},
      {"aaaaaa bbbbbb cccccc dddddd eeeeee", 4, std::nullopt},
      {"aaaaaa bbbbbb cccccc dddddd eeeeee", 5, "aaaaaa\nbbbbbb\ncccccc\ndddddd\neeeeee"},
      {"ééééé\u3000ééééé", 1, "ééééé ééééé"},  // characters, not bytes; any white space
      {"{F5}{F5} {F5}", 2, "{F5}{F5}\n{F5}"},  // escapes count as written
  };
  for (const Case& c : cases) EXPECT_EQ(wrap(c.text, c.max_lines), c.out) << c.text;
}

TEST(DialogTable, SetAndSetBytes) {
  TextTable t = blank_table();
  // Assigned directly and not through set_bytes, so the table still counts as clean.
  t.messages[3] = {0xDA, kEnd};

  // Equal bytes, with or without the end byte, leave the table clean.
  ASSERT_TRUE(t.set_bytes(3, Bytes{0xDA}));
  ASSERT_TRUE(t.set_bytes(3, Bytes{0xDA, kEnd}));
  // Lower case "a" encodes to the same 0xDA, and set adds the end byte before it compares.
  ASSERT_TRUE(t.set(3, "a"));
  EXPECT_FALSE(t.dirty);

  // Failures leave the message as it was.
  EXPECT_EQ(message_of(t.set(3, "it's")), "text: character ''' has no glyph in the dialog font");
  EXPECT_EQ(message_of(t.set(3, "A$B$C$D$E")), "text: \"A$B$C$D$E\": 5 lines, the box holds 4");
  // Valid numbers run from 0 to 97, so 98 is the first one past the end.
  EXPECT_EQ(message_of(t.set(98, "A")), "text: no message 98");
  EXPECT_EQ(message_of(t.set_bytes(98, Bytes{})), "text: no message 98");
  EXPECT_EQ(t.messages[3], (Bytes{0xDA, kEnd}));
  EXPECT_FALSE(t.dirty);

  // An empty text is only the end byte, which is what message 4 already holds, so this is no
  // change.
  ASSERT_TRUE(t.set(4, ""));
  EXPECT_EQ(t.messages[4], Bytes{kEnd});
  EXPECT_FALSE(t.dirty);
  // The first real change in this test, and the one that must mark the table dirty.
  ASSERT_TRUE(t.set(4, "Hi${+1}"));
  EXPECT_EQ(t.messages[4], (Bytes{0xE1, 0xE2, kLineBreak, 0x01, kEnd}));
  EXPECT_TRUE(t.dirty);
  ASSERT_TRUE(t.set_bytes(5, Bytes{}));
  EXPECT_EQ(t.messages[5], Bytes{kEnd});
}

// Messages are placed longest first, equal lengths in table order, and a message that matches the
// ending of a placed one gets an offset into it instead of bytes of its own. "BC" therefore starts
// one byte into the "ABC" at 5, at offset 6.
TEST(DialogTable, PackSharesEndings) {
  TextTable t = blank_table();
  t.messages[0] = {0xDB, 0xDC, kEnd};              // "BC"
  t.messages[1] = {0xDA, 0xDB, 0xDC, kEnd};        // "ABC"
  t.messages[2] = {0xDA, 0xDB, 0xDC, kEnd};        // the same again
  t.messages[3] = {0xDD, 0xDB, 0xDC, kEnd};        // "DBC": as long as "ABC", placed after it
  t.messages[4] = {0xDA, 0xDB, 0xDC, 0xDD, kEnd};  // longest
  const Packed p = t.pack();
  EXPECT_EQ(p.block, (Bytes{0xDA, 0xDB, 0xDC, 0xDD, kEnd, 0xDA, 0xDB, 0xDC, kEnd, 0xDD, 0xDB, 0xDC, kEnd}));
  EXPECT_EQ(p.offsets[4], 0u);
  EXPECT_EQ(p.offsets[1], 5u);
  EXPECT_EQ(p.offsets[2], 5u);
  EXPECT_EQ(p.offsets[3], 9u);
  EXPECT_EQ(p.offsets[0], 6u);   // the ending of "ABC", the first placed that has it
  EXPECT_EQ(p.offsets[97], 4u);  // a bare end byte: the end of the longest
}

TEST(DialogTable, BlockLimit) {
  // The largest block that fits and the smallest that does not.
  for (size_t len : {kBlockSize, kBlockSize + 1}) {
    SCOPED_TRACE(len);
    Ctx ctx = ctx_of(fx::default_layout(), "text");
    TextTable t = blank_table();
    // One message fills the block: len - 1 glyphs and the end byte. The other 97 messages share
    // that end byte, so the packed size is exactly len.
    t.messages[7].assign(len - 1, 0xDA);
    t.messages[7].push_back(kEnd);
    t.dirty = true;
    auto w = t.write(ctx.rom);
    if (len > kBlockSize) {
      EXPECT_EQ(message_of(w), "text: dialog text needs 3135 bytes, the block holds 3134");
      // The size is checked before anything is written; neither the block nor the pointers may
      // change on failure.
      EXPECT_TRUE(untouched(ctx.rom));
      continue;
    }
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(bytes_at(ctx.rom, kBank, kBlockAddr, kBlockSize), t.messages[7]);  // no padding
    // Pointers are two bytes, low byte first, so message 7's entry lies 14 bytes into the table.
    // It holds $A380, the start of the block. Message 8 holds $AFBD, which is 3133 bytes further
    // on, at the shared end byte.
    EXPECT_EQ(bytes_at(ctx.rom, kBank, kPointerAddr + 14, 4), (Bytes{0x80, 0xA3, 0xBD, 0xAF}));
    EXPECT_EQ(bytes_at(ctx.rom, kBank, kPointerAddr, 2), (Bytes{0xBD, 0xAF}));
  }
}

TEST(DialogTable, ReadsThePointerTable) {
  const fx::Layout l = fx::default_layout();
  const rom::Rom rom = rom_of(l);
  auto m = read_vanilla_messages(rom);
  ASSERT_TRUE(m) << m.error().message();
  // Stops the test before the loop could index past a shorter list of fixture messages.
  ASSERT_EQ(l.dialog.messages.size(), kMessages);
  for (size_t n = 0; n < kMessages; ++n) EXPECT_EQ((*m)[n], l.dialog.messages[n]) << n;
}

TEST(DialogTable, ReadErrors) {
  // Points message 5 at start, fills glyphs from there on and reads the whole table back, so that
  // only this message can cause an error.
  const auto pointing = [](uint16_t start, size_t filled) {
    rom::Rom rom = rom_of(fx::default_layout());
    const uint32_t ptr = *rom.cpu_offset(kBank, kPointerAddr + 2 * 5);
    rom.prg[ptr] = uint8_t(start);
    rom.prg[ptr + 1] = uint8_t(start >> 8);
    // An address below $8000 has no PRG offset, and dereferencing the failed lookup would break
    // the test itself.
    if (start >= 0x8000) {
      const uint32_t at = *rom.cpu_offset(kBank, start);
      std::fill_n(rom.prg.begin() + at, filled, 0xDA);
    }
    return read_vanilla_messages(rom);
  };
  // Both ways to run out are tested at their edge. From $BFF0, 15 glyphs leave $BFFF for the end
  // byte and 16 cover it. Well inside the bank, 512 glyphs are still accepted and 513 are not.
  struct Case {
    uint16_t start;
    size_t filled;  // glyphs before the bank's $FF
    std::string message;
  } cases[] = {
      {0xBFF0, 15, ""},  // its end byte at $BFFF
      {0xBFF0, 16, "text: message 5 at $BFF0 has no end"},
      {0xB100, 512, ""},
      {0xB100, 513, "text: message 5 at $B100 has no end"},
      {0x7FF0, 0, "ROM: $7FF0 is not a PRG address"},
  };
  for (const Case& c : cases) {
    auto m = pointing(c.start, c.filled);
    EXPECT_EQ(m ? "" : m.error().message(), c.message) << c.start << " " << c.filled;
    if (m) {
      // The end byte is kept as part of the message, hence one more than the glyphs.
      EXPECT_EQ((*m)[5].size(), c.filled + 1);
    }
  }
}

// Follows one table through the run state: read by the first call of table, shared by later calls,
// then written and dropped by flush.
TEST(DialogTable, ReadOnFirstUseWrittenByTheFinalWriter) {
  const fx::Layout l = fx::default_layout();
  Ctx ctx = ctx_of(l, "towns");

  // No table: the final writer does nothing.
  ASSERT_TRUE(flush(ctx));
  EXPECT_TRUE(untouched(ctx.rom));

  // A table with only equal replacements writes nothing either.
  auto t = table(ctx);
  ASSERT_TRUE(t) << t.error().message();
  // The second call must return the same pointer, or changes made through one caller would be lost
  // to the next.
  EXPECT_EQ(*table(ctx), *t);
  EXPECT_FALSE((*t)->dirty);
  ASSERT_TRUE((*t)->set_bytes(12, l.dialog.messages[12]));
  ASSERT_TRUE(flush(ctx));
  // flush drops the table even when there was nothing to write, so the next call of table reads it
  // from the ROM again.
  EXPECT_FALSE(ctx.state.text);
  EXPECT_TRUE(untouched(ctx.rom));

  // A changed message: packed, written under "text" and read back the same.
  ASSERT_TRUE((*table(ctx))->set(12, "NEW TEXT"));
  // Copied before the flush, which clears the table in the run state.
  const Messages want = ctx.state.text->messages;
  ctx.rom.set_writer("text");
  ASSERT_TRUE(flush(ctx));
  EXPECT_FALSE(ctx.state.text);
  auto back = read_vanilla_messages(ctx.rom);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, want);
  const auto runs = ctx.rom.write_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].writer, "text");
  // The text block and the pointer table adjoin, so they show up as one run of 3134 + 196 = 3330
  // bytes.
  EXPECT_EQ(runs[0].len, kBlockSize + 2 * kMessages);
  EXPECT_TRUE(ctx.rom.conflicts.empty());
  // The bytes after the packed block are end bytes.
  const Packed p = TextTable{want, true}.pack();
  // Without spare room the tail would be empty, and the check for end bytes would pass without
  // testing anything.
  EXPECT_LT(p.block.size(), kBlockSize);
  const auto tail = bytes_at(ctx.rom, kBank, uint16_t(kBlockAddr + p.block.size()), kBlockSize - p.block.size());
  EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == kEnd; }));
}

TEST(DialogTable, UnreadableTableIsNotStored) {
  Ctx ctx = ctx_of(fx::default_layout(), "hints");
  // Replaces the high byte of message 0's pointer, which then reads $7080 and no longer leads into
  // the PRG.
  ctx.rom.prg[*ctx.rom.cpu_offset(kBank, kPointerAddr + 1)] = 0x70;
  auto t = table(ctx);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "ROM: $7080 is not a PRG address");
  // After a failed read no half-filled table may stay behind for a later pass or the final writer
  // to use.
  EXPECT_FALSE(ctx.state.text);
}

// Runs the whole driver and checks who wrote to the ROM, which shows that the passes and the final
// text writer are both reached.
TEST(DialogTable, PassesAndTheFinalWriterRunFromThePassTable) {
  flags::Flags f;
  f.towns.randomize_new_kasuto_jar_requirements = true;
  f.towns.shorten_wizards = true;
  f.qol.fast_text = true;
  f.cosmetic.beam_sprite = flags::BeamSprite::Fire;
  const auto body = fx::body(fx::build(fx::default_layout()));
  auto out = randomize_unverified(body, "seed", f, std::nullopt);
  ASSERT_TRUE(out) << out.error().message();
  // Collects each writer once and sorts the names, so the comparison does not depend on where in
  // the ROM the runs lie.
  std::vector<std::string> writers;
  for (const rom::WriteRun& r : out->write_runs)
    if (std::ranges::find(writers, r.writer) == writers.end()) writers.push_back(r.writer);
  std::ranges::sort(writers);
  // "text" writes only when the drawn count changed message 90.
  const bool changed = out->spoiler.find("New Kasuto basement: 7 magic") == std::string::npos;
  std::vector<std::string> want = {"cosmetic", "hints", "qol"};  // "hints" draws the hash
  // Added between "qol" and "towns" to keep the expected list sorted like the collected one.
  if (changed) want.push_back("text");
  want.push_back("towns");
  EXPECT_EQ(writers, want);
  EXPECT_NE(out->spoiler.find("Shorter wizard visits: 11 rooms rewired"), std::string::npos);
  EXPECT_NE(out->spoiler.find("Beam sprite: Fire"), std::string::npos);
}

}  // namespace
}  // namespace vl_rando::text
