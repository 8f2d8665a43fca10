// A second, trap-less console that runs the main console's ROM code from the
// main console's state without touching it: the main PRG, loaded with its
// RAM, PRG-RAM, MMC1 and CPU, run with an instruction bound. Copying the
// holder copies the console it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "vl_core/cpu.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::shadow {

class ShadowConsole {
 public:
  ShadowConsole();
  ~ShadowConsole();
  ShadowConsole(const ShadowConsole& other);
  ShadowConsole& operator=(const ShadowConsole& other);
  ShadowConsole(ShadowConsole&& other) noexcept;
  ShadowConsole& operator=(ShadowConsole&& other) noexcept;

  bool exists() const { return game_ != nullptr; }
  // A fresh console (`Game::new`) with a copy of the main console's PRG;
  // replaces any older one.
  void create(const game::Game& main);
  void drop();

  // Copies the main console's RAM, PRG-RAM, MMC1 bytes and CPU registers
  // (cycle counter and pending exit included) into the shadow, with its NMI
  // and IRQ pending cleared; the PRG is copied again first when the main
  // console's PRG revision moved since the last copy. Creates the shadow
  // when there is none.
  game::Game& load_from(const game::Game& main);

  game::Game* get() { return game_.get(); }
  const game::Game* get() const { return game_.get(); }

  // Interprets the shadow from its PC until S equals `level`, taking pending
  // interrupts before each instruction; the fault, or a budget fault after
  // `limit` instructions without getting there.
  std::optional<cpu::ExecError> run_to_level(uint8_t level, uint64_t limit);

 private:
  void copy_prg(const game::Game& main);

  std::unique_ptr<game::Game> game_;
  uint64_t prg_revision_ = 0;  // of the main console's PRG last copied
};

}  // namespace vl_core::shadow
