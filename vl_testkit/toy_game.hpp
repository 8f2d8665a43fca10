#pragma once
// A tiny deterministic game for session tests: a few bytes of state advanced from two pad
// bytes per frame, with save/load and a byte image to hash. Also drivers that run it under a
// lockstep or rollback session the way the game side does.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vl_net/rollback.hpp"
#include "vl_net/session.hpp"

namespace vl_testkit {

struct ToyGame {
  std::array<uint8_t, 16> bytes{};  // frame counter (4 bytes LE), then mixed state

  // One frame; pad1 is the host's. Swapping the pads or changing one bit changes the result.
  void step(uint8_t pad1, uint8_t pad2);
  uint32_t frame() const;
  // The state hash peers compare.
  uint64_t hash() const;
  bool operator==(const ToyGame&) const = default;
};

// The state after running `pads` (host, guest) from a fresh game.
ToyGame straight_run(const std::vector<std::array<uint8_t, 2>>& pads);

// Lockstep game side: latches the pad, steps every frame whose pads are known (at most
// `budget`), reporting the hash after each frame whose successor is a multiple of the
// interval. Returns the frames stepped.
uint32_t lockstep_step(vl_net::session::Session& s, ToyGame& game, uint8_t pad, uint32_t budget = 1);

// Saved states by frame: slot F mod size.
class ToyRing {
 public:
  explicit ToyRing(size_t slots) : slots_(slots) {}
  void save(uint32_t frame, const ToyGame& g) { slots_[frame % slots_.size()] = Slot{frame, g}; }
  std::optional<ToyGame> load(uint32_t frame) const;
  size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    uint32_t frame;
    ToyGame game;
  };
  std::vector<std::optional<Slot>> slots_;
};

// Rollback game side for one tick with a state ring of window + 2 slots.
struct ToyRollbackPeer {
  ToyGame game;
  ToyRing ring;
  uint32_t wait = 0;           // ticks left to idle (from WaitFrames)
  std::string error;           // the last tick error, if any
  bool advanced = false;       // the last tick ran advance_frame and carried out its requests
  uint64_t live_frames = 0, replayed_frames = 0;

  explicit ToyRollbackPeer(uint8_t window) : ring(size_t{window} + 2) {}
  // Pumps, advances, sends and carries out the requests; `pad` is this tick's local pad.
  // Returns false when nothing was stepped.
  bool tick(vl_net::rollback::RollbackSession& s, uint64_t now_ms, uint8_t pad);
};

}  // namespace vl_testkit
