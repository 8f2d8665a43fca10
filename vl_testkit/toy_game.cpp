/*
 * Advances a 16-byte state from two pad bytes and drives it under either kind of session. The
 * session decides which frames run and with which pads; the drivers step the game and hand its
 * hashes back, so peers fed the same pads agree.
 */
#include "vl_testkit/toy_game.hpp"

#include <bit>

#include "vl_net/hash.hpp"

namespace vl_testkit {

namespace {
// The top byte is widened before the shift, because 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

void ToyGame::step(uint8_t pad1, uint8_t pad2) {
  uint32_t f = frame() + 1;
  put32(&bytes[0], f);
  uint32_t x = get32(&bytes[4]);
  x = std::rotl(x, 5) ^ (uint32_t{pad1} * 0x9E3779B1u + uint32_t{pad2} * 0x85EBCA77u + f);
  x *= 0x01000193u;
  put32(&bytes[4], x);
  bytes[8] = uint8_t(bytes[8] + pad1);
  bytes[9] = uint8_t(bytes[9] ^ pad2);
  // Touches one of bytes 10 to 15 in turn: frame 8 gives 8 % 6 = 2, so byte 12.
  bytes[10 + f % 6] = uint8_t(bytes[10 + f % 6] * 31 + pad1 - pad2 + 7);
}

uint32_t ToyGame::frame() const { return get32(&bytes[0]); }

uint64_t ToyGame::hash() const { return vl_net::hash::hash_state({std::span<const uint8_t>(bytes)}); }

ToyGame straight_run(const std::vector<std::array<uint8_t, 2>>& pads) {
  ToyGame g;
  for (const auto& p : pads) g.step(p[0], p[1]);
  return g;
}

uint32_t lockstep_step(vl_net::session::Session& s, ToyGame& game, uint8_t pad, uint32_t budget) {
  uint32_t stepped = 0;
  if (!s.running()) return 0;
  while (stepped < budget) {
    s.latch_local(pad);
    auto f = s.poll();
    if (!f) break;
    game.step(f->pad1, f->pad2);
    ++stepped;
    uint16_t interval = s.hash_interval();
    // With an interval of 10, frame 9 is reported. An interval of 0 turns reports off, and is
    // tested first to avoid dividing by it.
    if (interval != 0 && (uint64_t{f->frame} + 1) % interval == 0) s.report_hash(f->frame, game.hash());
  }
  return stepped;
}

std::optional<ToyGame> ToyRing::load(uint32_t frame) const {
  const auto& slot = slots_[frame % slots_.size()];
  // Frames share slots: with 10 slots, saving 13 overwrites 3, so the stored number must match or
  // an old request would get the wrong state.
  if (!slot || slot->frame != frame) return std::nullopt;
  return slot->game;
}

bool ToyRollbackPeer::tick(vl_net::rollback::RollbackSession& s, uint64_t now_ms, uint8_t pad) {
  using Kind = vl_net::rollback::RollbackRequest::Kind;
  // A tick that steps nothing still pumps and sends, so the session keeps talking to its peer.
  auto idle = [&] {
    s.pump(now_ms);
    s.queue_inputs();
    s.flush();
    return false;
  };
  advanced = false;
  if (wait > 0 && s.running()) {
    --wait;
    return idle();
  }
  if (!s.running()) return idle();
  s.add_local_input(pad);
  s.pump(now_ms);
  // Pumping can end the session, so its state is checked again before advancing.
  if (!s.running()) {
    s.queue_inputs();
    s.flush();
    return false;
  }
  auto reqs = s.advance_frame();
  if (!reqs) {
    error = reqs.error().message();
    return false;
  }
  s.queue_inputs();
  s.flush();
  bool stepped = false;
  advanced = true;
  // Requests are carried out strictly in the order given: a Load sets the state that the Replay
  // steps after it build on, and a Save hashes the state as it stands at that point.
  for (const auto& r : *reqs) {
    switch (r.kind) {
      case Kind::Save:
        ring.save(r.frame, game);
        s.record_checksum(r.frame, game.hash());
        break;
      case Kind::Load: {
        auto g = ring.load(r.frame);
        if (!g) {
          // Without the saved state a rollback cannot go on, so the session is failed and flushed
          // at once, and the remaining requests are dropped.
          error = vl_net::rollback::MissingState{r.frame}.message();
          s.fail(vl_net::session::CloseReason::of(vl_net::session::CloseReason::Kind::Quit), 0);
          s.flush();
          return stepped;
        }
        game = *g;
        break;
      }
      case Kind::Advance:
        game.step(r.pad1, r.pad2);
        ++live_frames;
        stepped = true;
        break;
      case Kind::Replay:
        game.step(r.pad1, r.pad2);
        ++replayed_frames;
        stepped = true;
        break;
    }
  }
  return stepped;
}

}  // namespace vl_testkit
