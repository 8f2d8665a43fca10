#pragma once
// The window loop as the netplay tests see it: the picture cartridge as a game body with the ROM
// gate's digests for it, and a LinkShell that records what the driving printed and asked for.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_assets/rom.hpp"
#include "vl_base/fatal.hpp"
#include "vl_base/hash.hpp"
#include "vl_native/netplay.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace vl_native::netplay_test {

namespace app = vl_native::app;
namespace np = vl_native::netplay;
using vl_net::transport::LinkState;

// A picture cartridge as a game body: its PRG, then its 8 KiB of CHR repeated to 128 KiB.
inline std::vector<uint8_t> body_of(const std::vector<uint8_t>& rom) {
  const size_t prg = size_t{rom[4]} * 16384;
  std::vector<uint8_t> b(rom.begin() + 16, rom.begin() + 16 + prg);
  for (size_t i = 0; i < app::kChrBytes / 8192; ++i) b.insert(b.end(), rom.begin() + 16 + prg, rom.end());
  return b;
}
inline const std::vector<uint8_t>& picture_body() {
  static const std::vector<uint8_t> body = body_of(vl_testkit::picture_cart::split_scroll_rom());
  return body;
}
// The picture with both pads logged into the battery RAM every frame.
inline const std::vector<uint8_t>& pad_log_body() {
  static const std::vector<uint8_t> body = body_of(vl_testkit::picture_cart::pad_log_rom());
  return body;
}

// The ROM gate's digests for a body.
struct Seams {
  explicit Seams(const std::vector<uint8_t>& body) : sha1(vl_assets::rom::sha1_hex(body)) {
    seams.want = {vl_base::hash::crc32(body), sha1};
  }
  std::string sha1;
  app::BuildSeams seams;
};
inline const app::BuildSeams& picture_seams() {
  static const Seams s(picture_body());
  return s.seams;
}
inline const app::BuildSeams& pad_log_seams() {
  static const Seams s(pad_log_body());
  return s.seams;
}

// The pad-logging picture's battery RAM: its frame count, and the two pads it logged for frame
// count n (one of the 256 before that count).
inline unsigned logged_frames(std::span<const uint8_t> ram) {
  namespace pc = vl_testkit::picture_cart;
  return ram[pc::kLogCount] | ram[pc::kLogCount + 1] << 8;
}
inline std::array<uint8_t, 2> logged_pads(std::span<const uint8_t> ram, unsigned n) {
  namespace pc = vl_testkit::picture_cart;
  return {ram[pc::kPadLog1 + (n & 255)], ram[pc::kPadLog2 + (n & 255)]};
}

// Each player's own pad by frame count, read from the live games of the pad-logging picture: a
// side never predicts its own pad (player 1 the host's, player 2 the guest's), and a replay steps
// the same own pads again. A pad sent ahead (the input delay) but not yet stepped by its owner is
// not known here.
struct OwnPads {
  std::map<unsigned, uint8_t> pads[2];
  // After each step of side 0 (host) or 1 (guest).
  void see(int side, std::span<const uint8_t> live) {
    const unsigned count = logged_frames(live);
    for (unsigned n = count - std::min(count, 256u); n < count; ++n) pads[side][n] = logged_pads(live, n)[side];
  }
  struct Check {
    std::vector<unsigned> wrong;  // frame counts whose pads are not both players' own
    unsigned known = 0;           // frames whose two pads were both known
  };
  // The frames an image logged: none wrong in the battery RAM of a frame both peers hold as final.
  Check check(std::span<const uint8_t> ram) const {
    Check out;
    const unsigned count = logged_frames(ram);
    for (unsigned n = count - std::min(count, 256u); n < count; ++n) {
      bool known = true, wrong = false;
      for (int side = 0; side < 2; ++side) {
        auto it = pads[side].find(n);
        known = known && it != pads[side].end();
        wrong = wrong || (it != pads[side].end() && it->second != logged_pads(ram, n)[side]);
      }
      if (wrong) out.wrong.push_back(n);
      out.known += known ? 1 : 0;
    }
    return out;
  }
};

// What a shell builds its games with: a body under these features and seams.
struct Build {
  app::EmuFeatures features;
  app::BuildSeams seams = picture_seams();
  const std::vector<uint8_t>* body = &picture_body();
};
inline Build pad_log_build() { return Build{{}, pad_log_seams(), &pad_log_body()}; }

// The window loop as a test sees it: the picture game, its printed lines and its flags.
struct FakeShell final : np::LinkShell {
  explicit FakeShell(Build b = {}) : build(b) {
    auto e = app::emu_from_rom_body_with(*build.body, 44100, build.features, build.seams);
    if (!e) vl_base::fatal("picture cartridge: " + e.error());
    game = std::move(*e);
  }
  void print(std::string_view line) override {
    lines.emplace_back(line);
    if (echo) std::fputs(lines.back().c_str(), stderr);
  }
  app::Emu& emu() override { return *game; }
  const vl_native::audio::SharedAudio* audio() override { return nullptr; }
  bool has_rom_body() const override { return with_body; }
  std::expected<void, std::string> restart_machine(uint32_t flags, std::span<const uint8_t> ram) override {
    if (refuse_build) return std::unexpected(std::string("load ROM: refused"));
    auto e = np::session_emu_with(*build.body, 44100, build.features, flags, ram, *game, build.seams);
    if (!e) return std::unexpected(e.error());
    game = std::move(*e);
    ++rebuilds;
    paused = false;
    return {};
  }
  void set_silent(bool on) override { silent = on; }
  void clear_audio() override {}
  void reset_pacing() override {}
  void pause_for_netplay() override {
    paused = true;
    silent = true;
  }
  void count_session_frames(uint32_t n) override { session_frames += n; }
  void autosave(std::span<const uint8_t> ram) override { autosaves.emplace_back(ram.begin(), ram.end()); }
  void step_direct(uint32_t n) override {
    if (paused) return;
    for (uint32_t i = 0; i < n; ++i) game->game.step(0);
    direct_frames += n;
  }
  bool has(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool has_prefix(std::string_view start) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  }

  Build build;
  std::unique_ptr<app::Emu> game;
  std::vector<std::string> lines;
  bool echo = false;  // also to standard error
  bool with_body = true;
  bool refuse_build = false;
  bool paused = false;
  bool silent = false;
  int rebuilds = 0;
  uint64_t session_frames = 0;
  uint64_t direct_frames = 0;
  std::vector<std::vector<uint8_t>> autosaves;  // each autosave's battery RAM
};

}  // namespace vl_native::netplay_test
