// Machine-state snapshots: the byte image, save and load as exact inverses,
// and replays from a saved state.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vl_base/hash.hpp"
#include "vl_core/game.hpp"
#include "vl_core/state.hpp"
#include "vl_testkit/cart.hpp"

namespace {

using vl_core::game::Game;
using vl_core::state::GameState;
using vl_testkit::cart::Cart;

// --- image layout ------------------------------------------------------------

// Block sizes of the image, in order, as its layout lists them.
size_t derived_image_length() {
  // The lists add up to the block starts below: header gives 72000, where the picture part begins,
  // bind 37, unit 72892, coop 119, wide 215 and tail 84, together 145347. A field that is added,
  // dropped or resized must change its entry here and the matching start constant.
  const size_t header[] = {4, 2, 2048, 8192, 256, 32, 61440, 4, 2, 1, 8, 1, 1, 3, 6};
  const size_t bind[] = {8, 8, 4, 1, 1, 4, 1, 8, 2};
  const size_t unit[] = {1024, 1024, 1, 4096, 4096, 2, 256, 1, 32, 3, 2, 2, 4, 61440,
                         2, 2, 2, 3, 4, 512, 34 * 11, 2, 2, 1, 2, 1, 1, 1};
  const size_t coop[] = {1, 1, 1, 1, 2, 1, 1, 1, 46, 1, 1, 6, 1, 2, 4, 6 * 8, 1};
  const size_t wide[] = {1, 1, 8 * 2, 1, 1, 8, 1, 16 * 5, 1, 16 * 5, 1, 8, 8, 8};
  const size_t tail[] = {2, 49, 1, 1, 1, 1, 1, 8, 8, 8, 4};
  size_t n = 0;
  for (size_t b : header) n += b;
  for (size_t b : bind) n += b;
  for (size_t b : unit) n += b;
  for (size_t b : coop) n += b;
  for (size_t b : wide) n += b;
  for (size_t b : tail) n += b;
  return n;
}

// Block starts, from the same layout.
constexpr size_t kCpu = 71974;
// The CPU block takes 4+2+1+8+1+1+3 = 20 bytes from 71974 and the mapper 6 more, which ends at
// 72000. The literal offsets 71989, 71991 and 71994 in the tests are points inside that stretch.
constexpr size_t kPicture = 72000;
// Skips the 37 bind bytes and the first entries of the unit list, up to its 256-byte block.
constexpr size_t kOam = kPicture + 37 + 2048 + 1 + 8192 + 2;
constexpr size_t kCoop = kPicture + 37 + 72892;
constexpr size_t kWide = kCoop + 119;
constexpr size_t kTail = kWide + 215;

// Gives an empty vector when the range runs past the end, so a wrong offset shows as a failed
// comparison instead of an out-of-range read.
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  if (at + n > b.size()) return {};
  return {b.begin() + at, b.begin() + at + n};
}

TEST(Image, LengthFromTheLayout) {
  EXPECT_EQ(derived_image_length(), 145347u);
  EXPECT_EQ(vl_core::state::kImageBytes, derived_image_length());
  auto fresh = std::make_unique<GameState>();
  EXPECT_EQ(fresh->to_bytes().size(), derived_image_length());
  // Ties the chain of start constants to the summed lists: the tail is 84 bytes long, so a slip in
  // an earlier start shows here.
  EXPECT_EQ(kTail + 84, derived_image_length());
}

TEST(Image, FreshState) {
  auto s = std::make_unique<GameState>();
  const auto b = s->to_bytes();
  ASSERT_EQ(b.size(), 145347u);
  using V = std::vector<uint8_t>;
  // The letters VLGS, then a 16-bit 3 with its low byte first.
  EXPECT_EQ(slice(b, 0, 6), (V{0x56, 0x4C, 0x47, 0x53, 0x03, 0x00}));
  EXPECT_EQ(slice(b, 6, 2048), V(2048, 0));
  EXPECT_EQ(slice(b, 2054, 8192 + 256 + 32 + 61440), V(8192 + 256 + 32 + 61440, 0));
  // Three zero registers, then the stack pointer at $FD. The two program counter bytes follow,
  // which puts the status byte $24 at offset 6.
  EXPECT_EQ(slice(b, kCpu, 4), (V{0, 0, 0, 0xFD}));
  EXPECT_EQ(slice(b, kCpu + 6, 1), V{0x24});
  EXPECT_EQ(slice(b, 71991, 3), (V{0, 0, 0}));
  EXPECT_EQ(slice(b, 71994, 6), (V{0, 0, 0x0C, 0, 0, 0}));
  EXPECT_EQ(slice(b, kPicture + 35, 2), (V{0x55, 0x01}));  // prerender_len 341
  EXPECT_EQ(slice(b, kPicture + 20, 4), (V{0, 0, 0, 0}));    // no CHR key
  EXPECT_EQ(slice(b, kPicture + 16, 4), (V{0, 0, 0, 0}));    // no last write
  EXPECT_EQ(slice(b, kOam, 256), V(256, 0));
  EXPECT_EQ(slice(b, kCoop, 8), (V{0x00, 0x20, 0x01, 0x01, 0x3C, 0x00, 0x01, 0x01}));
  EXPECT_EQ(slice(b, kCoop + 118, 1), V{0});
  // The 49-byte enhancement block is preceded by its own length as a 16-bit value, 0x31.
  EXPECT_EQ(slice(b, kTail, 2), (V{0x31, 0x00}));
  EXPECT_EQ(slice(b, kTail + 2, 49), V(49, 0));
  EXPECT_EQ(slice(b, b.size() - 4, 4), (V{0, 0, 0, 0}));

  // A fresh console saves exactly that.
  Game g;
  auto saved = std::make_unique<GameState>();
  g.save_state_into(*saved);
  EXPECT_EQ(saved->to_bytes(), b);
}

// One change to a fresh state and the bytes it must produce; the offset counts from the start of
// the whole image.
struct EncodingCase {
  const char* name;
  std::function<void(GameState&)> set;
  size_t at;
  std::vector<uint8_t> bytes;
};

TEST(Image, FixedEncodings) {
  using vl_core::cpu::ExecError;
  using vl_core::traps::TrapExit;
  const EncodingCase cases[] = {
      {"return_exit", [](GameState& s) { s.cpu.pending_exit = {vl_core::traps::ExitKind::Return, 0x1234}; },
       71991, {0, 0, 0}},
      {"continue_exit", [](GameState& s) { s.cpu.pending_exit = TrapExit::continue_at(0xC123); }, 71991,
       {1, 0x23, 0xC1}},
      {"pc_and_cycles", [](GameState& s) { s.cpu.pc = 0xABCD; s.cpu.cycles = 0x0102030405060708; },
       kCpu + 4, {0xCD, 0xAB, 0x24, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"interrupts", [](GameState& s) { s.cpu.irq_pending = true; }, 71989, {0, 1}},
      {"mmc1", [](GameState& s) { s.mmc1 = {0x15, 3, 0x1F, 4, 5, 6}; }, 71994, {0x15, 3, 0x1F, 4, 5, 6}},
      {"illegal_fault", [](GameState& s) { s.last_fault = ExecError::illegal(0x02, 0xC005); },
       kTail + 80, {1, 0x02, 0x05, 0xC0}},
      {"budget_fault", [](GameState& s) { s.last_fault = ExecError::budget(0x8123); }, kTail + 80,
       {2, 0, 0x23, 0x81}},
      {"sprite_flag_false", [](GameState& s) { s.coop.saved_sprite_flag = 0; }, kCoop + 118, {1}},
      {"sprite_flag_true", [](GameState& s) { s.coop.saved_sprite_flag = 1; }, kCoop + 118, {2}},
      {"coop_counts",
       [](GameState& s) {
         // The 46 swap bytes sit at offsets 9 to 54 of the block, so the slice opens on the last
         // of them. It ends at offset 77, inside the first counter; the last counter, at 70 + 5 x
         // 8 = 110, has its own case below.
         s.coop.enabled = 1;
         s.coop.p2_active = 1;
         s.coop.swap[45] = 0x77;
         s.coop.p2_in_ram = 1;
         s.coop.contact[5] = 3;
         s.coop.saved_hp = 0x40;
         s.coop.respawn_frames = 0x0102;
         s.coop.p2_deaths = 0x0A0B0C0D;
         s.coop.stats[0] = 0x11;
         s.coop.stats[5] = 0x66;
       },
       kCoop + 54,
       {0x77, 1, 0, 0, 0, 0, 0, 0, 3, 0x40, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x11, 0, 0, 0, 0, 0, 0, 0}},
      {"coop_last_stat", [](GameState& s) { s.coop.stats[5] = 0x66; }, kCoop + 110, {0x66, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"coop_enabled", [](GameState& s) { s.coop.enabled = 1; s.coop.p2_active = 1; }, kCoop, {1, 0x20}},
      {"wide_head",
       [](GameState& s) {
         // The wide x values are signed 16-bit, low byte first: -4 becomes FC FF and 300 becomes
         // 2C 01. Setting the first and last elements pins both ends of the array.
         s.wide.enabled = true;
         s.wide.margin_px = 80;
         s.wide.wide_x[0] = -4;
         s.wide.wide_x[7] = 300;
         s.wide.tracked = 0x81;
         s.wide.hidden = 0x01;
         s.wide.screen_y[7] = 0x99;
       },
       kWide, {1, 80, 0xFC, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x99}},
      {"pending_beyond_length",
       [](GameState& s) {
         // Entries past the stored length are written too, so the block keeps a fixed size. An
         // entry takes 5 bytes, which puts number 15 at 15 x 5 = 75 after the length byte; the
         // sixth expected byte is the next field.
         s.wide.pending_len = 0;
         s.wide.pending[15] = {-5, 1, 2, 3};
       },
       kWide + 28 + 1 + 75, {0xFB, 0xFF, 1, 2, 3, 0}},
      {"frame_sprites_all_16",
       [](GameState& s) {
         s.wide.frame_len = 1;
         s.wide.frame_sprites[0] = {300, 9, 8, 7};
         s.wide.frame_sprites[15] = {-300, 6, 5, 4};
       },
       kWide + 109, {1, 0x2C, 0x01, 9, 8, 7}},
      {"frame_sprites_last", [](GameState& s) { s.wide.frame_sprites[15] = {-300, 6, 5, 4}; },
       kWide + 110 + 75, {0xD4, 0xFE, 6, 5, 4, 0}},
      {"wide_counters",
       [](GameState& s) {
         // The flag and three 64-bit counters take 25 bytes. The closing 0x31 is the first byte of
         // the tail, which proves that nothing lies between the two blocks.
         s.wide.drawn_this_frame = true;
         s.wide.spawn_pushes = 1;
         s.wide.hidden_draws = 2;
         s.wide.draw_calls = 0x0300;
       },
       kWide + 190,
       {1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x31}},
      {"enh",
       [](GameState& s) {
         // After the two length bytes come 8 bytes of frame, 4 of spot, 1 flag, 8 x 2 of counters,
         // 4 of status and 16 of scratch, 49 in all.
         s.enh.frame = 0x0102;
         s.enh.spot = {1, 2, 3, 4};
         s.enh.spot_set = 5;
         s.enh.counters[0] = 0x0706;
         s.enh.counters[7] = 0x0908;
         s.enh.status[3] = 0x0A;
         s.enh.scratch[0] = 0x0B;
         s.enh.scratch[15] = 0x0C;
       },
       kTail,
       {0x31, 0, 2, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 9, 0, 0, 0,
        0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C}},
      {"ports_and_counters",
       [](GameState& s) {
         // The image order differs from the struct's: the bool that comes first in the initializer
         // is written third, after 0x11 and 0x22. The last expected byte is only the low byte of
         // the fault count.
         s.ports = {true, 0x11, 0x22, 0x33, 0x44};
         s.reference_dot = 0x0102;
         s.frame_counter = 3;
         s.fault_count = 4;
       },
       kTail + 51, {0x11, 0x22, 1, 0x33, 0x44, 2, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4}},
  };
  // A new state for each case keeps one change from leaking into the next. Only the listed bytes
  // are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<GameState>();
    c.set(*s);
    const auto b = s->to_bytes();
    ASSERT_EQ(b.size(), 145347u);
    EXPECT_EQ(slice(b, c.at, c.bytes.size()), c.bytes);
  }
}

// --- a synthetic cartridge ---------------------------------------------------

// Assembles straight-line code with backward labels.
class Asm {
 public:
  explicit Asm(uint16_t org) : org_(org) {}
  Asm& op(std::initializer_list<uint8_t> b) {
    bytes_.insert(bytes_.end(), b);
    return *this;
  }
  // Records the current address, so a label has to be set before the code it names is appended and
  // before any jump to it.
  Asm& label(const std::string& name) {
    labels_[name] = here();
    return *this;
  }
  // The distance counts from the address after the two-byte branch. For vw1 the label is $C00D and
  // the branch sits at $C010, so d = $C00D - $C012 = -5, stored as $FB. The target must lie within
  // -128 to 127, as the cast keeps only the low byte. An unknown name makes at() throw.
  Asm& branch(uint8_t opcode, const std::string& name) {
    const int d = labels_.at(name) - (here() + 2);
    return op({opcode, static_cast<uint8_t>(d)});
  }
  Asm& jmp(const std::string& name) {
    const uint16_t a = labels_.at(name);
    return op({0x4C, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)});
  }
  uint16_t here() const { return static_cast<uint16_t>(org_ + bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint16_t org_;
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint16_t> labels_;
};

constexpr uint8_t BPL = 0x10, BVS = 0x70, BVC = 0x50, BNE = 0xD0;

// Reset uploads a palette and two name tables with rendering off, then polls
// for the sprite-0 hit each frame and splits the scroll after it. The NMI
// handler does OAM DMA, reads controller 1 into the scroll, alternates the
// name table, moves a sprite, writes sound registers and switches PRG banks.
std::vector<uint8_t> nmi_scroll_rom() {
  Asm a(0xC000);
  a.op({0x78, 0xD8, 0xA2, 0xFF, 0x9A});                      // SEI CLD LDX #$FF TXS
  a.op({0xA9, 0x00, 0x8D, 0x00, 0x20, 0x8D, 0x01, 0x20});    // rendering and NMI off
  // BIT copies bit 7 of $2002, the vertical blank flag, into N, so BPL loops until a blank begins.
  // Two waits let the PPU warm up before it is written.
  a.label("vw1").op({0x2C, 0x02, 0x20}).branch(BPL, "vw1");
  a.label("vw2").op({0x2C, 0x02, 0x20}).branch(BPL, "vw2");
  a.op({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA2, 0x00});
  // Copies the 32 palette bytes from $E000 to PPU address $3F00 onwards, which the line before has
  // set.
  a.label("pal").op({0xBD, 0x00, 0xE0, 0x8D, 0x07, 0x20, 0xE8, 0xE0, 0x20}).branch(BNE, "pal");
  a.op({0xA9, 0x20, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20});  // $2000
  a.op({0x85, 0x00, 0xA0, 0x08});                            // STA $00, LDY #8
  // Eight passes of 256 writes fill 2048 bytes, both name tables with their attributes. A byte is
  // (X + pass) & 7, so pass 3 at X = 6 writes tile 1; only tiles 0 to 7 appear.
  a.label("outer").op({0xA2, 0x00});
  a.label("inner").op({0x8A, 0x18, 0x65, 0x00, 0x29, 0x07, 0x8D, 0x07, 0x20, 0xE8}).branch(BNE, "inner");
  a.op({0xE6, 0x00, 0x88}).branch(BNE, "outer");
  // Fills the sprite page with $FF, which puts the sprites not set up below off the bottom of the
  // screen.
  a.op({0xA9, 0xFF, 0xA2, 0x00});
  a.label("oamc").op({0x9D, 0x00, 0x02, 0xE8}).branch(BNE, "oamc");
  // Sprite 0 solid at (120, 100); sprite 1 moves.
  a.op({0xA9, 0x63, 0x8D, 0x00, 0x02, 0xA9, 0x01, 0x8D, 0x01, 0x02, 0xA9, 0x00, 0x8D, 0x02, 0x02,
        0xA9, 0x78, 0x8D, 0x03, 0x02});
  // The x position at $0207 keeps $FF from the fill, so the handler's first INC wraps it to 0.
  a.op({0xA9, 0x30, 0x8D, 0x04, 0x02, 0xA9, 0x02, 0x8D, 0x05, 0x02, 0xA9, 0x41, 0x8D, 0x06, 0x02});
  a.op({0xA9, 0x88, 0x8D, 0x00, 0x20, 0xA9, 0x1E, 0x8D, 0x01, 0x20});  // NMI on, rendering on
  // Waits until the hit flag, bit 6, of the previous frame is cleared. Without this the next loop
  // would end at once on the old hit.
  a.label("frame").op({0x2C, 0x02, 0x20}).branch(BVS, "frame");
  // Counts the polls in $10, so RAM depends on the exact moment of the hit and a timing error
  // after a load shows in the image.
  a.label("hit").op({0xE6, 0x10, 0x2C, 0x02, 0x20}).branch(BVC, "hit");
  a.op({0xA5, 0x11, 0x8D, 0x05, 0x20, 0xA9, 0x00, 0x8D, 0x05, 0x20});  // split scroll
  a.op({0x20, 0x00, 0xC3});                                  // JSR $C300 (a hook point)
  a.jmp("frame");

  Asm n(0xC200);
  n.op({0x48, 0x8A, 0x48});                                         // PHA TXA PHA
  n.op({0xA9, 0x02, 0x8D, 0x14, 0x40});                             // OAM DMA
  // Writing 1 and then 0 to $4016 latches the buttons; X counts the eight reads.
  n.op({0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xA2, 0x08});
  // LSR moves the button bit into carry and ROL shifts it into $12. After eight rounds the first
  // button read is in bit 7.
  n.label("rd").op({0xAD, 0x16, 0x40, 0x4A, 0x26, 0x12, 0xCA}).branch(BNE, "rd");
  // The scroll is the frame count plus the buttons, so a replay with other input would draw
  // another picture.
  n.op({0xE6, 0x13, 0xA5, 0x13, 0x18, 0x65, 0x12, 0x8D, 0x05, 0x20, 0xA9, 0x00, 0x8D, 0x05, 0x20});
  n.op({0xA5, 0x13, 0x29, 0x01, 0x09, 0x88, 0x8D, 0x00, 0x20});     // alternate name table
  n.op({0xA5, 0x13, 0x0A, 0x85, 0x11});                              // split scroll = 2 x count
  // The DMA has already run in this handler, so the move reaches the screen one frame later.
  n.op({0xEE, 0x07, 0x02});                                         // INC $0207
  n.op({0xA5, 0x13, 0x8D, 0x00, 0x40, 0x8D, 0x02, 0x40});            // sound registers
  // MMC1 takes a register value serially, one bit per write and lowest first, and the fifth write
  // stores it. For a count below $80 the low five bits go in: 13 is sent as 1, 0, 1, 1, 0.
  n.op({0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00, 0xE0,
        0x4A, 0x8D, 0x00, 0xE0});                                   // PRG bank from the count
  n.op({0x68, 0xAA, 0x68, 0x40});                                   // PLA TAX PLA RTI

  Cart c(8, 1);
  c.vertical(true);
  c.put_fixed(0xC000, std::span<const uint8_t>(a.bytes()));
  c.put_fixed(0xC200, std::span<const uint8_t>(n.bytes()));
  c.put_fixed(0xC300, {0x60});
  std::vector<uint8_t> palette(32);
  for (int i = 0; i < 32; ++i) palette[i] = static_cast<uint8_t>((i * 7 + 1) & 0x3F);
  c.put_fixed(0xE000, std::span<const uint8_t>(palette));
  // Marks each bank with its number and $A0 plus that number, so a read at $8000 tells which bank
  // is mapped.
  for (uint8_t bank = 0; bank < 8; ++bank) c.put(bank, 0x8000, {bank, static_cast<uint8_t>(0xA0 + bank)});
  c.vectors(0xC200, 0xC000, 0xC200);
  // Background tiles 0-7: varied rows, columns 0 and 7 always opaque; sprite
  // tile 1 of $1000 solid.
  auto& chr = c.chr();
  for (int i = 0; i < 8 * 16; ++i) chr[i] = static_cast<uint8_t>(i * 73 + 11);
  // Bits 7 and 0 set in plane 0 make both edge pixels of the tile opaque. The solid 8-pixel sprite
  // 0 then overlaps an opaque pixel at whatever scroll, so the hit loop can end.
  for (int t = 0; t < 8; ++t) {
    for (int r = 0; r < 8; ++r) chr[t * 16 + r] |= 0x81;
  }
  for (int r = 0; r < 8; ++r) chr[0x1000 + 16 + r] = 0xFF;
  return c.ines();
}

// On a load error the failure is recorded and a blank console returned, so callers can dereference
// the result.
std::unique_ptr<Game> boot() {
  auto g = Game::from_ines(nmi_scroll_rom());
  if (!g) {
    ADD_FAILURE() << g.error().message();
    return std::make_unique<Game>();
  }
  auto out = std::make_unique<Game>(std::move(*g));
  out->reset();
  return out;
}

// Input depends on the frame number alone, so a replay from a saved state gets the same buttons.
// Frame 100 gives 3700 + 12 = 3712, cut to 0x80.
uint8_t pad_for(uint64_t frame) { return static_cast<uint8_t>(frame * 37 + (frame >> 3)); }

// Does nothing when the counter has already reached the frame. The buttons come from the console's
// own counter, which a load also restores.
void run_to(Game& g, uint64_t frame) {
  while (g.frame_counter < frame) g.step(pad_for(g.frame_counter));
}

std::vector<uint8_t> image_of(const Game& g) {
  auto s = std::make_unique<GameState>();
  g.save_state_into(*s);
  return s->to_bytes();
}

// --- save, load, replay ------------------------------------------------------

// What the mid-frame hook at $C300 checks (a trap handler takes no context).
struct MidFrame {
  // Borrowed; it must outlive the steps during which the hook can run.
  Game* other = nullptr;
  int calls = 0;
  int mid_line = 0;
  int mismatches = 0;
};
// Must be set before the hooked console steps, since the hook dereferences it without a check.
MidFrame* g_mid = nullptr;

void hook_noop(Game&) {}

// Save, load into the same console, save again; load into another console
// and save there too: all three images equal.
void hook_round_trip(Game& g) {
  auto s = std::make_unique<GameState>();
  g.save_state_into(*s);
  const auto first = s->to_bytes();
  ++g_mid->calls;
  const auto& p = g.ppu.unit;
  // Counted before the load: a line has begun and some but not all of its 256 pixels are drawn.
  if (p.line_started && p.px_done > 0 && p.px_done < 256) ++g_mid->mid_line;
  // Loads into the console that is running this very handler, so the rest of the frame continues
  // from the restored state.
  g.load_state(*s);
  if (image_of(g) != first) ++g_mid->mismatches;
  g_mid->other->load_state(*s);
  if (image_of(*g_mid->other) != first) ++g_mid->mismatches;
}

TEST(SaveLoad, MidScanlineRoundTrip) {
  auto plain = boot();
  auto hooked = boot();
  auto other = Game::from_ines(nmi_scroll_rom());
  ASSERT_TRUE(other.has_value());
  MidFrame mid{&*other};
  g_mid = &mid;
  // The plain console gets a trap at the same address with the same zero charge. Both then take
  // the same path through $C300, and only the save and load differ.
  plain->traps.register_with_cycles("noop", std::nullopt, 0xC300, hook_noop, 0);
  hooked->traps.register_with_cycles("round_trip", std::nullopt, 0xC300, hook_round_trip, 0);
  for (uint64_t f = 0; f < 40; ++f) {
    plain->step(pad_for(f));
    hooked->step(pad_for(f));
    ASSERT_EQ(plain->frame, hooked->frame) << "frame " << f;
  }
  g_mid = nullptr;
  EXPECT_EQ(image_of(*plain), image_of(*hooked));
  // Fewer than 40 calls are expected, because the first frames go to the blank waits and the
  // uploads before the main loop starts.
  EXPECT_GT(mid.calls, 30);
  EXPECT_GT(mid.mid_line, 30);  // saved with a line half drawn
  EXPECT_EQ(mid.mismatches, 0);
}

TEST(SaveLoad, ReplayFromFrame100) {
  auto g = boot();
  run_to(*g, 100);
  auto at100 = std::make_unique<GameState>();
  g->save_state_into(*at100);

  std::vector<uint64_t> frames;
  while (g->frame_counter < 200) {
    g->step(pad_for(g->frame_counter));
    frames.push_back(vl_base::hash::fnv1a64(g->frame));
  }
  const uint64_t hash200 = vl_base::hash::fnv1a64(image_of(*g));

  // The cartridge does what the test relies on: sprite-0 polls, changing pictures.
  EXPECT_NE(g->ram[0x10], 0);
  EXPECT_NE(frames[0], frames[1]);
  // Frames two apart show the same name table, so this difference has to come from something else,
  // such as the scroll.
  EXPECT_NE(frames[0], frames[2]);

  auto fresh = Game::from_ines(nmi_scroll_rom());
  ASSERT_TRUE(fresh.has_value());
  // The first target still holds the state of frame 200, which the load must overwrite; the second
  // was neither reset nor stepped, so all it needs must come from the saved state.
  for (Game* target : {g.get(), &*fresh}) {
    target->load_state(*at100);
    std::vector<uint64_t> again;
    while (target->frame_counter < 200) {
      target->step(pad_for(target->frame_counter));
      again.push_back(vl_base::hash::fnv1a64(target->frame));
    }
    EXPECT_EQ(again, frames);
    EXPECT_EQ(vl_base::hash::fnv1a64(image_of(*target)), hash200);
  }
}

TEST(SaveLoad, LoadEmptiesTheSoundLog) {
  auto g = boot();
  run_to(*g, 10);
  auto s = std::make_unique<GameState>();
  g->save_state_into(*s);
  g->step(0);
  // The handler writes sound registers, so this frame fills the log. Without the check, an already
  // empty log would let the test pass for nothing.
  ASSERT_FALSE(g->sound_log.empty());
  g->load_state(*s);
  EXPECT_TRUE(g->sound_log.empty());
}

TEST(SaveLoad, RecordsKeptButBlanked) {
  auto g = boot();
  g->set_record(true);
  run_to(*g, 10);
  ASSERT_TRUE(g->ppu.unit.last_record->holds_anything());
  auto s = std::make_unique<GameState>();
  // A load leaves recording switched on but drops what was recorded, since those records belong to
  // the run before the load.
  g->save_state_into(*s);
  g->load_state(*s);
  ASSERT_TRUE(g->ppu.unit.record.has_value());
  ASSERT_TRUE(g->ppu.unit.last_record.has_value());
  EXPECT_FALSE(g->ppu.unit.record->holds_anything());
  EXPECT_FALSE(g->ppu.unit.last_record->holds_anything());
  // Recording goes on with the next frame.
  g->step(0);
  EXPECT_TRUE(g->ppu.unit.last_record->holds_anything());
}

TEST(SaveLoad, MappingAndBlocksRestored) {
  auto g = boot();
  auto s = std::make_unique<GameState>();
  g->save_state_into(*s);
  // The saved copy is edited so that the load has to work out the bank mapping anew from the
  // registers. Bank 5 at $8000 then reads 5 and $A5.
  s->mmc1.control = 0x0C;  // 16 KiB at $8000 switchable
  s->mmc1.prg = 5;
  s->coop.enabled = 1;
  s->coop.p2_deaths = 9;
  s->wide.margin_px = 16;
  s->enh.frame = 77;
  g->load_state(*s);
  EXPECT_EQ(g->prg_byte(0x8000), 5);
  EXPECT_EQ(g->prg_byte(0x8001), 0xA5);
  EXPECT_EQ(g->coop_state, s->coop);
  EXPECT_EQ(g->wide_state, s->wide);
  EXPECT_EQ(g->enh_state, s->enh);
  // Co-op on: player 2's Up+A is taken as A.
  g->step2(0, 0x11);
  EXPECT_EQ(g->ports.pad2, 0x01);
  s->coop.enabled = 0;
  g->load_state(*s);
  g->step2(0, 0x11);
  EXPECT_EQ(g->ports.pad2, 0x11);
}

TEST(EnhImage, ZeroStateHash) {
  vl_core::enh::EnhState e;
  std::vector<uint8_t> b;
  e.write(b);
  EXPECT_EQ(b, std::vector<uint8_t>(49, 0));
  EXPECT_EQ(e.hash(), vl_base::hash::fnv1a64(b));
  // The vector still holds the zero image, so the hash must now differ from it: a counter counts
  // towards the hash.
  e.counters[3] = 1;
  EXPECT_NE(e.hash(), vl_base::hash::fnv1a64(b));
}

}  // namespace
