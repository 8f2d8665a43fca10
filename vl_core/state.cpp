/*
 * Writes a GameState as a byte image and copies state between a running Game and a GameState. The
 * image has no field tags: order and widths are the format, integers are little-endian, and
 * optional parts are padded so that the length stays fixed. The offsets and block sizes in
 * state.hpp have to change along with the writers here. Saving and loading copy field by field
 * without going through the bytes, and loading also renews what depends on the loaded fields.
 */
#include "vl_core/state.hpp"

#include <algorithm>

#include "vl_base/bytes.hpp"

namespace vl_core::state {

using vl_base::bytes::put_le16;
using vl_base::bytes::put_le32;
using vl_base::bytes::put_le64;

namespace {

template <size_t N>
void put_all(std::vector<uint8_t>& out, const std::array<uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

void put_sprites(std::vector<uint8_t>& out,
                 const std::array<wide_gameplay::MarginSprite, wide_gameplay::kMaxMarginSprites>& list) {
  // Writes the whole array at 5 bytes an entry, not just the entries in use, so the block has a
  // fixed size; leftovers beyond the stored length therefore show in the image.
  for (const auto& s : list) {
    put_le16(out, static_cast<uint16_t>(s.x));
    out.insert(out.end(), {s.y, s.tile, s.attributes});
  }
}

void put_coop(std::vector<uint8_t>& out, const coop::CoopState& c) {
  out.insert(out.end(), {c.enabled, c.spawn_dx, c.palette_xor, c.sprite_option});
  put_le16(out, c.respawn_delay);
  out.insert(out.end(), {c.mask_up, c.p2_interacts, c.p2_active});
  put_all(out, c.swap);
  out.insert(out.end(), {c.p2_in_ram, c.display_busy});
  put_all(out, c.contact);
  out.push_back(c.saved_hp);
  put_le16(out, c.respawn_frames);
  put_le32(out, c.p2_deaths);
  for (uint64_t s : c.stats) put_le64(out, s);
  // Nothing saved 0, a saved false 1, a saved true 2.
  uint8_t flag = 0;
  if (c.saved_sprite_flag != coop::kNoSavedFlag) flag = c.saved_sprite_flag ? 2 : 1;
  out.push_back(flag);
}

void put_wide(std::vector<uint8_t>& out, const wide_gameplay::WideGameplayState& w) {
  out.push_back(w.enabled ? 1 : 0);
  out.push_back(w.margin_px);
  for (int16_t x : w.wide_x) put_le16(out, static_cast<uint16_t>(x));
  out.insert(out.end(), {w.tracked, w.hidden});
  put_all(out, w.screen_y);
  out.push_back(w.pending_len);
  put_sprites(out, w.pending);
  out.push_back(w.frame_len);
  put_sprites(out, w.frame_sprites);
  out.push_back(w.drawn_this_frame ? 1 : 0);
  put_le64(out, w.spawn_pushes);
  put_le64(out, w.hidden_draws);
  put_le64(out, w.draw_calls);
}

}  // namespace

std::vector<uint8_t> GameState::to_bytes() const {
  std::vector<uint8_t> out;
  write_bytes(out);
  return out;
}

void GameState::write_bytes(std::vector<uint8_t>& out) const {
  out.clear();
  out.reserve(kImageBytes);
  out.insert(out.end(), {'V', 'L', 'G', 'S'});
  put_le16(out, kImageVersion);
  put_all(out, ram);
  put_all(out, battery_ram);
  put_all(out, sprite_snapshot);
  put_all(out, palette_snapshot);
  put_all(out, frame);

  // 17 bytes up to the pending exit: four registers, two for PC, one for P, eight for the cycles
  // and two flags, so 71974 + 17 = 71991, which is kTrapExitAt.
  out.insert(out.end(), {cpu.a, cpu.x, cpu.y, cpu.s});
  put_le16(out, cpu.pc);
  out.push_back(cpu.p);
  put_le64(out, cpu.cycles);
  out.push_back(cpu.nmi_pending ? 1 : 0);
  out.push_back(cpu.irq_pending ? 1 : 0);
  // Three bytes either way. Exit kinds other than ContinueAt share the three zeros.
  if (cpu.pending_exit.kind == traps::ExitKind::ContinueAt) {
    out.push_back(1);
    put_le16(out, cpu.pending_exit.address);
  } else {
    out.insert(out.end(), {0, 0, 0});
  }
  out.insert(out.end(), {mmc1.shift, mmc1.count, mmc1.control, mmc1.chr0, mmc1.chr1, mmc1.prg});

  ppu_bind::write_state(bind, ppu, out);
  put_coop(out, coop);
  put_wide(out, wide);

  put_le16(out, static_cast<uint16_t>(enh::EnhState::kImageBytes));
  enh.write(out);
  out.insert(out.end(), {ports.pad1, ports.pad2, static_cast<uint8_t>(ports.strobe ? 1 : 0),
                         ports.shift1, ports.shift2});
  put_le64(out, reference_dot);
  put_le64(out, frame_counter);
  put_le64(out, fault_count);
  // Four bytes in each branch: a tag, the opcode (0 unless the tag is 1) and the address.
  if (!last_fault) {
    out.insert(out.end(), {0, 0, 0, 0});
  } else if (last_fault->kind == cpu::ExecError::Kind::IllegalOpcode) {
    out.insert(out.end(), {1, last_fault->opcode});
    put_le16(out, last_fault->address);
  } else {
    out.insert(out.end(), {2, 0});
    put_le16(out, last_fault->address);
  }
}

}  // namespace vl_core::state

namespace vl_core::game {

void Game::save_state_into(state::GameState& s) const {
  s.ram = ram;
  s.battery_ram = battery_ram;
  s.sprite_snapshot = sprite_snapshot;
  s.palette_snapshot = palette_snapshot;
  s.frame = frame;
  s.cpu = cpu;
  s.mmc1 = mmc1;
  s.ppu.copy_state_from(ppu.unit);
  // The cast picks the BindState base alone; the picture unit was copied separately on the line
  // before.
  s.bind = static_cast<const ppu_bind::BindState&>(ppu);
  s.coop = coop_state;
  s.wide = wide_state;
  s.enh = enh_state;
  s.ports = ports;
  s.reference_dot = reference_dot;
  s.frame_counter = frame_counter;
  s.fault_count = fault_count;
  s.last_fault = last_fault;
}

void Game::load_state(const state::GameState& s) {
  ram = s.ram;
  battery_ram = s.battery_ram;
  sprite_snapshot = s.sprite_snapshot;
  palette_snapshot = s.palette_snapshot;
  frame = s.frame;
  cpu = s.cpu;
  mmc1 = s.mmc1;
  // Has to follow the MMC1 copy, since the bank registers were replaced without a bus write.
  sync_prg_window();

  ppu.unit.copy_state_from(s.ppu);  // keeps this unit's records, blanked
  static_cast<ppu_bind::BindState&>(ppu) = s.bind;

  // Registration comes first, so whatever it may leave in coop_state is overwritten by the saved
  // values.
  if (s.coop.enabled) coop_register_traps();
  coop_state = s.coop;

  wide_state = s.wide;
  // Runs once the loaded wide_state is in place, so it works on the new values.
  wide_after_load();

  enh_state = s.enh;
  ports = s.ports;
  reference_dot = s.reference_dot;
  frame_counter = s.frame_counter;
  fault_count = s.fault_count;
  last_fault = s.last_fault;

  // What was logged before the load belongs to the run being left.
  sound_log.clear();
}

}  // namespace vl_core::game
