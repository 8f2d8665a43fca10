#pragma once
// The run context of one randomizer attempt, handed to every pass, and the record through which
// passes hand results to later passes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/palaces.hpp"
#include "vl_rando/hints/spot.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/spoiler.hpp"
#include "vl_rando/text.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando {

// The spells pass's decision as later passes read it.
struct SpellLayout {
  // menu[i]: the spell (index 0-7, Shield to Thunder) whose data sits in menu slot i.
  std::array<uint8_t, 8> menu = {0, 1, 2, 3, 4, 5, 6, 7};
  flags::FireOption fire = flags::FireOption::Normal;  // resolved: never Random
  // The spell tied to Fire (any but Fire) when `fire` is PairWithRandom; Fire itself otherwise.
  uint8_t fire_partner = 4;
};

// Created empty for every attempt; each member belongs to the pass that fills it.
struct State {
  // The hint spots as "spells" left them; empty (read as the vanilla spots) when it changed
  // nothing they name.
  std::vector<hints::Spot> hint_spots;
  // The logic model; a default one (empty, not checked) until "start" builds it.
  world::World world;
  // Empty (not written) until "palaces" rebuilds the palaces.
  palaces::PalaceState palaces;
  // Absent until "spells" records it; readers take the identity menu and Fire as Fire.
  std::optional<SpellLayout> spells;
  // The dialog table: read on first use (`text::table`), written by the final writer "text".
  std::optional<text::TextTable> text;
  // The New Kasuto basement's magic-container count, when "towns" changed it.
  std::optional<uint8_t> kasuto_containers;
};

struct Ctx {
  rom::Rom rom;      // the working image; writes are tagged with the current writer
  rom::Rom vanilla;  // the same image, never written
  std::string seed;  // exactly as passed
  uint32_t attempt = 0;
  rng::Rng rng;        // the running pass's generator
  flags::Flags flags;  // normalised
  State state;
  spoiler::Spoiler spoiler;
  std::vector<std::string> run_log;
  std::optional<std::vector<uint8_t>> sprite_ips;

  // Appends one line to the run log, which the run's output carries; nothing prints it.
  void log(std::string line) { run_log.push_back(std::move(line)); }
  void log(std::string_view line) { run_log.emplace_back(line); }
  void log(const char* line) { run_log.emplace_back(line); }
};

// A pass body: success, `Retry` for a new whole-run attempt, or an error that ends the run.
using PassBody = Result<void> (*)(Ctx&);

struct Pass {
  std::string_view name;  // writer name, generator label and retry-text prefix
  PassBody body = nullptr;
};

}  // namespace vl_rando
