// The NES picture unit of one console. It does not run dot by dot: every
// register access first renders what the beam has passed since the last one
// (whole lines, and the part of the current line the access can no longer
// change), and the frame end renders the rest.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "vl_ppu/record.hpp"

namespace vl_ppu::state {

inline constexpr int kWidth = 256;
inline constexpr int kHeight = 240;
inline constexpr int kFrameBytes = kWidth * kHeight;  // 61440
inline constexpr int kChrSlotBytes = 4096;

// How much of the current line an access lets the unit render before it.
enum class AccessKind : uint8_t {
  LinesOnly = 0,   // reads of $2000-$2005, writes of $2002, the frame end
  FetchAhead = 1,  // reads of $2006/$2007, writes of $2000/$2006/$2007, MMC1 writes
  AtDot = 2,       // writes of $2001 and $2005
  WholeLine = 3,   // writes of $2003 and $2004, OAM DMA
};

// Cached sprite-0 prediction for one line.
struct Probe {
  enum class Kind : uint8_t { Invalid = 0, NoHit = 1, Hit = 2 };
  Kind kind = Kind::Invalid;
  uint8_t line = 0;
  uint8_t x = 0;
};

// One fetched background tile; palette always equals ref.palette.
struct TileFetch {
  uint8_t pattern_lo = 0;
  uint8_t pattern_hi = 0;
  uint8_t palette = 0;
  record::TileRef ref{};
};

struct ChrLoadError {
  enum class Kind : uint8_t { BadSlot, BadLength };
  Kind kind;
  size_t value;  // the slot, or the source length
  std::string message() const;
};

// Everything the unit carries except its frame records: a plain aggregate, so
// a machine-state copy takes it whole.
struct PpuCore {
  uint8_t ctrl = 0;
  uint8_t mask = 0;
  uint8_t status = 0;  // bit 7 vblank, bit 5 overflow; bit 6 is computed per read
  uint8_t oam_addr = 0;
  uint16_t v = 0;
  uint16_t t = 0;
  uint8_t fine_x = 0;
  bool w = false;
  uint8_t read_buffer = 0;
  std::array<uint8_t, 2048> nt_ram{};  // pages 0 and 1
  uint8_t mirroring = 2;  // 0 one page (0), 1 one page (1), 2 vertical, 3 horizontal
  std::array<std::array<uint8_t, kChrSlotBytes>, 2> chr{};  // PPU $0000 and $1000
  std::array<uint8_t, 2> chr_bank{255, 255};  // 255 = none
  std::array<uint8_t, 256> oam = filled_oam();
  std::array<uint8_t, 32> palette{};
  std::array<uint8_t, kFrameBytes> frame{};
  int16_t beam_line = 241;  // -1 pre-render, 0-239 visible, 240-260 after
  uint16_t beam_dot = 0;
  int16_t line = -1;  // next line to finish; -1 while the frame has not started
  bool no_sprite_limit = false;
  bool hit = false;
  uint8_t hit_line = 0;
  uint8_t hit_x = 0;
  Probe probe{};

  // The line being drawn.
  std::array<uint8_t, kWidth> line_colours{};
  std::array<bool, kWidth> line_opaque{};
  std::array<TileFetch, record::kFetchesPerLine> fetches{};
  uint16_t px_done = 0;
  uint16_t fetched = 0;
  uint16_t line_v0 = 0;
  uint8_t line_fine_x0 = 0;
  bool line_started = false;
  bool line_changed = false;
  bool line_recoloured = false;

  bool rendering() const { return (mask & 0x18) != 0; }

  // Appends the unit's part of the machine-state image (records excluded).
  void write_state(std::vector<uint8_t>& out) const;

  // Takes over everything of the other unit (a PpuCore holds no records).
  void copy_state_from(const PpuCore& other) { *this = other; }

  static constexpr std::array<uint8_t, 256> filled_oam() {
    std::array<uint8_t, 256> a{};
    for (auto& b : a) b = 0xFF;
    return a;
  }
};

static_assert(std::is_trivially_copyable_v<PpuCore>);

// Result of the sprite renderer for one line.
struct SpriteResult {
  bool hit = false;
  uint8_t hit_x = 0;
  bool overflow = false;
};

class Ppu : public PpuCore {
 public:
  // A fresh unit (OAM all $FF, mirroring vertical, no CHR banks).
  Ppu() = default;

  // Catch-up: store the beam (line clamped to -1..260, dot to 0..340), start
  // the frame if due, finish passed lines, then render the current line's
  // background as far as the access kind allows.
  void set_beam_access(int line, int dot, AccessKind kind);
  void set_beam(int line, int dot) { set_beam_access(line, dot, AccessKind::LinesOnly); }

  // Register writes ($2000, $2001, $2003, $2004, $2005, $2006, $2007).
  void write_ctrl(uint8_t value);
  void write_mask(uint8_t value);
  void write_oam_addr(uint8_t value);
  void write_oam_data(uint8_t value);  // at oam_addr, which then advances
  void write_scroll(uint8_t value);
  void write_addr(uint8_t value);
  void write_data(uint8_t value);

  // Register reads ($2002, $2007).
  uint8_t read_status();
  uint8_t read_data();

  // Copies 256 bytes into OAM from position 0, whatever oam_addr holds.
  void oam_dma(std::span<const uint8_t, 256> page);

  // Replaces one CHR slot (0 or 1) with 4096 bytes of the given bank.
  std::expected<void, ChrLoadError> load_chr_4k(int slot, uint8_t bank,
                                                std::span<const uint8_t> bytes);

  // Name-table arrangement from the MMC1 control register's low two bits.
  void set_mirroring(uint8_t value);

  // Vertical blank begins: status bit 7 set.
  void set_vblank() { status |= 0x80; }
  // Vertical blank ends: status bits 7, 6, 5 cleared, sprite-0 latch and
  // prediction reset.
  void end_vblank();

  // Finishes the frame: renders every line not yet finished, idles the unit
  // until the next frame start, rotates the records.
  void complete_frame();
  void finish_frame_into(std::span<uint8_t, kFrameBytes> out);

  // Recording on creates both records when missing; off drops both.
  void set_record(bool on);

  // Takes over the other unit's state but keeps (and blanks) this unit's
  // own records.
  void copy_state_from(const PpuCore& other);

  // Line rendering.
  void emit_bg_until(int x);  // start the line if needed, emit columns px_done..x-1
  void finish_line();         // emit the rest, sprites, commit, step to the next line
  std::array<bool, kWidth> probe_bg_opaque() const;  // predicted background opacity

  std::optional<record::FrameRecord> record;       // being filled
  std::optional<record::FrameRecord> last_record;  // last completed frame

 private:
  void reset_line();
  void start_frame();
  void start_line();
  void mark_changed();
  void mark_recoloured();
  void step_after_data();
  uint8_t sprite0_bit();
};

// Address helpers shared by the registers and the renderer.
uint16_t nt_index(uint8_t mirroring, uint16_t addr);  // byte in nt_ram
uint8_t palette_index(uint16_t addr);                 // 0-31, $3F10 -> $3F00 etc.

}  // namespace vl_ppu::state
