/*
 * Keeps the picture unit in step with CPU time by moving its beam before an access takes effect.
 * Timed reads, writes, DMA and bank changes turn a cycle count into a line and dot, hand these to
 * the unit with an access kind, and only then touch its state. ppu_write and sync_from_mapper move
 * no beam, so timing is up to their caller. The frame end finishes the picture and records whether
 * the sprite-0 hit was passed.
 */
#include "vl_core/ppu_bind.hpp"

#include <algorithm>

#include "vl_base/bytes.hpp"

namespace vl_core::ppu_bind {

using vl_base::bytes::put_le16;
using vl_base::bytes::put_le64;

namespace {

AccessKind write_kind(unsigned reg) {
  switch (reg) {
    case 0: case 6: case 7: return AccessKind::FetchAhead;
    case 1: case 5: return AccessKind::AtDot;
    case 3: case 4: return AccessKind::WholeLine;
    default: return AccessKind::LinesOnly;
  }
}

}  // namespace

Beam beam_at_dot(uint64_t dots, uint64_t frame_start_dot, uint16_t prerender_len) {
  // Tested first because the unsigned subtraction below would wrap to a huge dot count.
  if (dots < frame_start_dot) return Beam{241, 0};
  uint64_t d = dots - frame_start_dot;
  if (d < prerender_len) return Beam{-1, static_cast<uint16_t>(d)};
  uint64_t e = d - prerender_len;
  return Beam{static_cast<int16_t>(std::min<uint64_t>(e / 341, 260)),
              static_cast<uint16_t>(e % 341)};
}

void write_state(const BindState& bind, const vl_ppu::state::PpuCore& ppu,
                 std::vector<uint8_t>& out) {
  put_le64(out, bind.reads);
  put_le64(out, bind.writes);
  if (bind.last_write) {
    out.push_back(1);
    put_le16(out, bind.last_write->addr);
    out.push_back(bind.last_write->value);
  } else {
    // An absent value still takes four bytes, flag included, so later fields keep their offsets.
    out.insert(out.end(), {0, 0, 0, 0});
  }
  out.push_back(bind.oam_addr);
  out.push_back(0);
  if (bind.chr_key) {
    out.insert(out.end(), {1, bind.chr_key->chr0, bind.chr_key->chr1, bind.chr_key->control});
  } else {
    out.insert(out.end(), {0, 0, 0, 0});
  }
  out.push_back(bind.sprite0_at_end ? 1 : 0);
  put_le64(out, bind.frame_start_dot);
  put_le16(out, bind.prerender_len);
  ppu.write_state(out);
}

bool sprite0_passed(const vl_ppu::state::PpuCore& ppu, Beam beam) {
  if (!ppu.hit) return false;
  return beam.line > ppu.hit_line || (beam.line == ppu.hit_line && beam.dot >= ppu.hit_x + 2) ||
         beam.line >= 240;
}

PpuBind::PpuBind() { unit.oam.fill(0); }

void PpuBind::catch_up(uint64_t cycle, AccessKind kind) {
  // The limit clamps the cycle before it is scaled: cycle 10 gives dot 39.
  Beam b = beam_at_dot(3 * std::min(cycle, catch_up_limit) + 9);
  unit.set_beam_access(b.line, b.dot, kind);
}

uint8_t PpuBind::ppu_read(uint16_t addr, uint64_t cycle) {
  ++reads;
  const unsigned reg = addr & 7;
  catch_up(cycle, reg >= 6 ? AccessKind::FetchAhead : AccessKind::LinesOnly);
  switch (reg) {
    case 2: return unit.read_status();
    case 4: return unit.oam[oam_addr];  // the port's address; reads do not advance it
    case 7: return unit.read_data();
    default: return 0;
  }
}

void PpuBind::ppu_write_at(uint16_t addr, uint8_t value, uint64_t cycle) {
  catch_up(cycle, write_kind(addr & 7));
  ppu_write(addr, value);
}

void PpuBind::ppu_write(uint16_t addr, uint8_t value) {
  const unsigned reg = addr & 7;
  ++writes;
  last_write = LastWrite{static_cast<uint16_t>(0x2000 + reg), value};
  switch (reg) {
    case 0: unit.write_ctrl(value); break;
    case 1: unit.write_mask(value); break;
    case 2: break;
    case 3:
      unit.write_oam_addr(value);
      oam_addr = value;
      break;
    case 4:
      unit.write_oam_data(value);
      // Wraps from 255 to 0 as a uint8_t, so the read of register 4 stays within 256 entries.
      ++oam_addr;
      break;
    case 5: unit.write_scroll(value); break;
    case 6: unit.write_addr(value); break;
    default: unit.write_data(value); break;
  }
}

void PpuBind::oam_dma(std::span<const uint8_t, 256> page, uint64_t cycle) {
  catch_up(cycle, AccessKind::WholeLine);
  unit.oam_dma(page);
}

void PpuBind::mapper_sync(std::span<const uint8_t> chr, ChrKey key, uint64_t cycle) {
  // Most MMC1 writes only shift: one key comparison.
  if (chr_key && *chr_key == key) return;
  // No + 9 here: the caller's cycle already includes 3 extra, which gives the same dots. The beam
  // moves before the reload, so the unit reaches this point with the old banks.
  Beam b = beam_at_dot(3 * std::min(cycle, catch_up_limit));
  unit.set_beam_access(b.line, b.dot, AccessKind::FetchAhead);
  sync_from_mapper(chr, key);
}

void PpuBind::sync_from_mapper(std::span<const uint8_t> chr, ChrKey key) {
  if (chr_key && *chr_key == key) return;
  // Stored before loading, so a skipped bank is not tried again until the key changes.
  chr_key = key;
  auto load = [&](int slot, unsigned bank) {
    const size_t off = static_cast<size_t>(bank) * vl_ppu::state::kChrSlotBytes;
    if (off + vl_ppu::state::kChrSlotBytes > chr.size()) return;  // slot keeps its bank
    (void)unit.load_chr_4k(slot, static_cast<uint8_t>(bank),
                           chr.subspan(off, vl_ppu::state::kChrSlotBytes));
  };
  if (key.control & 0x10) {  // 4 KiB mode
    load(0, key.chr0);
    load(1, key.chr1);
  } else {
    // 8 KiB mode ignores chr1 and the low bit of chr0: chr0 = 5 loads banks 4 and 5.
    const unsigned base = key.chr0 & 0xFE;
    load(0, base);
    load(1, base + 1);
  }
  unit.set_mirroring(key.control & 3);
}

void PpuBind::frame_end(std::span<const uint8_t> chr, ChrKey key, uint64_t target_cycle,
                        std::span<uint8_t, vl_ppu::state::kFrameBytes> out) {
  sync_from_mapper(chr, key);
  // catch_up_limit does not apply here; the frame always runs to its target.
  Beam b = beam_at_dot(3 * target_cycle);
  unit.set_beam_access(b.line, b.dot, AccessKind::LinesOnly);
  unit.finish_frame_into(out);
  // Evaluated after finish_frame_into, so it uses the hit fields as that call left them.
  sprite0_at_end = sprite0_passed(unit, b);
}

}  // namespace vl_core::ppu_bind
