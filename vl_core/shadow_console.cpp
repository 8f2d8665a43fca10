/*
 * Holds a second console that is refreshed from the main one and then run on its own. load_from or
 * create has to come before run_to_level, which expects a held console. RAM and registers are
 * copied on each load, the much larger PRG just when its revision or size differs.
 */
#include "vl_core/shadow_console.hpp"

#include "vl_core/game.hpp"

namespace vl_core::shadow {

using game::Game;

ShadowConsole::ShadowConsole() = default;
ShadowConsole::~ShadowConsole() = default;
ShadowConsole::ShadowConsole(ShadowConsole&&) noexcept = default;
ShadowConsole& ShadowConsole::operator=(ShadowConsole&&) noexcept = default;

ShadowConsole::ShadowConsole(const ShadowConsole& other)
    : game_(other.game_ ? std::make_unique<Game>(*other.game_) : nullptr), prg_revision_(other.prg_revision_) {}

ShadowConsole& ShadowConsole::operator=(const ShadowConsole& other) {
  if (this != &other) {
    game_ = other.game_ ? std::make_unique<Game>(*other.game_) : nullptr;
    prg_revision_ = other.prg_revision_;
  }
  return *this;
}

void ShadowConsole::create(const Game& main) {
  game_ = std::make_unique<Game>();
  copy_prg(main);
}

void ShadowConsole::drop() { game_.reset(); }

void ShadowConsole::copy_prg(const Game& main) {
  game_->prg = main.prg;  // reuses the buffer when the size is unchanged
  prg_revision_ = main.prg_revision;
}

Game& ShadowConsole::load_from(const Game& main) {
  if (!game_) {
    create(main);
  } else if (prg_revision_ != main.prg_revision || game_->prg.size() != main.prg.size()) {
    copy_prg(main);
  }
  Game& s = *game_;
  s.ram = main.ram;
  s.battery_ram = main.battery_ram;
  s.mmc1 = main.mmc1;
  s.cpu = main.cpu;
  s.cpu.nmi_pending = false;
  s.cpu.irq_pending = false;
  // The MMC1 bytes were written directly, so the PRG window has to be brought in line with them
  // before the shadow runs.
  s.sync_prg_window();
  s.sound_log.clear();  // nobody takes the shadow's log
  return s;
}

std::optional<cpu::ExecError> ShadowConsole::run_to_level(uint8_t level, uint64_t limit) {
  Game& s = *game_;
  const uint16_t start = s.cpu.pc;
  for (uint64_t n = 0;; ++n) {
    cpu::Cpu::service_pending(s);
    // Tested before the limit and before executing: a level already reached costs no instruction,
    // and reaching it with exactly `limit` instructions still counts as success.
    if (s.cpu.s == level) return std::nullopt;
    if (n == limit) return cpu::ExecError::budget(start);
    if (auto fault = cpu::step_instruction(s)) return fault;
  }
}

}  // namespace vl_core::shadow
