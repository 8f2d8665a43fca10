/*
 * Lets a second player act through the game's own routines by exchanging his stored bytes with
 * player 1's RAM, running a routine, and exchanging them back. coop_code21 leads the frame: it
 * places, revives or updates player 2 before player 1's routine runs. The contact test then leaves
 * marks in CoopState::contact, which coop_hero_collision consumes to decide who is hit. Each swap
 * needs its partner before control returns to the game, and p2_in_ram and display_busy keep nested
 * calls from swapping a second time.
 */
#include "vl_core/routines/coop.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_base/hash.hpp"
#include "vl_base/json.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/rom_run.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/routine_common.hpp"
#include "vl_core/routines/title_traps.hpp"

namespace vl_core::coop {

namespace {

using routine_common::in_frame;
using routine_common::kFixedBank;

// The slot constants are hand-written indices into SWAP_ADDRS. Reordering that table would
// otherwise make kSlotLife, for one, silently read some other byte.
static_assert(SWAP_ADDRS[kSlotY] == ram_map::kHeroY && SWAP_ADDRS[kSlotPage] == ram_map::kHeroXPage &&
              SWAP_ADDRS[kSlotX] == ram_map::kHeroXLow && SWAP_ADDRS[kSlotVelocity] == ram_map::kHeroSpeed &&
              SWAP_ADDRS[kSlotAction] == ram_map::kHeroAction && SWAP_ADDRS[kSlotState] == ram_map::kHeroState &&
              SWAP_ADDRS[kSlotScreenX] == ram_map::kHeroScreenX && SWAP_ADDRS[kSlotInAir] == ram_map::kInAir &&
              SWAP_ADDRS[kSlotDeath] == ram_map::kDeathCounter && SWAP_ADDRS[kSlotCrouch] == ram_map::kStabTimer &&
              SWAP_ADDRS[kSlotTimer3] == ram_map::kTimer3 && SWAP_ADDRS[kSlotHurt] == ram_map::kHitTimer &&
              SWAP_ADDRS[kSlotHitLock] == ram_map::kHitLock && SWAP_ADDRS[kSlotLife] == ram_map::kLife);

// The routines' addresses.
constexpr uint16_t kCode21 = 0xD5A7;
constexpr uint16_t kDisplay = 0xEBF0;
constexpr uint16_t kContactTest = 0xE4D9;
constexpr uint16_t kHeroCollision = 0xD6C1;
constexpr uint16_t kSwordHit = 0xE677;
constexpr uint16_t kCode39 = 0xE558;

// Player 2's side-view update: the three calls of the game's own frame with
// the return addresses their JSRs push.
struct RomCall {
  uint16_t routine;
  // JSR pushes the address of its own last byte, so $D3EB here means a return to $D3EC.
  uint16_t pushed;
};
// The order matters: $903A lies in the switchable area, so bank 0 must be in place before the
// middle call and the saved bank back after it.
constexpr RomCall kUpdateCalls[] = {
    {0xFFC5, 0xD3EB},  // PRG bank 0
    {0x903A, 0xD4F5},  // bank 0's Hero update
    {0xFFC9, 0xD503},  // back to the saved bank
};

// Return addresses of the wrappers' calls for player 2.
constexpr uint16_t kTestReturn = 0xDE42;       // sword and projectile tests
constexpr uint16_t kCollisionReturn = 0xD6C9;  // the hit

constexpr uint8_t kButtonUp = 0x08;
constexpr uint8_t kTouching = 0x10;
// Only slots 0 to 5 use a contact mark; a larger X goes straight to the plain routine and never
// indexes the array.
constexpr uint8_t kLastEnemySlot = 5;
constexpr uint8_t kDeathY = 228;
constexpr uint32_t kScreenSpan = 240;

// Player 2's timers lowered once a frame (slots of $0501-$0503, $050A, $050C).
constexpr uint8_t kTimerSlots[] = {29, 30, 31, 32, kSlotHurt};

// Where player 2's eight sprite entries go: entries 56-61, 18, 19.
constexpr uint16_t kP2Sprites[8] = {0x02E0, 0x02E4, 0x02E8, 0x02EC, 0x02F0, 0x02F4, 0x0248, 0x024C};
constexpr size_t kHeroSpriteBytes = 32;
constexpr uint8_t kHiddenY = 0xF8;

// S is left out on purpose of the set; code that may come back with another stack level, such as
// both_players, saves it separately.
struct Regs {
  uint8_t a, x, y, p;
};

Regs regs(const Game& g) { return {g.cpu.a, g.cpu.x, g.cpu.y, g.cpu.p}; }

void set_regs(Game& g, const Regs& r) {
  g.cpu.a = r.a;
  g.cpu.x = r.x;
  g.cpu.y = r.y;
  g.cpu.p = r.p;
}

// Does not return: a fault may strike while RAM holds player 2's bytes, and the callers have no
// path that would swap them back.
[[noreturn]] void broken_run(std::string_view what, uint16_t address, const cpu::ExecError& fault) {
  vl_base::fatal(fmt::format("coop: {} ${:04X}: {}", what, address, fault.message()));
}

// The routine's own ROM code, for the Hero whose bytes are in RAM.
void rom_body(Game& g, uint16_t address) {
  if (auto fault = rom_run::run_body(g, address)) broken_run("ROM body", address, *fault);
}

// A ROM call with the return address its JSR pushes.
void rom_call(Game& g, const RomCall& call) {
  const uint8_t level = routine_common::push_return(g, call.pushed);
  if (auto fault = rom_run::run_body(g, call.routine)) broken_run("JSR", call.routine, *fault);
  g.cpu.s = level;
}

// A run for player 2 outside emulated time: the cycle counter is put back and
// the picture unit stays where the run began; the cycles go to the stats.
template <class Run>
void free_run(Game& g, Run&& run) {
  cpu::Cpu& c = g.cpu;
  const uint64_t start = c.cycles;
  const uint64_t limit = g.ppu.catch_up_limit;
  // Taking the smaller value keeps a limit that is already lower than the present cycle. If a run
  // starts at cycle 1000 and spends 300, the counter returns to 1000 and both statistics rise by
  // 300.
  g.ppu.catch_up_limit = std::min(limit, start);
  run();
  const uint64_t spent = c.cycles - start;
  c.cycles = start;
  g.ppu.catch_up_limit = limit;
  g.coop_state.stats[kStatFrameCycles] += spent;
  g.coop_state.stats[kStatTotalCycles] += spent;
}

// Player 2 is in the side view, alive, with player 1's bytes in RAM.
bool present(const Game& g) {
  const CoopState& c = g.coop_state;
  return c.enabled == 1 && c.p2_active && c.respawn_frames == 0 &&
         g.ram[ram_map::kGameMode] == ram_map::mode::kSideView;
}

// ... and takes part in the contact, hit, sword and projectile tests.
bool fully_present(const Game& g) {
  const CoopState& c = g.coop_state;
  // During his own update RAM already holds player 2's bytes, so another swap would bring player
  // 1's back in the middle of it.
  return present(g) && c.p2_interacts && !c.p2_in_ram;
}

// Keeps an x between the camera and 240 pixels right of it.
uint16_t on_screen(const Game& g, uint32_t x) {
  const uint32_t camera = g.ram[ram_map::kCameraPage] * 256u + g.ram[ram_map::kCameraX];
  // With the camera at page 2, x $30, the range is 560 to 800. The cap at $FFFF keeps the result
  // within 16 bits and the right bound never below the camera, as std::clamp requires.
  const uint32_t right = std::min<uint32_t>(camera + kScreenSpan, 0xFFFF);
  return static_cast<uint16_t>(std::clamp(x, camera, right));
}

void set_x(CoopState& c, uint16_t x) {
  c.swap[kSlotPage] = static_cast<uint8_t>(x >> 8);
  c.swap[kSlotX] = static_cast<uint8_t>(x);
}

// Player 2's bytes built from player 1's RAM, placed spawn_dx right of him.
void place_player2(Game& g, bool respawn, uint8_t life) {
  CoopState& c = g.coop_state;
  // Every slot starts as player 1's value, so the fields not reset below, such as y and facing,
  // are inherited from him.
  for (size_t i = 0; i < kSwapSlots; ++i) c.swap[i] = g.ram[SWAP_ADDRS[i]];
  c.swap[0] = 0;
  c.swap[1] = 0;
  // The sum carries into the page: $01F0 with a spawn_dx of $20 gives $0210, that is page 2, x
  // $10, before the camera limits are applied.
  const uint32_t x = static_cast<uint16_t>(g.ram[ram_map::kHeroXPage] * 256u + g.ram[ram_map::kHeroXLow] + c.spawn_dx);
  set_x(c, on_screen(g, x));
  c.swap[kSlotVelocity] = 0;
  c.swap[kSlotState] = 1;
  c.swap[kSlotDeath] = 0;
  // A first spawn happens only while player 1's timer is 0, but a respawn may fall in the middle
  // of its count, so the running value is copied.
  c.swap[kSlotTimer3] = respawn ? g.ram[ram_map::kTimer3] : 0;
  c.swap[kSlotHurt] = 0;
  c.swap[kSlotHitLock] = 0;
  c.swap[kSlotLife] = life;
}

// Works on the stored copy and so must run before the swap in player2_update; afterwards these
// slots hold player 1's timers. A timer at 0 stays there instead of wrapping to 255.
void lower_timers(Game& g) {
  CoopState& c = g.coop_state;
  for (uint8_t slot : kTimerSlots) {
    if (c.swap[slot] != 0) --c.swap[slot];
  }
  // The hit lock falls only on frames where the shared pace counter reads 20, so it runs slower
  // than the timers above.
  if (g.ram[ram_map::kHitLockPace] == 20 && c.swap[kSlotHitLock] != 0) --c.swap[kSlotHitLock];
  // The action is forced after the decrement, so the frame that takes the timer from 1 to 0 still
  // shows action 6.
  if (c.swap[kSlotCrouch] != 0) {
    --c.swap[kSlotCrouch];
    c.swap[kSlotAction] = 6;
  }
}

void player2_update(Game& g) {
  CoopState& c = g.coop_state;
  const Regs entry = regs(g);
  // Raised before any ROM code runs, so that the display and the tests reached from inside the
  // update see player 2 in RAM and do not swap.
  c.p2_in_ram = 1;
  ++c.stats[kStatUpdates];
  lower_timers(g);
  swap(g);

  // Controller 2 stands in for controller 1.
  const uint8_t new1 = g.ram[ram_map::kNewButtons];
  const uint8_t held1 = g.ram[ram_map::kHeldButtons];
  const uint8_t flag = g.ram[ram_map::kInputFlag];
  // The byte after each button variable belongs to controller 2. Player 1's values are written
  // back below, before his own routine reads them.
  g.ram[ram_map::kNewButtons] = g.ram[ram_map::kNewButtons + 1];
  g.ram[ram_map::kHeldButtons] = g.ram[ram_map::kHeldButtons + 1];
  g.ram[ram_map::kInputFlag] = 1;
  // After the swap the in-air byte in RAM is player 2's. On the ground a held value of $09 becomes
  // $01; in the air Up passes through.
  if (c.mask_up == 1 && g.ram[SWAP_ADDRS[kSlotInAir]] == 0) g.ram[ram_map::kHeldButtons] &= ~kButtonUp;
  free_run(g, [&] {
    for (const RomCall& call : kUpdateCalls) rom_call(g, call);
  });
  g.ram[ram_map::kNewButtons] = new1;
  g.ram[ram_map::kHeldButtons] = held1;
  g.ram[ram_map::kInputFlag] = flag;
  swap(g);

  const uint16_t x = static_cast<uint16_t>(c.swap[kSlotPage] * 256u + c.swap[kSlotX]);
  const uint16_t kept = on_screen(g, x);
  // With the camera at $0200, an x of $0300 is pulled back to $02F0. The speed is cleared too, so
  // he does not keep pushing against the edge.
  if (kept != x) {
    set_x(c, kept);
    c.swap[kSlotVelocity] = 0;
  }

  // A set death counter alone is not enough: the hurt timer, lowered once a frame above, must also
  // have run out. A fall needs both a low position and the in-air byte, so standing low on the
  // screen does not kill.
  const bool killed = c.swap[kSlotDeath] != 0 && c.swap[kSlotHurt] == 0;
  const bool fell = c.swap[kSlotY] >= kDeathY && c.swap[kSlotInAir] != 0;
  if (killed || fell) {
    ++c.p2_deaths;
    // Zero means there is no life to carry over; if he leaves the side view now, his next spawn
    // takes player 1's current life.
    c.saved_hp = 0;
    // A delay of 0 is raised to 1 because respawn_frames = 0 means alive, and the countdown that
    // revives him would never start.
    c.respawn_frames = c.respawn_delay != 0 ? c.respawn_delay : 1;
    c.swap[kSlotState] = 0;
    c.contact.fill(0);
  } else {
    c.saved_hp = c.swap[kSlotLife];
  }
  c.p2_in_ram = 0;
  // Player 1's routine runs next and must find the registers its caller passed.
  set_regs(g, entry);
}

// The sword and projectile tests: the routine for player 1, then (unless
// `skip` says otherwise) for player 2 from the same entry registers. A hit by
// player 2 (carry set) keeps his registers; S is always player 1's.
template <traps::TrapHandler Test, uint64_t Charge, class Skip>
void both_players(Game& g, Skip&& skip) {
  cpu::Cpu& c = g.cpu;
  const Regs entry = regs(g);
  const uint8_t entry_s = c.s;
  Test(g);
  // Checked after player 1's run, which may itself have changed the mode or the enemy. A pending
  // ContinueAt means his test has already chosen where to go, and a second run could overwrite
  // that.
  if (!fully_present(g) || c.pending_exit.kind == traps::ExitKind::ContinueAt || skip(entry.x)) return;
  const Regs p1 = regs(g);
  const uint8_t p1_s = c.s;
  swap(g);
  set_regs(g, entry);
  // The first run may have left S elsewhere, so player 2's run starts from the same level as
  // player 1's did.
  c.s = entry_s;
  free_run(g, [&] {
    in_frame<Test>(g, kTestReturn);
    // A direct call does not add the trap's registered charge, so it is added by hand; inside
    // free_run it reaches only the statistics.
    c.cycles += Charge;
  });
  swap(g);
  c.s = p1_s;
  // Without a hit by player 2 the caller sees player 1's own result, whether that was a hit or a
  // miss.
  if (routine_common::carry(c)) {
    ++g.coop_state.stats[kStatScores];
  } else {
    set_regs(g, p1);
  }
}

struct CoopTrap {
  std::string_view name;
  uint16_t address;
  traps::TrapHandler handler;
};

// Registered with a charge of 0, since these handlers interpret the ROM body and its instructions
// count their own cycles.
constexpr CoopTrap kOwnTraps[] = {
    {"coop_code21", kCode21, coop_code21},
    {"coop_heroes_display", kDisplay, coop_heroes_display},
    {"coop_le4d9", kContactTest, coop_le4d9},
};

// Registered only over a trap already there, with its charge.
constexpr CoopTrap kWrappers[] = {
    {"coop_hero_collision", kHeroCollision, coop_hero_collision},
    {"coop_sword_hit", kSwordHit, coop_sword_hit},
    {"coop_code39", kCode39, coop_code39},
};

}  // namespace

uint8_t idx(uint16_t address) {
  for (size_t i = 0; i < kSwapSlots; ++i) {
    if (SWAP_ADDRS[i] == address) return static_cast<uint8_t>(i);
  }
  vl_base::fatal("address not in SWAP_ADDRS");
}

// Its own inverse: a second call restores both sides exactly.
void swap(Game& g) {
  for (size_t i = 0; i < kSwapSlots; ++i) std::swap(g.ram[SWAP_ADDRS[i]], g.coop_state.swap[i]);
}

// Wider fields are fed byte by byte with shifts, so a respawn_frames of $0102 enters as 02, 01 on
// any host. Changing the order or adding a field changes every hash value.
uint64_t hash(const CoopState& c) {
  vl_base::hash::Fnv1a64 h;
  for (uint8_t b : {c.enabled, c.p2_active, c.p2_in_ram, c.display_busy}) h.byte(b);
  h.bytes(c.swap);
  h.bytes(c.contact);
  h.byte(c.saved_hp);
  h.byte(static_cast<uint8_t>(c.respawn_frames));
  h.byte(static_cast<uint8_t>(c.respawn_frames >> 8));
  for (int i = 0; i < 4; ++i) h.byte(static_cast<uint8_t>(c.p2_deaths >> (8 * i)));
  for (uint8_t b : {c.spawn_dx, c.palette_xor, c.sprite_option}) h.byte(b);
  h.byte(static_cast<uint8_t>(c.respawn_delay));
  h.byte(static_cast<uint8_t>(c.respawn_delay >> 8));
  h.byte(c.mask_up);
  h.byte(c.p2_interacts);
  return h.value;
}

std::string to_json(const CoopStatus& s) {
  vl_base::json::Writer w(true);
  w.begin_object()
      .field("active", s.active)
      .field("p2_alive", s.p2_alive)
      .field("p2_hp", s.p2_hp)
      .field("hp_max", s.hp_max)
      .field("respawn_frames", s.respawn_frames)
      .field("p2_deaths", s.p2_deaths)
      .field("p2_page", s.p2_page)
      .field("p2_x", s.p2_x)
      .field("p2_y", s.p2_y)
      .field("p2_screen_x", s.p2_screen_x)
      .end_object();
  return w.take();
}

void register_coop_traps(Game& g) {
  // The name at $D5A7 is the sign that registration is done, so switching co-op on repeatedly is
  // harmless.
  if (const traps::TrapInfo* t = g.traps.get(kCode21); t != nullptr && t->name == "coop_code21") return;
  for (const CoopTrap& t : kOwnTraps) g.traps.register_with_cycles(t.name, kFixedBank, t.address, t.handler, 0);
  for (const CoopTrap& t : kWrappers) {
    const traps::TrapInfo* base = g.traps.get(t.address);
    if (base == nullptr) continue;
    // Read before registering, because the new entry replaces the one `base` points to.
    const uint64_t charge = base->cycles;
    g.traps.register_with_cycles(t.name, kFixedBank, t.address, t.handler, charge);
  }
}

std::vector<CoopRoutine> fixed_bank_routines(const Game& g) {
  std::vector<CoopRoutine> out;
  for (const CoopTrap& t : kOwnTraps) out.push_back({t.name, t.address});
  for (const CoopTrap& t : kWrappers) {
    if (g.traps.get(t.address) != nullptr) out.push_back({t.name, t.address});
  }
  return out;
}

void deactivate_player2(Game& g) {
  CoopState& c = g.coop_state;
  // A player waiting to respawn keeps the saved_hp of 0 set at his death, so only a living one
  // overwrites it.
  if (c.p2_active && c.respawn_frames == 0) c.saved_hp = c.swap[kSlotLife];
  c.p2_active = 0;
  c.p2_in_ram = 0;
  c.display_busy = 0;
  c.contact.fill(0);
  c.respawn_frames = 0;
}

void frame_end(Game& g) {
  const CoopState& c = g.coop_state;
  if (c.enabled && c.p2_active && g.ram[ram_map::kGameMode] != ram_map::mode::kSideView) deactivate_player2(g);
}

// --- the co-op routines ------------------------------------------------------------

void coop_code21(Game& g) {
  CoopState& c = g.coop_state;
  if (c.enabled == 1 && g.ram[ram_map::kGameMode] == ram_map::mode::kSideView) {
    c.stats[kStatFrameCycles] = 0;
    if (!c.p2_active) {
      if (g.ram[ram_map::kHeroState] == 1 && g.ram[ram_map::kTimer3] == 0) {
        place_player2(g, false, c.saved_hp != 0 ? c.saved_hp : g.ram[ram_map::kLife]);
        c.p2_active = 1;
        c.contact.fill(0);
      }
    } else if (c.respawn_frames != 0 && --c.respawn_frames == 0) {
      place_player2(g, true, title_traps::refill_value(g.ram[ram_map::kHeartContainers]));
    }
    if (c.p2_active && c.respawn_frames == 0) player2_update(g);
  }
  // Runs on every path and last, when RAM, buttons and registers are player 1's again.
  rom_body(g, kCode21);
}

void coop_heroes_display(Game& g) {
  CoopState& c = g.coop_state;
  if (c.p2_in_ram) {  // player 2's own update draws him
    ++c.stats[kStatInnerDisplays];
    rom_body(g, kDisplay);
    return;
  }
  // display_busy stops a display call made from within the two runs below from starting another
  // pair.
  if (c.display_busy || !present(g)) {
    rom_body(g, kDisplay);
    return;
  }
  c.display_busy = 1;
  const Regs entry = regs(g);
  rom_body(g, kDisplay);
  const Regs p1 = regs(g);
  std::array<uint8_t, kHeroSpriteBytes> p1_sprites;
  std::copy_n(g.ram.begin() + ram_map::kHeroSprites, kHeroSpriteBytes, p1_sprites.begin());

  swap(g);
  // Entries the routine leaves unwritten, or all eight on a blink frame, then stay hidden instead
  // of showing player 1's sprites again.
  for (size_t k = 0; k < 8; ++k) g.ram[ram_map::kHeroSprites + 4 * k] = kHiddenY;
  // Player 2's own hit lock (his bytes are in RAM now) blinks him.
  const uint8_t lock = g.ram[ram_map::kHitLock];
  const bool blink = (lock == 1 || lock == 2) && (g.ram[ram_map::kFrameCounter] & 1);
  if (!blink) {
    set_regs(g, entry);
    free_run(g, [&] { rom_body(g, kDisplay); });
  }
  std::array<uint8_t, kHeroSpriteBytes> p2_sprites;
  std::copy_n(g.ram.begin() + ram_map::kHeroSprites, kHeroSpriteBytes, p2_sprites.begin());
  swap(g);
  std::copy(p1_sprites.begin(), p1_sprites.end(), g.ram.begin() + ram_map::kHeroSprites);

  for (size_t k = 0; k < 8; ++k) {
    const uint8_t* s = &p2_sprites[4 * k];
    const uint16_t to = kP2Sprites[k];
    g.ram[to] = s[0];
    g.ram[to + 1] = s[1];
    // Byte 2 of a sprite entry holds the attributes: $02 with a palette_xor of 1 becomes $03.
    // Hidden entries keep theirs.
    g.ram[to + 2] = s[0] != kHiddenY ? static_cast<uint8_t>(s[2] ^ c.palette_xor) : s[2];
    g.ram[to + 3] = s[3];
  }
  ++c.stats[kStatDisplays];
  c.display_busy = 0;
  set_regs(g, p1);
}

void coop_le4d9(Game& g) {
  CoopState& c = g.coop_state;
  const uint8_t slot = g.cpu.x;
  if (slot > kLastEnemySlot || !c.enabled) {
    rom_body(g, kContactTest);
    return;
  }
  const Regs entry = regs(g);
  const uint8_t state = g.ram[ram_map::kEnemyExists + slot];
  const uint8_t item = g.ram[ram_map::kItemFlag];
  rom_body(g, kContactTest);
  const uint8_t e = g.ram[ram_map::kEnemyFlags + slot] & kTouching;
  // If player 1's test changed the enemy's state or the item flag, the object is no longer the one
  // player 2 would have met, so he is left out and the mark can only be player 1's.
  if (g.ram[ram_map::kEnemyExists + slot] != state || g.ram[ram_map::kItemFlag] != item || !fully_present(g)) {
    c.contact[slot] = e ? 1 : 0;
    return;
  }
  const Regs p1 = regs(g);
  swap(g);
  set_regs(g, entry);
  free_run(g, [&] { rom_body(g, kContactTest); });
  const uint8_t h = g.ram[ram_map::kEnemyFlags + slot] & kTouching;
  if (h) ++c.stats[kStatScores];
  swap(g);
  uint8_t& flags = g.ram[ram_map::kEnemyFlags + slot];
  // The second run overwrote the touching bit, so it is rebuilt as the OR of both results. Player
  // 1 alone gives mark 1, player 2 alone 2, both 3.
  flags = static_cast<uint8_t>((flags & ~kTouching) | e | h);
  set_regs(g, p1);
  c.contact[slot] = static_cast<uint8_t>((h ? 2 : 0) | (e ? 1 : 0));
}

void coop_hero_collision(Game& g) {
  CoopState& c = g.coop_state;
  cpu::Cpu& cpu = g.cpu;
  const uint8_t slot = cpu.x;
  if (slot > kLastEnemySlot || !(g.ram[ram_map::kEnemyFlags + slot] & kTouching) || !c.enabled) {
    enemy_traps::en_hero_collision(g);
    return;
  }
  uint8_t mark = c.contact[slot];
  // Consumed at once, so one contact cannot count again in a later call.
  c.contact[slot] = 0;
  if (mark == 0) mark = 1;  // touched, but not marked by the contact test: player 1
  if ((mark & 2) && fully_present(g)) {
    const uint8_t x = cpu.x;
    const uint8_t y = cpu.y;
    swap(g);
    free_run(g, [&] {
      in_frame<player_traps::pl_hero_hit>(g, kCollisionReturn);
      cpu.cycles += player_traps::kHeroHitCharge;
    });
    swap(g);
    ++c.stats[kStatScores];
    // The hit may change X and Y, while player 1's test below needs the enemy slot in X.
    cpu.x = x;
    cpu.y = y;
  }
  if (mark & 1) {
    enemy_traps::en_hero_collision(g);  // touching: on to the hit at $E2EF
    return;
  }
  // Only player 2 was touched, so the routine returns to its caller rather than going on to the
  // hit, with A and the flags as its AND leaves them.
  cpu.a = kTouching;
  routine_common::set_nz(cpu, cpu.a);
  cpu.cycles += enemy_traps::kHeroClearCycles;
}

void coop_sword_hit(Game& g) {
  both_players<player_traps::pl_sword_hit, player_traps::kSwordHitCharge>(g, [](uint8_t) { return false; });
}

void coop_code39(Game& g) {
  const uint8_t state = g.ram[routine_common::zp(ram_map::kEnemyExists, g.cpu.x)];
  both_players<player_traps::pl_code39, player_traps::kCode39Charge>(g, [&](uint8_t slot) {
    // An enemy whose state player 1 has just changed is not tested again for player 2.
    return g.ram[routine_common::zp(ram_map::kEnemyExists, slot)] != state || g.ram[ram_map::kSoundRequest] == 2;
  });
}

}  // namespace vl_core::coop

namespace vl_core::game {

void Game::set_coop(bool on) {
  coop::CoopState& c = coop_state;
  if (on) {
    coop::register_coop_traps(*this);
    // Only the step from off to on saves the picture unit's flag; a repeated call would otherwise
    // save the `true` written here and lose the user's setting.
    if (c.enabled == 0 && c.sprite_option) {
      c.saved_sprite_flag = ppu.unit.no_sprite_limit ? 1 : 0;
      ppu.unit.no_sprite_limit = true;
    }
    c.enabled = 1;
    return;
  }
  if (!c.enabled) return;
  if (c.saved_sprite_flag != coop::kNoSavedFlag) {
    ppu.unit.no_sprite_limit = c.saved_sprite_flag != 0;
    c.saved_sprite_flag = coop::kNoSavedFlag;
  }
  coop::deactivate_player2(*this);
  // The traps stay registered; with `enabled` at 0 they run player 1's part only.
  c.enabled = 0;
}

std::optional<coop::CoopStatus> Game::coop_status() const {
  // Meant for use between routines: while player 2's bytes are swapped into RAM, `swap` holds
  // player 1's.
  const coop::CoopState& c = coop_state;
  if (!c.enabled) return std::nullopt;
  coop::CoopStatus s;
  s.active = c.p2_active != 0;
  s.p2_alive = s.active && c.respawn_frames == 0;
  s.p2_hp = c.p2_active ? c.swap[coop::kSlotLife] : c.saved_hp;
  s.hp_max = title_traps::refill_value(ram[ram_map::kHeartContainers]);
  s.respawn_frames = c.respawn_frames;
  s.p2_deaths = c.p2_deaths;
  s.p2_page = c.swap[coop::kSlotPage];
  s.p2_x = c.swap[coop::kSlotX];
  s.p2_y = c.swap[coop::kSlotY];
  s.p2_screen_x = c.swap[coop::kSlotScreenX];
  return s;
}

uint64_t Game::coop_hash() const { return coop::hash(coop_state); }

void Game::coop_frame_end() { coop::frame_end(*this); }

void Game::coop_register_traps() { coop::register_coop_traps(*this); }

}  // namespace vl_core::game
