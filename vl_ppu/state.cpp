/*
 * Builds a 256x240 frame of colour bytes from register accesses and reported beam positions. The
 * register methods do no catching up themselves, so set_beam_access has to run before them; pixels
 * emitted by then keep the old register values. Each line passes from tile fetches to colours and
 * opacity, then to sprites, then into the frame, and v advances along the way as the scroll
 * position. A sprite-0 hit is latched either when a line is finished or earlier, when a status
 * read predicts it from the same line state.
 */
#include "vl_ppu/state.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "vl_base/bytes.hpp"
#include "vl_ppu/render.hpp"

namespace vl_ppu::state {

using vl_base::bytes::put_le16;

std::string ChrLoadError::message() const {
  if (kind == Kind::BadSlot) return fmt::format("CHR slot {} is not 0 or 1", value);
  return fmt::format("CHR bank must be 4096 bytes, got {}", value);
}

// Keeps the low 10 bits as the offset in a page and lets the arrangement pick the page. $2405
// gives 1024 + 5 = 1029 when vertical (bit 10 set) but 5 when horizontal (bit 11 clear). The
// result stays below 2048, the size of nt_ram.
uint16_t nt_index(uint8_t mirroring, uint16_t addr) {
  addr &= 0x0FFF;  // $3000-$3EFF mirror $2000-$2EFF
  unsigned page = 0;
  switch (mirroring & 3) {
    case 0: page = 0; break;
    case 1: page = 1; break;
    case 2: page = (addr >> 10) & 1; break;  // vertical
    default: page = (addr >> 11) & 1; break;  // horizontal
  }
  return static_cast<uint16_t>(page * 1024 + (addr & 0x3FF));
}

uint8_t palette_index(uint16_t addr) {
  uint8_t i = addr & 0x1F;
  // Just 16, 20, 24 and 28 pass this test: $3F14 gives 20, then 4, while $3F15 stays 21.
  if ((addr & 0x13) == 0x10) i -= 16;  // $3F10/$3F14/$3F18/$3F1C mirror the backdrops
  return i;
}

namespace {

template <size_t N>
void append(std::vector<uint8_t>& out, const std::array<uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

// One step down a line as rendering does at dot 256: fine Y, then coarse Y
// (29 wraps into the other vertical name table, 31 wraps without toggling).
uint16_t step_y(uint16_t v) {
  // Fine Y sits in bits 12-14; while it is below 7 the step stays inside the same tile row.
  if ((v & 0x7000) != 0x7000) return static_cast<uint16_t>(v + 0x1000);
  v &= 0x0FFF;
  unsigned cy = (v >> 5) & 31;
  // Row 29 is the last row of tiles, since the name table's last 64 bytes hold attributes. A v set
  // to rows 30 or 31 by hand still counts on to 31 and wraps in the same table.
  if (cy == 29) {
    cy = 0;
    v ^= 0x0800;
  } else if (cy == 31) {
    cy = 0;
  } else {
    ++cy;
  }
  return static_cast<uint16_t>((v & ~0x03E0) | (cy << 5));
}

uint16_t step_coarse_x(uint16_t v) {
  // Leaving column 31 continues at column 0 of the horizontal neighbour: $001F becomes $0400.
  if ((v & 0x1F) == 31) return static_cast<uint16_t>((v & ~0x1F) ^ 0x0400);
  return static_cast<uint16_t>(v + 1);
}

// Background tile fetches out[from..to) at v; v takes one coarse X step per
// fetch. With rendering off the fetches are blank and v stays.
void fetch_tiles(const PpuCore& p, uint16_t& v, TileFetch* out, unsigned from, unsigned to) {
  if (from >= to) return;
  if (!p.rendering()) {
    // Blank fetches have zero pattern bytes, so their pixels come out as backdrop and not opaque.
    for (unsigned i = from; i < to; ++i) out[i] = TileFetch{};
    return;
  }
  // Within one line only coarse X and the horizontal name-table bit move.
  unsigned vv = v;
  const unsigned cy = (vv >> 5) & 31, fy = (vv >> 12) & 7;
  const unsigned slot = (p.ctrl >> 4) & 1;
  const uint8_t bank = p.chr_bank[slot];
  // A tile takes 16 bytes, eight rows of the low plane and then eight of the high one, so row[0]
  // and row[8] below are the two halves of the same pixel row.
  const uint8_t* rows = &p.chr[slot][fy];
  const unsigned tile_at = cy * 32;
  const unsigned attr_at = 0x3C0 + (cy >> 2) * 8;
  // An attribute byte serves 4x4 tiles with two bits per 2x2 quarter. Column 6, row 3 reads offset
  // $3C1 and shifts by 4 + 2 = 6, taking the top two bits.
  const unsigned attr_shift = (cy & 2) * 2;
  const uint8_t mirroring = p.mirroring;
  unsigned nt = (vv >> 10) & 3;
  unsigned cx = vv & 31;
  // The pointer covers one page of 1024 bytes and has to be looked up again whenever nt flips,
  // because the mirroring decides which page the neighbour uses.
  const uint8_t* page = &p.nt_ram[nt_index(mirroring, static_cast<uint16_t>(nt << 10))];
  for (unsigned i = from; i < to; ++i) {
    const uint8_t tile = page[tile_at + cx];
    const uint8_t attr = page[attr_at + (cx >> 2)];
    const uint8_t pal = (attr >> (attr_shift + (cx & 2))) & 3;
    const uint8_t* row = rows + tile * 16;
    // Built whole, then stored: byte stores into the unit would alias its fields.
    const TileFetch f{row[0], row[8], pal,
                      record::TileRef{1, bank, tile, pal, static_cast<uint8_t>(fy),
                                      static_cast<uint8_t>(nt), static_cast<uint8_t>(cx),
                                      static_cast<uint8_t>(cy)}};
    out[i] = f;
    if (cx == 31) {
      cx = 0;
      nt ^= 1;
      page = &p.nt_ram[nt_index(mirroring, static_cast<uint16_t>(nt << 10))];
    } else {
      ++cx;
    }
  }
  // Writes back coarse X and the name-table bits; fine Y and coarse Y pass through unchanged. The
  // next call can therefore resume where this one stopped.
  v = static_cast<uint16_t>((vv & ~0x041Fu) | (nt << 10) | cx);
}

// Pattern byte spread out one byte per bit, $FF for a set bit, leftmost pixel
// (bit 7) first.
constexpr std::array<uint64_t, 256> make_spread() {
  std::array<uint64_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i)
      if (b & (0x80u >> i)) t[b] |= uint64_t{0xFF} << (8 * i);
  return t;
}
// For example $C0 becomes $000000000000FFFF: the two leftmost pixels land in the two lowest bytes.
constexpr std::array<uint64_t, 256> kSpread = make_spread();

// Multiplying a byte by this copies it into all eight lanes without carries; masking with it turns
// an $FF lane into 1.
constexpr uint64_t kOnes = 0x0101010101010101ull;

// Eight bytes at dst, byte 0 first.
inline void store8(uint8_t* dst, uint64_t w) {
  // A little-endian word already has byte 0 lowest in memory. memcpy is used because dst may have
  // any alignment.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, &w, 8);
  } else {
    for (int i = 0; i < 8; ++i, w >>= 8) dst[i] = static_cast<uint8_t>(w);
  }
}

// One background sub-palette as byte-broadcast words: colour 0 (the
// backdrop), colour 0 ^ colour 1, colour 2, colour 2 ^ colour 3.
struct SubColours {
  uint64_t c0, d01, c2, d23;
};

// The eight pixels of a fetched tile, leftmost in byte 0: their colours and
// their opacity (value != 0) as 0/1 bytes.
struct TileRow {
  uint64_t colours;
  uint64_t opaque;
};

inline TileRow tile_row(const TileFetch& f, const SubColours* sub) {
  const uint64_t lo = kSpread[f.pattern_lo], hi = kSpread[f.pattern_hi];
  const SubColours& s = sub[f.palette];
  const uint64_t plain = s.c0 ^ (lo & s.d01);  // values 0 and 1
  const uint64_t high = s.c2 ^ (lo & s.d23);   // values 2 and 3
  // Selects per lane without branching: where hi is $FF the XOR turns plain into high, elsewhere
  // plain stays. With both bits set, plain is colour 1 and high is colour 3, so the lane ends as
  // colour 3.
  return {plain ^ (hi & (plain ^ high)), (lo | hi) & kOnes};
}

// Colour where no background or sprite pixel is.
uint8_t backdrop_of(const PpuCore& p) {
  uint8_t b = p.palette[0];
  // With rendering off, a v that points into palette memory shows the entry it points at instead
  // of entry 0.
  if (!p.rendering() && (p.v & 0x3F00) == 0x3F00) b = p.palette[palette_index(p.v)];
  if (p.mask & 1) b &= 0x30;
  return b;
}

}  // namespace

// The order and width of these appends are the layout of the image, so moving or resizing one
// shifts what follows it.
void PpuCore::write_state(std::vector<uint8_t>& out) const {
  append(out, nt_ram);
  out.push_back(mirroring);
  append(out, chr[0]);
  append(out, chr[1]);
  append(out, chr_bank);
  append(out, oam);
  out.push_back(oam_addr);
  append(out, palette);
  out.push_back(ctrl);
  out.push_back(mask);
  out.push_back(status);
  put_le16(out, v);
  put_le16(out, t);
  out.push_back(fine_x);
  out.push_back(w ? 1 : 0);
  out.push_back(read_buffer);
  out.push_back(no_sprite_limit ? 1 : 0);
  append(out, frame);
  put_le16(out, static_cast<uint16_t>(line));
  put_le16(out, static_cast<uint16_t>(beam_line));
  put_le16(out, beam_dot);
  // The hit position has meaning only while hit is set; otherwise zeros go out, whatever the
  // fields hold.
  out.push_back(hit ? 1 : 0);
  out.push_back(hit ? hit_line : 0);
  out.push_back(hit ? hit_x : 0);
  // Each case appends four bytes, so the offsets behind it don't depend on the prediction.
  switch (probe.kind) {
    case Probe::Kind::Invalid: out.insert(out.end(), {0, 0, 0, 0}); break;
    case Probe::Kind::NoHit: out.insert(out.end(), {1, probe.line, 0, 0}); break;
    case Probe::Kind::Hit: out.insert(out.end(), {1, probe.line, 1, probe.x}); break;
  }
  for (int c = 0; c < kWidth; ++c) {
    out.push_back(line_colours[c]);
    out.push_back(line_opaque[c] ? 1 : 0);
  }
  for (const TileFetch& f : fetches) {
    out.insert(out.end(), {f.pattern_lo, f.pattern_hi, f.palette, f.ref.bank, f.ref.tile,
                           f.ref.palette, f.ref.fine_y, f.ref.name_table, f.ref.coarse_x,
                           f.ref.coarse_y, f.ref.valid});
  }
  put_le16(out, px_done);
  put_le16(out, fetched);
  out.push_back(line_started ? 1 : 0);
  put_le16(out, line_v0);
  out.push_back(line_fine_x0);
  out.push_back(line_changed ? 1 : 0);
  out.push_back(line_recoloured ? 1 : 0);
}

// --- catch-up --------------------------------------------------------------

void Ppu::set_beam_access(int beam_l, int beam_d, AccessKind kind) {
  beam_l = std::clamp(beam_l, -1, 260);
  beam_d = std::clamp(beam_d, 0, 340);
  beam_line = static_cast<int16_t>(beam_l);
  beam_dot = static_cast<uint16_t>(beam_d);

  // An idle unit starts its frame on a visible line or late in the pre-render line. Until dot 304
  // of that line, writes to t can still reach the v = t copy in start_frame.
  if (line == -1) {
    bool due = (beam_l >= 0 && beam_l <= 239) || (beam_l == -1 && beam_d >= 304);
    if (!due) return;
    start_frame();
  }
  // At 240 the picture is complete; line stays there until complete_frame sets it back to -1.
  if (line > 239) return;

  // A line is finished, with its sprites and its scroll steps, once the beam
  // reaches its dot 256.
  int target = beam_l < 0 ? 0 : std::min(beam_l + (beam_d >= 256 ? 1 : 0), 240);
  while (line < target) finish_line();

  // Past dot 256 the loop has already finished the beam's own line, so line is ahead of beam_l and
  // there is nothing partial to draw.
  if (line != beam_l || beam_l >= 240 || beam_d >= 256) return;
  int x = 0;
  // Sets how many columns the coming access can no longer alter. FetchAhead at dot 100 with fine_x
  // 3 gives 104 + 16 - 3 = 117, so columns 0 to 116 are emitted first.
  switch (kind) {
    case AccessKind::LinesOnly: return;
    case AccessKind::FetchAhead:
      // The background is fetched two tiles ahead of the beam.
      x = std::min(((beam_d + 6) & ~7) + 16 - fine_x, 256);
      break;
    case AccessKind::AtDot: x = beam_d; break;
    case AccessKind::WholeLine: x = 256; break;
  }
  emit_bg_until(x);
}

// The per-line progress of a line not yet begun.
void Ppu::reset_line() {
  px_done = 0;
  fetched = 0;
  line_v0 = 0;
  line_fine_x0 = 0;
  line_started = false;
  line_changed = false;
  line_recoloured = false;
  probe = Probe{};
}

void Ppu::start_frame() {
  // With rendering off v is left alone, so an address set through $2006 survives the start of the
  // frame.
  if (rendering()) v = t;
  line = 0;
  reset_line();
  if (record && record->holds_anything()) record->blank();
}

void Ppu::complete_frame() {
  // A frame for which no beam position was due still gets started here, so it yields 240 lines
  // like the others.
  if (line == -1) start_frame();
  while (line < 240) finish_line();
  // Line -1 with the beam at 241 is the idle state: sprite0_bit makes no prediction there, and
  // rendering waits for the next start.
  line = -1;
  beam_line = 241;
  beam_dot = 0;
  probe = Probe{};
  if (record && last_record) {
    // The filled record becomes last_record, and the older one is blanked and reused for the next
    // frame.
    std::swap(record, last_record);
    record->blank();
  }
}

void Ppu::finish_frame_into(std::span<uint8_t, kFrameBytes> out) {
  complete_frame();
  std::copy(frame.begin(), frame.end(), out.begin());
}

void Ppu::set_record(bool on) {
  if (on) {
    // emplace on an existing record would discard its contents, so switching on twice keeps them.
    if (!record) record.emplace();
    if (!last_record) last_record.emplace();
  } else {
    record.reset();
    last_record.reset();
  }
}

void Ppu::copy_state_from(const PpuCore& other) {
  // Naming the base operator assigns just the PpuCore part and leaves this unit's records in
  // place. They are then blanked, as they describe lines of the state being replaced.
  if (&other != static_cast<const PpuCore*>(this)) PpuCore::operator=(other);
  if (record) record->blank();
  if (last_record) last_record->blank();
}

// --- registers -------------------------------------------------------------

void Ppu::mark_changed() {
  // A change before the line begins is simply part of its starting state, not a mid-line change.
  if (line_started) line_changed = true;
}

void Ppu::mark_recoloured() {
  // Needs emitted pixels as well: if none are out yet, the whole line gets the new colours.
  if (line_started && px_done > 0) line_recoloured = true;
}

void Ppu::write_ctrl(uint8_t value) {
  ctrl = value;
  // The low two bits choose the name table, but only in t; v picks them up through later copies.
  t = static_cast<uint16_t>((t & ~0x0C00) | ((value & 3) << 10));
  probe = Probe{};
  mark_changed();
}

void Ppu::write_mask(uint8_t value) {
  mask = value;
  probe = Probe{};
  mark_changed();
  mark_recoloured();
}

void Ppu::write_oam_addr(uint8_t value) { oam_addr = value; }

void Ppu::write_oam_data(uint8_t value) {
  oam[oam_addr] = value;
  // The 8-bit address wraps from 255 to 0, so the index stays within OAM.
  ++oam_addr;
  probe = Probe{};
}

void Ppu::write_scroll(uint8_t value) {
  if (!w) {
    t = static_cast<uint16_t>((t & ~0x001F) | (value >> 3));
    // Fine X acts at once, while coarse X waits in t until a copy into v. A first write of 125
    // gives coarse X 15 and fine X 5.
    fine_x = value & 7;
  } else {
    // The mask keeps coarse X and the name-table bits. A second write of 94 sets fine Y 6 and
    // coarse Y 11, adding $6160 to the cleared fields.
    t = static_cast<uint16_t>((t & 0x8C1F) | ((value & 7) << 12) | ((value >> 3) << 5));
  }
  w = !w;
  probe = Probe{};
  mark_changed();
}

void Ppu::write_addr(uint8_t value) {
  if (!w) {
    t = static_cast<uint16_t>(((value & 0x3F) << 8) | (t & 0x00FF));
  } else {
    t = static_cast<uint16_t>((t & 0xFF00) | value);
    // v changes only on the second write, so $21 then $08 moves it to $2108 in one go. The toggle
    // w is shared with write_scroll, and read_status resets it.
    v = t;
  }
  w = !w;
  probe = Probe{};
  mark_changed();
}

// After a $2007 access: during rendering v moves as the fetch logic moves it
// (one coarse X step and one Y step), otherwise by 1 or 32.
void Ppu::step_after_data() {
  // The unsigned cast folds two bounds into one test: -1 becomes 0 and 239 becomes 240, both
  // accepted, while 240 and later fail.
  if (rendering() && static_cast<uint16_t>(beam_line + 1) < 241) {
    v = step_y(step_coarse_x(v));
  } else {
    v = static_cast<uint16_t>((v + ((ctrl & 4) ? 32 : 1)) & 0x7FFF);
  }
}

void Ppu::write_data(uint8_t value) {
  uint16_t a = v & 0x3FFF;
  if (a >= 0x3F00) {
    uint8_t i = palette_index(a);
    palette[i] = value & 0x3F;
    // Backdrop entries are stored twice so code that indexes the array directly sees the same
    // value. A write to $3F14 has i = 4 and fills entries 4 and 20; i is at most 12 here, so i +
    // 16 stays in range.
    if ((i & 3) == 0) palette[i + 16] = value & 0x3F;
    mark_recoloured();
  } else if (a >= 0x2000) {
    nt_ram[nt_index(mirroring, a)] = value;
    mark_changed();
  }
  // Pattern memory is the cartridge's CHR-ROM: writes below $2000 are lost.
  probe = Probe{};
  step_after_data();
}

uint8_t Ppu::read_data() {
  uint16_t a = v & 0x3FFF;
  uint8_t r;
  if (a >= 0x3F00) {
    r = palette[palette_index(a)];
  } else if (a >= 0x2000) {
    // Reads below the palette return the byte buffered by the previous such read and refill the
    // buffer, so the first one after setting an address yields old data.
    r = read_buffer;
    read_buffer = nt_ram[nt_index(mirroring, a)];
  } else {
    r = read_buffer;
    read_buffer = chr[a >> 12][a & 0x0FFF];
  }
  probe = Probe{};
  step_after_data();
  return r;
}

uint8_t Ppu::read_status() {
  // Must be built before the next line clears bit 7, so that the reader sees the vblank flag once.
  // sprite0_bit may also latch a hit here.
  uint8_t r = static_cast<uint8_t>((status & 0xA0) | (sprite0_bit() << 6));
  status &= 0x7F;
  w = false;
  return r;
}

// A hit shows from two dots after its column. Without a latched hit the
// current line is predicted once and the answer cached until something that
// affects rendering changes.
namespace {

// The sprite renderer's sprite-0 test in prediction mode (background and
// sprites on) against the predicted background opacity of the current line
// (probe_bg_opaque), looked at only in the columns sprite 0 covers.
std::optional<uint8_t> predict_sprite0(const PpuCore& p, uint8_t line) {
  const bool tall = (p.ctrl & 0x20) != 0;
  const unsigned row = static_cast<unsigned>(line) - p.oam[0] - 1;
  if (row >= (tall ? 16u : 8u)) return std::nullopt;
  const uint8_t oam_tile = p.oam[1];
  const uint8_t attr = p.oam[2];
  const unsigned x = p.oam[3];
  const bool vflip = attr & 0x80, hflip = attr & 0x40;
  unsigned slot, tile, fine;
  if (!tall) {
    slot = (p.ctrl >> 3) & 1;
    tile = oam_tile;
    fine = vflip ? 7 - row : row;
  } else {
    // The flip covers all 16 rows, swapping the two tiles too: flipped row 3 becomes 12, which is
    // row 4 of the second tile.
    const unsigned r = vflip ? 15 - row : row;
    slot = oam_tile & 1;
    tile = (oam_tile & 0xFE) + (r >= 8 ? 1 : 0);
    fine = r & 7;
  }
  const uint8_t lo = p.chr[slot][tile * 16 + fine];
  const uint8_t hi = p.chr[slot][tile * 16 + fine + 8];
  const bool left_sprites = (p.mask & 0x04) != 0;
  const bool left_both = (p.mask & 0x06) == 0x06;
  const bool left_bg = (p.mask & 0x02) != 0;
  // Columns before `done` are emitted; fetch j is made (j < base) or would
  // be made at v after j - base more coarse X steps.
  const int done = p.line_started ? p.px_done : 0;
  const unsigned base = p.line_started ? p.fetched : 0;
  // No real tile index equals this start value, so the first lookup always fetches. Eight columns
  // touch at most two tiles, and the cache saves repeating the work for each pixel.
  unsigned cached = ~0u;
  uint8_t cached_any = 0;
  // Goes left to right, so the first overlap found is the hit column.
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned c = x + k;
    if (c >= static_cast<unsigned>(kWidth)) break;
    const unsigned bit = hflip ? k : 7 - k;
    if ((((lo | hi) >> bit) & 1) == 0 || (c < 8 && !left_sprites)) continue;
    // Column 255 never produces a hit, and the left 8 columns do so only when both layers are
    // shown there.
    if (c == 255 || (c < 8 && !left_both)) continue;
    bool opaque;
    // Emitted columns use their stored opacity, because the registers may have changed since they
    // were drawn.
    if (static_cast<int>(c) < done) {
      opaque = p.line_opaque[c];
    } else if (c < 8 && !left_bg) {
      opaque = false;
    } else {
      const unsigned px = p.fine_x + c;
      const unsigned j = px >> 3;
      if (j != cached) {
        if (j < base) {
          cached_any = p.fetches[j].pattern_lo | p.fetches[j].pattern_hi;
        } else {
          // v already points at fetch number base. With base 5 and j 7, two coarse X steps on a
          // copy reach the tile, and the unit's own v stays put.
          uint16_t vv = p.v;
          for (unsigned n = base; n < j; ++n) vv = step_coarse_x(vv);
          TileFetch f;
          fetch_tiles(p, vv, &f, 0, 1);
          cached_any = f.pattern_lo | f.pattern_hi;
        }
        cached = j;
      }
      opaque = ((cached_any >> (7 - (px & 7))) & 1) != 0;
    }
    if (opaque) return static_cast<uint8_t>(c);
  }
  return std::nullopt;
}

}  // namespace

uint8_t Ppu::sprite0_bit() {
  if (hit) {
    return (beam_line > hit_line || (beam_line == hit_line && beam_dot >= hit_x + 2)) ? 1 : 0;
  }
  // If line differs from the beam's line, that line is already finished and finish_line would have
  // latched its hit.
  if (beam_line < 0 || beam_line > 239 || beam_line != line) return 0;
  uint8_t l = static_cast<uint8_t>(beam_line);
  if (probe.kind == Probe::Kind::Invalid || probe.line != l) {
    // Stored as no hit first, so a disabled layer is cached as an answer too.
    probe = Probe{Probe::Kind::NoHit, l, 0};
    if ((mask & 0x18) == 0x18) {
      const std::optional<uint8_t> x = predict_sprite0(*this, l);
      if (x) probe = Probe{Probe::Kind::Hit, l, *x};
    }
  }
  // A predicted hit is latched only once the beam gets there; until then a write can still reset
  // the probe and change the outcome.
  if (probe.kind == Probe::Kind::Hit && beam_dot >= probe.x + 2) {
    hit = true;
    hit_line = l;
    hit_x = probe.x;
    return 1;
  }
  return 0;
}

void Ppu::oam_dma(std::span<const uint8_t, 256> page) {
  std::copy(page.begin(), page.end(), oam.begin());
  probe = Probe{};
}

std::expected<void, ChrLoadError> Ppu::load_chr_4k(int slot, uint8_t bank,
                                                   std::span<const uint8_t> bytes) {
  // Both checks come before the copy, so a refused load leaves the unit as it was. The slot has to
  // be valid before it indexes chr.
  if (slot != 0 && slot != 1) {
    return std::unexpected(ChrLoadError{ChrLoadError::Kind::BadSlot, static_cast<size_t>(slot)});
  }
  if (bytes.size() != static_cast<size_t>(kChrSlotBytes)) {
    return std::unexpected(ChrLoadError{ChrLoadError::Kind::BadLength, bytes.size()});
  }
  std::copy(bytes.begin(), bytes.end(), chr[slot].begin());
  chr_bank[slot] = bank;
  probe = Probe{};
  mark_changed();
  return {};
}

void Ppu::set_mirroring(uint8_t value) {
  mirroring = value & 3;
  mark_changed();
}

void Ppu::end_vblank() {
  status &= static_cast<uint8_t>(~0xE0);
  hit = false;
  hit_line = 0;
  hit_x = 0;
  probe = Probe{};
}

// --- line rendering --------------------------------------------------------

void Ppu::start_line() {
  line_started = true;
  px_done = 0;
  // Saved before fetching, because fetch_tiles advances v.
  line_v0 = v;
  line_fine_x0 = fine_x;
  fetch_tiles(*this, v, fetches.data(), 0, 2);
  fetched = 2;
}

void Ppu::emit_bg_until(int x) {
  x = std::clamp(x, 0, kWidth);
  if (!line_started) start_line();
  // Emitted columns are never redrawn, so a repeated or smaller x does nothing beyond starting the
  // line.
  if (px_done >= x) return;
  const int c0 = px_done;
  const unsigned fx = fine_x;
  // Every tile the columns c0..x-1 show, fetched in order (fetches are made
  // as the pixels need them, so none is made twice).
  const unsigned k_first = (fx + c0) >> 3;
  const unsigned k_last = (fx + x - 1) >> 3;  // at most 32
  // With fx 3 and x 117, k_last is 119 >> 3 = 14, so 15 fetches are needed. They run even when the
  // background is off, since v must advance if sprites alone keep rendering on.
  const unsigned need = std::min<unsigned>(k_last + 1, record::kFetchesPerLine);
  if (fetched < need) {
    fetch_tiles(*this, v, fetches.data(), fetched, need);
    fetched = static_cast<uint16_t>(need);
  }
  const uint8_t backdrop = backdrop_of(*this);
  uint8_t* cols = line_colours.data();
  bool* opaque = line_opaque.data();
  px_done = static_cast<uint16_t>(x);
  if (!(mask & 0x08)) {
    // Background off: backdrop everywhere, nothing opaque.
    std::memset(cols + c0, backdrop, static_cast<size_t>(x - c0));
    std::memset(opaque + c0, 0, static_cast<size_t>(x - c0));
    return;
  }
  const uint8_t grey = (mask & 1) ? 0x30 : 0x3F;
  SubColours colour[4];
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* sub = &palette[q * 4];
    // Inside this loop c0 is a colour word and hides the column c0 outside. Colour 0 is the
    // backdrop in all four sub-palettes, so sub[0] is not read.
    const uint64_t c0 = backdrop * kOnes;
    const uint64_t c1 = static_cast<uint8_t>(sub[1] & grey) * kOnes;
    const uint64_t c2 = static_cast<uint8_t>(sub[2] & grey) * kOnes;
    const uint64_t c3 = static_cast<uint8_t>(sub[3] & grey) * kOnes;
    colour[q] = SubColours{c0, c0 ^ c1, c2, c2 ^ c3};
  }
  for (unsigned k = k_first; k <= k_last; ++k) {
    const TileRow row = tile_row(fetches[k], colour);
    // Tile k covers columns 8k - fx .. 8k - fx + 7.
    const int left = static_cast<int>(8 * k) - static_cast<int>(fx);
    // Whole tiles go out as one word; tiles cut by a line edge or a split go pixel by pixel. With
    // fx 3, tile 0 has left = -3, so its lanes 3 to 7 fill columns 0 to 4.
    if (left >= c0 && left + 8 <= x) {
      store8(cols + left, row.colours);
      store8(reinterpret_cast<uint8_t*>(opaque + left), row.opaque);
      continue;
    }
    const int from = std::max(left, c0), to = std::min(left + 8, x);
    for (int c = from; c < to; ++c) {
      const unsigned shift = 8 * static_cast<unsigned>(c - left);
      cols[c] = static_cast<uint8_t>(row.colours >> shift);
      opaque[c] = ((row.opaque >> shift) & 1) != 0;
    }
  }
  // Done after the tiles so that the loop needs no case for the hidden columns.
  if (!(mask & 0x02) && c0 < 8) {
    // The left 8 columns hidden: backdrop, not opaque.
    const int end = std::min(x, 8);
    std::memset(cols + c0, backdrop, static_cast<size_t>(end - c0));
    std::memset(opaque + c0, 0, static_cast<size_t>(end - c0));
  }
}

void Ppu::finish_line() {
  const int l = line;
  emit_bg_until(kWidth);
  // The remaining fetches show no new pixels but complete the list the record copies and the
  // movement of v.
  if (fetched < record::kFetchesPerLine) {
    fetch_tiles(*this, v, fetches.data(), fetched, record::kFetchesPerLine);
    fetched = record::kFetchesPerLine;
  }

  // Taken before the sprites are appended, so that the difference in size afterwards is this
  // line's count.
  const size_t first = record ? record->sprites.size() : 0;
  SpriteResult sprites{};
  if (mask & 0x10) {
    sprites = render::render_sprites(*this, static_cast<uint8_t>(l), line_colours, line_opaque,
                                     true, record ? &record->sprites : nullptr);
  }
  // Copied after the sprites, which are drawn into line_colours.
  std::copy(line_colours.begin(), line_colours.end(), frame.begin() + l * kWidth);

  if (record) {
    record::LineRecord& lr = record->lines[l];
    lr.valid = true;
    lr.v_start = line_v0;
    lr.finex_start = line_fine_x0;
    lr.finex_end = fine_x;
    lr.ctrl = ctrl;
    lr.mask = mask;
    lr.chr_bank = chr_bank;
    lr.palette = palette;
    lr.backdrop = backdrop_of(*this);
    lr.changed = line_changed;
    lr.recoloured = line_recoloured;
    for (int k = 0; k < record::kFetchesPerLine; ++k) lr.tiles[k] = fetches[k].ref;
    lr.sprite_first = static_cast<uint16_t>(std::min<size_t>(first, 65535));
    lr.sprite_count = static_cast<uint8_t>(std::min<size_t>(record->sprites.size() - first, 255));
    lr.overflow = sprites.overflow;
    if (record->lines_drawn < 65535) ++record->lines_drawn;
  }

  // The first hit stays latched until end_vblank; later lines must not move it.
  if (sprites.hit && !hit) {
    hit = true;
    hit_line = static_cast<uint8_t>(l);
    hit_x = sprites.hit_x;
  }
  if (sprites.overflow) status |= 0x20;

  if (rendering()) {
    // One row down, then coarse X and the horizontal name-table bit ($041F) come back from t,
    // undoing the steps the fetches made. The record has to use line_v0, as v no longer tells
    // where the line began.
    v = step_y(v);
    v = static_cast<uint16_t>((v & ~0x041F) | (t & 0x041F));
  }

  ++line;
  reset_line();
}

std::array<bool, kWidth> Ppu::probe_bg_opaque() const {
  std::array<bool, kWidth> out{};
  // Works on copies of the fetches and of v, so predicting leaves the unit ready to emit the same
  // line for real.
  std::array<TileFetch, record::kFetchesPerLine> pipe;
  uint16_t vv = v;
  unsigned n = fetched;
  int done = 0;
  if (line_started) {
    done = px_done;
    std::copy(line_opaque.begin(), line_opaque.begin() + done, out.begin());
    std::copy(fetches.begin(), fetches.begin() + n, pipe.begin());
  } else {
    // The same two opening fetches that start_line would make.
    fetch_tiles(*this, vv, pipe.data(), 0, 2);
    n = 2;
  }
  // With the background off, the columns still to come stay false, and those already emitted keep
  // their opacity.
  if (!(mask & 0x08) || done >= kWidth) return out;
  const unsigned need = std::min<unsigned>(((fine_x + kWidth - 1) >> 3) + 1, record::kFetchesPerLine);
  if (n < need) fetch_tiles(*this, vv, pipe.data(), n, need);
  const int first = (mask & 0x02) ? done : std::max(done, 8);
  for (int c = first; c < kWidth; ++c) {
    const unsigned p = fine_x + c;
    const TileFetch& f = pipe[p >> 3];
    out[c] = (((f.pattern_lo | f.pattern_hi) >> (7 - (p & 7))) & 1) != 0;
  }
  return out;
}

}  // namespace vl_ppu::state
