// The second player on a synthetic side-view cartridge: registration and the
// switch, the status and its JSON form, the hash, each co-op routine against
// the routine it replaces (player 2 absent: identical; present: the same
// cycles), spawn, update, death and respawn, the contact marks and the
// wrappers' second turn, the two-Hero display, the picture unit during free
// runs, state loads, and a long run that goes through a whole life of
// player 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vl_base/hash.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/coop.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/families.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/state.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/coop_cart.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
namespace coop = vl_core::coop;
namespace cart = vl_testkit::coop_cart;
using coop::CoopState;
using coop::idx;

// Entry addresses of the six routines that co-op takes over. The tests use them in two ways: as
// the start address handed to call(), and as the key under which a trap is looked up.
constexpr uint16_t kCode21 = 0xD5A7;
constexpr uint16_t kDisplay = 0xEBF0;
constexpr uint16_t kContact = 0xE4D9;
constexpr uint16_t kCollision = 0xD6C1;
constexpr uint16_t kSwordHit = 0xE677;
constexpr uint16_t kCode39 = 0xE558;

// Two bit orders are in play, mirror images of each other. The kPad values go to step2 as a raw
// controller byte, while the kHeld values are what the RAM button bytes hold: Right is $80 in the
// first and $01 in the second, Up $10 and $08. Mixing them up presses a different button.
constexpr uint8_t kPadRight = 0x80;
constexpr uint8_t kPadLeft = 0x40;
constexpr uint8_t kPadUp = 0x10;
constexpr uint8_t kHeldRight = 0x01;  // $F7/$F8 bits
constexpr uint8_t kHeldUp = 0x08;

// Builds the default cartridge once per process and hands out the same bytes afterwards. If the
// build fails, the failure is recorded in whichever test asked first, and later callers get the
// same empty image without a second build message.
const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> bytes = [] {
    auto built = cart::build();
    if (!built) ADD_FAILURE() << built.error();
    return built.value_or(std::vector<uint8_t>{});
  }();
  return bytes;
}

// A console past its first frame (the start-up code has run, the loop
// waits for the first NMI), co-op on or off.
std::unique_ptr<Game> booted(bool coop_on, const std::vector<uint8_t>& ines = image()) {
  auto g = cart::console(ines, coop_on);
  if (!g) {
    // A failed load still returns a Game, a blank one, so callers can dereference the result
    // without a null check; the recorded failure marks the test as failed.
    ADD_FAILURE() << "cartridge does not load";
    return std::make_unique<Game>();
  }
  g->step(0);
  return g;
}

// Runs one routine on the machine as it stands and returns the cycles it took. A failed call is
// recorded as a test failure and yields 0, so two failed calls would compare equal in a cycle
// check; the recorded failure is what exposes them.
uint64_t call(Game& g, uint16_t address) {
  auto r = vl_testkit::call::call_routine(g, address, 1'000'000);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(0);
}

// Player 2 present, built from player 1's RAM with the given bytes changed.
void put_player2(Game& g, std::initializer_list<std::pair<uint16_t, uint8_t>> bytes = {}) {
  CoopState& c = g.coop_state;
  // The copy comes first and the overrides second, so a byte that is not listed has player 1's
  // value at this moment. Changes made to RAM after this call concern player 1 alone, which
  // several tests use to send the two players to different places.
  for (size_t i = 0; i < coop::kSwapSlots; ++i) c.swap[i] = g.ram[coop::SWAP_ADDRS[i]];
  // idx ends the process for an address outside the swap table, so an override can name only bytes
  // that belong to a player, not ones both share.
  for (auto [address, value] : bytes) c.swap[idx(address)] = value;
  c.p2_active = 1;
  // Present means p2_active set and respawn_frames at 0. A test that wants him down sets
  // respawn_frames to a non-zero value after this.
  c.respawn_frames = 0;
}

// Reads player 2's copy of a per-player byte. Between calls his bytes sit in the swap array while
// RAM holds player 1's, so reading g.ram at the same address gives the other player.
uint8_t p2(const Game& g, uint16_t address) { return g.coop_state.swap[idx(address)]; }

// Compares the processor, the mapper, work RAM and battery RAM. The co-op state is left out on
// purpose of the comparison's use: one side often has co-op on and the other off.
void expect_same_machine(const Game& a, const Game& b) {
  EXPECT_EQ(a.cpu, b.cpu);
  EXPECT_EQ(a.mmc1, b.mmc1);
  for (size_t i = 0; i < a.ram.size(); ++i) {
    if (a.ram[i] != b.ram[i]) {
      ADD_FAILURE() << fmt::format("RAM ${:04X}: {:02X} against {:02X}", i, a.ram[i], b.ram[i]);
      // Stops at the first differing byte, since one early difference can spread over much of RAM
      // and bury the message that matters. Battery RAM is then not compared.
      return;
    }
  }
  EXPECT_EQ(a.battery_ram, b.battery_ram);
}

// --- registration and the switch ------------------------------------------------------

TEST(CoopRegistration, WrapsTheFamiliesWithTheirChargesInBankSeven) {
  Game g;
  // The families go in first because three of the co-op routines wrap a trap that must already be
  // there.
  vl_core::families::register_native_families(g);
  // Counted between the two registrations: of the six rows below, the display, contact and update
  // routines add a trap, and collision, sword and projectile take the place of an existing one,
  // which gives before + 3.
  const size_t before = g.traps.size();
  coop::register_coop_traps(g);
  struct Row {
    const char* name;
    uint16_t address;
    uint64_t charge;
  } rows[] = {
      {"coop_code21", kCode21, 0},
      {"coop_heroes_display", kDisplay, 0},
      {"coop_le4d9", kContact, 0},
      {"coop_hero_collision", kCollision, 0},
      {"coop_sword_hit", kSwordHit, vl_core::player_traps::kSwordHitCharge},
      {"coop_code39", kCode39, vl_core::player_traps::kCode39Charge},
  };
  EXPECT_EQ(g.traps.size(), before + 3);  // the wrappers replace traps
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto* t = g.traps.get(r.address);
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, r.name);
    EXPECT_EQ(t->cycles, r.charge);
    EXPECT_EQ(t->bank, std::optional<uint8_t>(7));
    EXPECT_TRUE(t->reproduces_rom());
  }
}

// Without the families there is nothing at the three wrapped addresses. Registration then skips
// those wrappers instead of installing one with no routine behind it, and the three stand-alone
// routines still go in.
TEST(CoopRegistration, WrappersNeedATrapToWrap) {
  Game g;
  coop::register_coop_traps(g);
  EXPECT_EQ(g.traps.size(), 3u);
  EXPECT_EQ(g.traps.get(kCollision), nullptr);
  EXPECT_EQ(g.traps.get(kSwordHit), nullptr);
  EXPECT_EQ(g.traps.get(kCode39), nullptr);
}

// Switching on saves the picture unit's sprite flag and forces it to true. If a second switch-on
// saved again, it would store the forced value 1 in place of the user's 0, and switching off would
// leave the sprite limit disabled for good.
TEST(CoopSwitch, TwiceOnLeavesOneSetAndSavesTheSpriteFlagOnce) {
  Game g;
  vl_core::families::register_native_families(g);
  g.ppu.unit.no_sprite_limit = false;
  g.set_coop(true);
  // Taken after the first switch-on as the reference. The repeated switch-on and the direct
  // registration below must leave the same handler and cycle charge at each address, not merely
  // the same number of traps.
  const auto traps = g.traps.iter();
  EXPECT_TRUE(g.ppu.unit.no_sprite_limit);
  EXPECT_EQ(g.coop_state.saved_sprite_flag, 0);
  g.set_coop(true);
  coop::register_coop_traps(g);
  EXPECT_EQ(g.coop_state.saved_sprite_flag, 0) << "saved again from the forced flag";
  ASSERT_EQ(g.traps.iter().size(), traps.size());
  for (const auto& [address, t] : traps) {
    EXPECT_EQ(g.traps.get(address)->handler, t.handler);
    EXPECT_EQ(g.traps.get(address)->cycles, t.cycles);
  }
  g.set_coop(false);
  EXPECT_FALSE(g.ppu.unit.no_sprite_limit);
  // The marker for no saved flag has to come back here, so that the next switch-on takes a fresh
  // copy of the flag instead of relying on an old one.
  EXPECT_EQ(g.coop_state.saved_sprite_flag, coop::kNoSavedFlag);
  EXPECT_EQ(g.coop_state.enabled, 0);
  EXPECT_EQ(g.traps.get(kCode21)->name, "coop_code21") << "the routines stay registered";
  // Without sprite_option the flag is left alone.
  g.coop_state.sprite_option = 0;
  g.set_coop(true);
  EXPECT_FALSE(g.ppu.unit.no_sprite_limit);
  g.set_coop(false);
  EXPECT_FALSE(g.ppu.unit.no_sprite_limit);
}

// Switching off and leaving side view remove player 2 alike: a present
// player 2 keeps his life in saved_hp, a downed one leaves it as it was.
TEST(CoopSwitch, DeactivationKeepsThePresentPlayersLife) {
  // The expected saved_hp tells the two situations apart: with the swap life at 50, a present
  // player stores 50, while one with 12 respawn frames left keeps the 0 already in saved_hp,
  // though his swap still holds 50.
  struct Case {
    const char* name;
    uint16_t respawn_frames;
    bool switch_off;  // else: leave side view
    uint8_t saved_hp;
  } cases[] = {
      {"present, switched off", 0, true, 50},
      {"present, side view left", 0, false, 50},
      {"down, switched off", 12, true, 0},
      {"down, side view left", 12, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = booted(true);
    put_player2(*g, {{ram_map::kLife, 50}});
    g->coop_state.respawn_frames = k.respawn_frames;
    // Filled with non-zero marks so that the clearing expected below can be seen.
    g->coop_state.contact = {1, 2, 3, 0, 0, 1};
    // The saved flag belongs to the switch, not to player 2's presence. Leaving side view must
    // keep this 0, because co-op is still on and will need it when switched off; switching off
    // must replace it with the no-flag marker.
    g->coop_state.saved_sprite_flag = 0;
    if (k.switch_off) {
      g->set_coop(false);
    } else {
      g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
      // The mode is only a RAM byte, so a frame has to run before the co-op code notices that side
      // view is gone.
      g->step(0);
    }
    const CoopState& c = g->coop_state;
    EXPECT_EQ(c.saved_hp, k.saved_hp);
    EXPECT_EQ(c.p2_active, 0);
    EXPECT_EQ(c.respawn_frames, 0);
    EXPECT_EQ(c.contact, (std::array<uint8_t, 6>{}));
    EXPECT_EQ(c.enabled, k.switch_off ? 0 : 1);
    EXPECT_EQ(c.saved_sprite_flag, k.switch_off ? coop::kNoSavedFlag : 0);
  }
}

TEST(CoopSwitch, PlayerTwosUpAndAIsTakenAsAOnlyWhileOn) {
  struct Case {
    // Only the exact value $11 is changed, to $01. With one more button held, $13, or with Up
    // alone, $10, the byte is stored as it came, and with co-op off $11 passes through too.
    bool on;
    uint8_t pad, stored;
  } cases[] = {{true, 0x11, 0x01}, {true, 0x13, 0x13}, {true, 0x10, 0x10}, {false, 0x11, 0x11}};
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("on {} pad {:02X}", k.on, k.pad));
    Game g;
    g.set_coop(k.on);
    g.step2(0, k.pad);
    EXPECT_EQ(g.ports.pad2, k.stored);
  }
}

// --- read-outs ------------------------------------------------------------------

TEST(CoopStatus, AbsentWhileOffEvenWithPlayerTwosBytes) {
  Game g;
  g.coop_state.p2_active = 1;
  // Plausible player 2 bytes are planted while the switch is off: presence of the status must
  // depend on the switch and not on what the state happens to contain.
  g.coop_state.swap.fill(0x33);
  EXPECT_FALSE(g.coop_status().has_value());
  g.set_coop(true);
  EXPECT_TRUE(g.coop_status().has_value());
}

TEST(CoopStatus, ReadsTheSwapWhileActiveAndSavedHpOtherwise) {
  Game g;
  g.set_coop(true);
  CoopState& c = g.coop_state;
  c.swap[idx(ram_map::kLife)] = 90;
  c.swap[idx(ram_map::kHeroXPage)] = 2;
  c.swap[idx(ram_map::kHeroXLow)] = 0x44;
  c.swap[idx(ram_map::kHeroY)] = 0x99;
  c.swap[idx(ram_map::kHeroScreenX)] = 0x55;
  c.saved_hp = 17;
  // Larger than 16 bits can hold: a status that narrowed the counter would report 70000 - 65536 =
  // 4464.
  c.p2_deaths = 70000;
  g.ram[ram_map::kHeartContainers] = 8;  // 8 x 32 - 1 in 8 bits
  auto waiting = g.coop_status();
  ASSERT_TRUE(waiting);
  // While he is inactive the life comes from saved_hp (17) and not from the swap (90), but the
  // position still comes from the swap. The maximum with 8 containers is 8 x 32 - 1 = 255.
  EXPECT_EQ(*waiting, (coop::CoopStatus{false, false, 17, 0xFF, 0, 70000, 2, 0x44, 0x99, 0x55}));
  c.p2_active = 1;
  // Active with frames left to wait is the downed state: active is true and p2_alive false. The
  // life now comes from the swap, and 3 containers give 3 x 32 - 1 = 95.
  c.respawn_frames = 9;
  g.ram[ram_map::kHeartContainers] = 3;
  EXPECT_EQ(*g.coop_status(), (coop::CoopStatus{true, false, 90, 95, 9, 70000, 2, 0x44, 0x99, 0x55}));
  c.respawn_frames = 0;
  EXPECT_TRUE(g.coop_status()->p2_alive);
}

TEST(CoopStatus, JsonIsPrettyInFieldOrder) {
  // The two flags differ and the numbers are all distinct, so a swapped pair of fields would
  // change the text. The closing brace is the last character, with no newline after it.
  EXPECT_EQ(coop::to_json({true, false, 63, 127, 60, 2, 1, 200, 160, 8}),
            "{\n"
            "  \"active\": true,\n"
            "  \"p2_alive\": false,\n"
            "  \"p2_hp\": 63,\n"
            "  \"hp_max\": 127,\n"
            "  \"respawn_frames\": 60,\n"
            "  \"p2_deaths\": 2,\n"
            "  \"p2_page\": 1,\n"
            "  \"p2_x\": 200,\n"
            "  \"p2_y\": 160,\n"
            "  \"p2_screen_x\": 8\n"
            "}");
}

TEST(CoopHash, DefaultIsTheProtocolByteOrder) {
  // Written out by hand: four flag bytes, then zeros for the 46 swap bytes, 6 contact marks, saved
  // life, 2 bytes of respawn frames and 4 of deaths, then the options with their defaults. The
  // delay of 60 appears as 60, 0, low byte first. That makes 4 + 59 + 7 = 70 bytes.
  std::vector<uint8_t> bytes = {0, 0, 0, 0};
  bytes.insert(bytes.end(), 46 + 6 + 1 + 2 + 4, 0);
  bytes.insert(bytes.end(), {32, 1, 1, 60, 0, 1, 1});
  EXPECT_EQ(coop::hash(CoopState{}), vl_base::hash::fnv1a64(bytes));
  Game g;
  EXPECT_EQ(g.coop_hash(), coop::hash(CoopState{}));

  // Every field a value of its own, so that any other order differs.
  CoopState c;
  c.enabled = 1;
  c.p2_active = 2;
  c.p2_in_ram = 3;
  c.display_busy = 4;
  // Runs from $10 to $3D over the 46 slots, clear of the values used for the other fields, so a
  // misplaced swap block cannot match by chance.
  for (size_t i = 0; i < c.swap.size(); ++i) c.swap[i] = static_cast<uint8_t>(0x10 + i);
  c.contact = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65};
  c.saved_hp = 0x70;
  // The wider fields are chosen so that their bytes count upwards when stored low byte first:
  // $7271 becomes $71, $72, and the death counter $76757473 becomes $73 to $76. A big-endian hash
  // would break the sequence.
  c.respawn_frames = 0x7271;
  c.p2_deaths = 0x76757473;
  c.spawn_dx = 0x80;
  c.palette_xor = 0x81;
  c.sprite_option = 0x82;
  c.respawn_delay = 0x8483;
  c.mask_up = 0x85;
  c.p2_interacts = 0x86;
  bytes = {1, 2, 3, 4};
  for (uint8_t b : c.swap) bytes.push_back(b);
  bytes.insert(bytes.end(), {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,
                             0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86});
  EXPECT_EQ(coop::hash(c), vl_base::hash::fnv1a64(bytes));
}

TEST(CoopHash, EveryHashedFieldCountsAndTheDiagnosticsDoNot) {
  const uint64_t base = coop::hash(CoopState{});
  // One change per row, applied to a fresh default state. Wide fields are changed in their top
  // byte: $0100 for respawn_frames, $01000000 for the deaths, and $013C for the delay, whose low
  // byte is still the default 60. A hash that took only the low bytes would miss these.
  const std::pair<const char*, std::function<void(CoopState&)>> hashed[] = {
      {"enabled", [](CoopState& c) { c.enabled = 1; }},
      {"p2_active", [](CoopState& c) { c.p2_active = 1; }},
      {"p2_in_ram", [](CoopState& c) { c.p2_in_ram = 1; }},
      {"display_busy", [](CoopState& c) { c.display_busy = 1; }},
      {"swap first", [](CoopState& c) { c.swap[0] = 1; }},
      {"swap last", [](CoopState& c) { c.swap[45] = 1; }},
      {"contact", [](CoopState& c) { c.contact[5] = 2; }},
      {"saved_hp", [](CoopState& c) { c.saved_hp = 1; }},
      {"respawn_frames high", [](CoopState& c) { c.respawn_frames = 0x100; }},
      {"p2_deaths top", [](CoopState& c) { c.p2_deaths = 0x01000000; }},
      {"spawn_dx", [](CoopState& c) { c.spawn_dx = 33; }},
      {"palette_xor", [](CoopState& c) { c.palette_xor = 2; }},
      {"sprite_option", [](CoopState& c) { c.sprite_option = 0; }},
      {"respawn_delay high", [](CoopState& c) { c.respawn_delay = 0x013C; }},
      {"mask_up", [](CoopState& c) { c.mask_up = 0; }},
      {"p2_interacts", [](CoopState& c) { c.p2_interacts = 0; }},
  };
  for (const auto& [name, change] : hashed) {
    CoopState c;
    change(c);
    EXPECT_NE(coop::hash(c), base) << name;
  }
  CoopState c;
  // The counters in stats and the saved sprite flag stay out of the hash, so two machines that
  // differ only in these still count as being in the same state.
  c.stats = {1, 2, 3, 4, 5, 6};
  c.saved_sprite_flag = 1;
  EXPECT_EQ(coop::hash(c), base);
}

TEST(CoopSwapTable, SlotsOfAddressesAndTheFatalMiss) {
  EXPECT_EQ(idx(ram_map::kFairyFlight), 0);
  EXPECT_EQ(idx(ram_map::kHeroScreenX), 16);
  EXPECT_EQ(idx(ram_map::kHitLock), 34);
  // The table has 46 entries, so slot 45 is the last one.
  EXPECT_EQ(idx(ram_map::kDoorCounter), 45);
  // The hit-lock pace is a single byte shared by both players and has no slot. The lookup ends the
  // process with code 101 rather than returning some index, and the exit is observed in a child
  // process.
  EXPECT_EXIT(idx(ram_map::kHitLockPace), testing::ExitedWithCode(101), "address not in SWAP_ADDRS");
}

TEST(CoopState, ALoadedStateWithCoopOnRegistersTheRoutines) {
  auto source = booted(true);
  auto s = std::make_unique<vl_core::state::GameState>();
  source->save_state_into(*s);
  Game g;
  // The receiving Game has never been switched to co-op; it has only the plain families. Loading
  // has to add the co-op routines by itself, and the wrappers again need these families in place
  // before that happens.
  vl_core::families::register_native_families(g);
  g.load_state(*s);
  EXPECT_EQ(g.traps.get(kCode21)->name, "coop_code21");
  EXPECT_EQ(g.traps.get(kSwordHit)->name, "coop_sword_hit");
  EXPECT_EQ(g.traps.get(kSwordHit)->cycles, vl_core::player_traps::kSwordHitCharge);
  EXPECT_EQ(g.coop_state, source->coop_state);
  // Co-op off in the state: nothing registered.
  s->coop.enabled = 0;
  Game off;
  vl_core::families::register_native_families(off);
  off.load_state(*s);
  EXPECT_EQ(off.traps.get(kCode21), nullptr);
  EXPECT_EQ(off.traps.get(kSwordHit)->name,
            std::string_view("bank7_Sword_Hit_Detection_maybe__probably_part_of_it_at_least"));
}

// --- each routine against the one it replaces --------------------------------------

struct RoutineCase {
  const char* name;
  uint16_t address;
  // Run on both machines of a pair before the call, so it must depend on nothing but the Game it
  // is given.
  std::function<void(Game&)> setup;
  bool p2_turn;  // player 2 present gets a run of his own
};

// Player 1 at the enemy (touching).
void touching(Game& g) {
  // Four pixels from the enemy, well inside the reach of the contact test, which the long run
  // shows to begin at 15 pixels. World x and screen x are moved together, which assumes the camera
  // at 0.
  g.ram[ram_map::kHeroXLow] = cart::kEnemyX - 4;
  g.ram[ram_map::kHeroScreenX] = cart::kEnemyX - 4;
}
// The enemy in slot 0 on screen with 10 hit points; Hero's sword over it.
void enemy_on_screen(Game& g) {
  g.ram[ram_map::kEnemyScreenX] = cart::kEnemyX;
  g.ram[ram_map::kEnemyHp] = 10;
}
void sword_at_enemy(Game& g) {
  touching(g);
  // Hero and sword are placed without touching the enemy's bytes. Keeping the two halves apart
  // lets the wrapper test prepare the target on all machines and the Hero on some of them.
  g.ram[ram_map::kSwordY] = cart::kGroundY;
  g.ram[ram_map::kSwordX] = cart::kEnemyX;
}
void sword_out(Game& g) {
  enemy_on_screen(g);
  sword_at_enemy(g);
}
// A projectile in slot 1 (a type the shield cannot block, knock-back 2)
// whose sprite (entry 12, $0230) is at Hero's shield box when Hero stands at
// y $A0, screen x $10.
void projectile_flying(Game& g) {
  g.ram[ram_map::kEnemyType + 1] = 0x17;
  g.ram[ram_map::kEnemyExists + 1] = 1;
  g.ram[ram_map::kProjectileSpriteOffset + 1] = 0x20;
  // A sprite entry is y, tile, attributes, x, so entry 12 has its y at offset 48 and its x at
  // offset 51 of the buffer.
  g.ram[ram_map::kSpriteBuffer + 48] = cart::kGroundY - 4;
  g.ram[ram_map::kSpriteBuffer + 51] = 0x10;
  g.ram[ram_map::kEnemyCounter + 1] = 2;
}
void hero_at_projectile(Game& g) {
  g.ram[ram_map::kHeroY] = cart::kGroundY;
  g.ram[ram_map::kHeroScreenX] = 0x10;
}
void projectile(Game& g) {
  projectile_flying(g);
  hero_at_projectile(g);
}
// Hero somewhere nothing reaches him, no sword out.
void away(Game& g) {
  // Only per-player and sword bytes change here; enemy and projectile stay where the setup put
  // them. The sword's y of $F8 is below the 240 visible lines, so it is out of reach as well.
  g.ram[ram_map::kHeroXLow] = 0x20;
  g.ram[ram_map::kHeroScreenX] = 0x20;
  g.ram[ram_map::kHeroY] = 0x40;
  g.ram[ram_map::kSwordY] = 0xF8;
}

std::vector<RoutineCase> routine_cases() {
  // The slot routines take the slot number in register X. The extra step may be absent, and
  // calling an empty std::function throws, hence the test before it runs. The returned lambda
  // captures by value because the arguments are gone when it is used.
  auto at_x = [](uint8_t x, std::function<void(Game&)> more = nullptr) {
    return [=](Game& g) {
      g.cpu.x = x;
      if (more) more(g);
    };
  };
  // The last column is false where player 2 gets no run: outside side view, for slot 6 (marks
  // exist for slots 0 to 5), for a collision that carries no mark of his, and after a kill by
  // player 1. A sword test with no sword out still gives him a turn.
  return {
      {"update", kCode21, [](Game& g) { g.ram[ram_map::kTimer3] = 2; }, true},
      {"update outside side view", kCode21, [](Game& g) { g.ram[ram_map::kGameMode] = ram_map::mode::kOverworld; }, false},
      {"contact, apart", kContact, at_x(0), true},
      {"contact, touching", kContact, at_x(0, touching), true},
      {"contact, slot 6", kContact, at_x(6, touching), false},
      {"collision, apart", kCollision, at_x(0), false},
      {"collision, touching", kCollision, at_x(0, [](Game& g) {
         touching(g);
         g.ram[ram_map::kEnemyFlags] = 0x10;
       }), false},
      {"sword, none out", kSwordHit, at_x(0), true},
      {"sword, a hit", kSwordHit, at_x(0, sword_out), true},
      {"sword, a kill", kSwordHit, at_x(0, [](Game& g) {
         sword_out(g);
         g.ram[ram_map::kEnemyHp] = 1;
       }), false},
      {"projectile, a hit", kCode39, at_x(1, projectile), true},
      {"projectile, apart", kCode39, at_x(1, [](Game& g) {
         projectile_flying(g);
         away(g);
       }), true},
      {"display", kDisplay, [](Game& g) { g.ram[ram_map::kHitLock] = 3; }, true},
  };
}

// Co-op on with player 2 not there (waiting, or down) leaves registers, RAM
// and cycles exactly as the routine does with co-op off.
TEST(CoopRoutines, PlayerTwoAbsentIsTheRoutineItself) {
  for (const RoutineCase& k : routine_cases()) {
    for (bool down : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", k.name, down ? ", player 2 down" : ""));
      auto off = booted(false);
      auto on = booted(true);
      k.setup(*off);
      k.setup(*on);
      if (down) {
        // The downed player is added only to the co-op machine; put_player2 writes to the co-op
        // state and leaves RAM alone, so the two machines still match. Five frames of waiting are
        // more than one call can use up.
        put_player2(*on);
        on->coop_state.respawn_frames = 5;
      } else {
        on->ram[ram_map::kHeroState] = 0;  // player 2 cannot spawn
        // The same byte is cleared on the machine without co-op, otherwise the RAM comparison
        // would fail on the setup itself.
        off->ram[ram_map::kHeroState] = 0;
      }
      const uint64_t cycles_off = call(*off, k.address);
      const uint64_t cycles_on = call(*on, k.address);
      EXPECT_EQ(cycles_on, cycles_off);
      // Cycles alone are not enough: player 2's code could take its time from nowhere and still
      // leave a changed register or RAM byte behind.
      expect_same_machine(*on, *off);
    }
  }
}

// Player 2's turns are free: with him present every routine takes the
// cycles it takes without him, and the stats hold what his runs took.
TEST(CoopRoutines, PlayerTwoPresentTakesNoEmulatedCycles) {
  for (const RoutineCase& k : routine_cases()) {
    SCOPED_TRACE(k.name);
    auto absent = booted(true);
    auto present = booted(true);
    k.setup(*absent);
    k.setup(*present);
    // With Hero state 0 player 2 cannot spawn, so this machine stays without him even during the
    // update routine.
    absent->ram[ram_map::kHeroState] = 0;
    put_player2(*present);
    const uint64_t c_absent = call(*absent, k.address);
    const uint64_t c_present = call(*present, k.address);
    EXPECT_EQ(c_present, c_absent);
    // The returned count and the processor's own clock must both agree, so time spent on player 2
    // cannot show up later in the frame.
    EXPECT_EQ(present->cpu.cycles, absent->cpu.cycles);
    EXPECT_EQ(absent->coop_state.stats[coop::kStatTotalCycles], 0u);
    // Checks both directions: a run of his must be counted in the statistics, and a case without a
    // turn for him must leave the counter at 0.
    EXPECT_EQ(present->coop_state.stats[coop::kStatTotalCycles] > 0, k.p2_turn);
  }
}

// --- player 2's frame ------------------------------------------------------------

TEST(CoopUpdate, SpawnBuildsPlayerTwoFromPlayerOne) {
  struct Case {
    const char* name;
    uint8_t saved_hp;
    uint8_t life;
  } cases[] = {{"first spawn: player 1's life", 0, 0x7F}, {"after leaving: the saved life", 33, 33}};
  // A saved life of 0 means there is none to restore, so he gets player 1's $7F; 33 is handed back
  // as it is.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = booted(true);
    // These four bytes are non-zero in player 1's RAM to show that the spawn clears them. A plain
    // copy would bring player 2 in flying as a fairy, dying, invincible or already moving.
    g->ram[ram_map::kFairyFlight] = 5;
    g->ram[ram_map::kDeathCounter] = 1;
    g->ram[ram_map::kHitTimer] = 7;
    g->ram[ram_map::kHeroSpeed] = 0x30;
    g->coop_state.saved_hp = k.saved_hp;
    call(*g, kCode21);
    const CoopState& c = g->coop_state;
    ASSERT_EQ(c.p2_active, 1);
    EXPECT_EQ(p2(*g, ram_map::kFairyFlight), 0);
    EXPECT_EQ(p2(*g, ram_map::kHeroXPage), 0);
    // The distance of 32 is the default spawn_dx, added to player 1's x.
    EXPECT_EQ(p2(*g, ram_map::kHeroXLow), cart::kHeroX + 32);
    EXPECT_EQ(p2(*g, ram_map::kHeroSpeed), 0);
    EXPECT_EQ(p2(*g, ram_map::kHeroState), 1);
    EXPECT_EQ(p2(*g, ram_map::kDeathCounter), 0);
    EXPECT_EQ(p2(*g, ram_map::kHitTimer), 0);
    EXPECT_EQ(p2(*g, ram_map::kLife), k.life);
    EXPECT_EQ(p2(*g, ram_map::kHeroY), cart::kGroundY);
    // The update ran in the same frame: the Hero update set the screen x.
    EXPECT_EQ(p2(*g, ram_map::kHeroScreenX), cart::kHeroX + 32);
    EXPECT_EQ(c.stats[coop::kStatUpdates], 1u);
    // saved_hp follows the present player's life from his first update on, so even the first
    // spawn, which started from 0, ends with it filled in.
    EXPECT_EQ(c.saved_hp, k.life);
    EXPECT_EQ(g->ram[ram_map::kHeroXLow], cart::kHeroX) << "player 1 stays";
  }
}

TEST(CoopUpdate, SpawnWaitsForPlayerOne) {
  auto g = booted(true);
  // Three calls for three situations: a running timer blocks the spawn, Hero state 2 blocks it,
  // and state 1 finally allows it. Nothing here resets the timer in between; it has to have run
  // out by the last call.
  g->ram[ram_map::kTimer3] = 1;
  call(*g, kCode21);
  EXPECT_EQ(g->coop_state.p2_active, 0);
  g->ram[ram_map::kHeroState] = 2;
  call(*g, kCode21);
  EXPECT_EQ(g->coop_state.p2_active, 0);
  g->ram[ram_map::kHeroState] = 1;
  call(*g, kCode21);
  EXPECT_EQ(g->coop_state.p2_active, 1);
}

TEST(CoopUpdate, SpawnStaysOnScreen) {
  struct Case {
    uint8_t camera_page, camera_x, page, x;
    // The first row lands exactly on the right limit: $E0 + 32 and camera $10 + 240 are both
    // $0100. In the third, $0080 + 32 = $00A0 is left of the camera at $0100 and is raised to it.
    // In the last, the 16-bit sum wraps to $0010, which is below $FF80 and so is treated the same
    // way.
    uint16_t expected;
  } cases[] = {
      {0, 0x10, 0, 0xE0, 0x0100},  // camera + 240
      {0, 0x10, 0, 0x00, 0x0020},
      {0x01, 0x00, 0x00, 0x80, 0x0100},  // left of the camera
      {0xFF, 0x80, 0xFF, 0xF0, 0xFF80},  // x + 32 wraps to $0010: the camera
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("camera {:02X}{:02X} x {:02X}{:02X}", k.camera_page, k.camera_x, k.page, k.x));
    auto g = booted(true);
    g->ram[ram_map::kCameraPage] = k.camera_page;
    g->ram[ram_map::kCameraX] = k.camera_x;
    g->ram[ram_map::kHeroXPage] = k.page;
    g->ram[ram_map::kHeroXLow] = k.x;
    call(*g, kCode21);
    // Page and low byte are joined before comparing, as the limits can move him over a page
    // boundary. No button is held, so the update in the same call does not shift the result.
    EXPECT_EQ(p2(*g, ram_map::kHeroXPage) * 256 + p2(*g, ram_map::kHeroXLow), k.expected);
  }
}

TEST(CoopUpdate, ControllerTwoDrivesPlayerTwoAndRamIsPutBack) {
  auto g = booted(true);
  put_player2(*g);
  // Player 1's buttons are given values player 2's do not have. During his update the button bytes
  // must carry controller two's input, and afterwards these values must be back, or player 1 would
  // act on the other pad.
  g->ram[ram_map::kNewButtons] = 0x40;
  g->ram[ram_map::kHeldButtons] = 0x42;
  g->ram[ram_map::kNewButtons2] = kHeldRight;
  g->ram[ram_map::kHeldButtons2] = kHeldRight;
  g->ram[ram_map::kInputFlag] = 0;
  const uint8_t p1_x = g->ram[ram_map::kHeroXLow];
  const uint8_t p2_x = p2(*g, ram_map::kHeroXLow);
  call(*g, kCode21);
  // One pixel to the right is the proof that his own buttons reached the Hero update, since player
  // 1's x stays where it was.
  EXPECT_EQ(p2(*g, ram_map::kHeroXLow), p2_x + 1);
  EXPECT_EQ(g->ram[ram_map::kHeroXLow], p1_x);
  EXPECT_EQ(g->ram[ram_map::kNewButtons], 0x40);
  EXPECT_EQ(g->ram[ram_map::kHeldButtons], 0x42);
  EXPECT_EQ(g->ram[ram_map::kInputFlag], 0);
  EXPECT_EQ(g->mmc1.prg, 2) << "the saved bank is mapped again";
}

// Up held by player 2 counts only in the air (mask_up), and always with the
// mask off.
TEST(CoopUpdate, UpIsMaskedOnTheGround) {
  struct Case {
    uint8_t in_air, mask_up, counted;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {0, 0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("in air {} mask {}", k.in_air, k.mask_up));
    auto g = booted(true);
    // With y at $20 he is far above the fall limit, so one frame in the air cannot end in a death
    // that would upset the case.
    put_player2(*g, {{ram_map::kInAir, k.in_air}, {ram_map::kHeroY, 0x20}});
    g->coop_state.mask_up = k.mask_up;
    g->ram[ram_map::kHeldButtons2] = kHeldUp;
    g->ram[0x0630] = 0;
    call(*g, kCode21);
    // This cartridge's byte at $0630 goes from 0 to 1 when the Hero update sees Up held, which
    // makes the masking visible from outside.
    EXPECT_EQ(g->ram[0x0630], k.counted);
  }
}

TEST(CoopUpdate, TimersOfPlayerTwo) {
  struct Case {
    const char* name;
    uint8_t pace;  // RAM $0500
    uint8_t lock_after;
  } cases[] = {{"hit lock runs at pace 20", 20, 2}, {"and stands otherwise", 19, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = booted(true);
    // Start values cover the edges: 1 goes down to 0, and the recoil timer already at 0 stays
    // there instead of wrapping to $FF. The others each lose one in this single frame.
    put_player2(*g, {{ram_map::kScreenTimer, 1}, {ram_map::kRecoilTimer, 0}, {ram_map::kTimer3, 5},
                     {ram_map::kTimer4, 9}, {ram_map::kHitTimer, 4}, {ram_map::kHitLock, 3},
                     {ram_map::kStabTimer, 2}, {ram_map::kHeroAction, 0}});
    // The pace byte is set in RAM and not among player 2's bytes because both players share it.
    // Only at 20 does his hit lock go from 3 to 2; at 19 it stays at 3 while the other timers
    // still run.
    g->ram[ram_map::kHitLockPace] = k.pace;
    g->ram[ram_map::kHitTimer] = 4;  // player 1's stay as they are
    call(*g, kCode21);
    EXPECT_EQ(p2(*g, ram_map::kScreenTimer), 0);
    EXPECT_EQ(p2(*g, ram_map::kRecoilTimer), 0);
    EXPECT_EQ(p2(*g, ram_map::kTimer3), 4);
    EXPECT_EQ(p2(*g, ram_map::kTimer4), 8);
    EXPECT_EQ(p2(*g, ram_map::kHitTimer), 3);
    EXPECT_EQ(p2(*g, ram_map::kHitLock), k.lock_after);
    EXPECT_EQ(p2(*g, ram_map::kStabTimer), 1);
    EXPECT_EQ(p2(*g, ram_map::kHeroAction), 6);
    EXPECT_EQ(g->ram[ram_map::kHitTimer], 4);
  }
}

TEST(CoopUpdate, KeptOnScreenWithTheVelocityStopped) {
  auto g = booted(true);
  g->ram[ram_map::kCameraX] = 0x30;
  // He stands exactly on the left edge, camera $30 and x $30, and holds Left. The step would take
  // him off the screen, so x is held at the edge, and the speed is zeroed so that it does not keep
  // pushing against it.
  put_player2(*g, {{ram_map::kHeroXLow, 0x30}, {ram_map::kHeroSpeed, 0x55}});
  g->ram[ram_map::kHeldButtons2] = 0x02;  // Left
  call(*g, kCode21);
  EXPECT_EQ(p2(*g, ram_map::kHeroXLow), 0x30);
  EXPECT_EQ(p2(*g, ram_map::kHeroSpeed), 0);
}

TEST(CoopUpdate, DeathByLifeOrFall) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> bytes;
    bool dies;
  } cases[] = {
      {"no life, invincibility ends now", {{ram_map::kDeathCounter, 1}, {ram_map::kHitTimer, 1}}, true},
      {"no life, still invincible", {{ram_map::kDeathCounter, 1}, {ram_map::kHitTimer, 2}}, false},
      {"y 228 in the air", {{ram_map::kHeroY, 224}, {ram_map::kInAir, 1}}, true},  // falls 4 this frame
      {"y 227 in the air", {{ram_map::kHeroY, 223}, {ram_map::kInAir, 1}}, false},
      {"y 230 on the ground", {{ram_map::kHeroY, 230}, {ram_map::kInAir, 0}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = booted(true);
    // Life is 40 in each row, also in those that die. That shows the death is decided by the
    // counter or the fall and not by this byte, and that the saved life is set to 0 explicitly.
    put_player2(*g, {{ram_map::kLife, 40}});
    for (auto [address, value] : k.bytes) g->coop_state.swap[idx(address)] = value;
    // Both players' marks are set in one slot. A death clears the whole mark, while a frame
    // survived leaves it alone.
    g->coop_state.contact[2] = 3;
    call(*g, kCode21);
    const CoopState& c = g->coop_state;
    EXPECT_EQ(c.p2_deaths, k.dies ? 1u : 0u);
    EXPECT_EQ(c.saved_hp, k.dies ? 0 : 40);
    EXPECT_EQ(c.respawn_frames, k.dies ? 60 : 0);
    EXPECT_EQ(p2(*g, ram_map::kHeroState), k.dies ? 0 : 1);
    EXPECT_EQ(c.contact[2], k.dies ? 0 : 3);
    // A downed player is still active; respawn_frames is what sets him apart from a present one.
    EXPECT_EQ(c.p2_active, 1);
  }
}

// Frames from a death to the first frame player 2 is back; he comes back
// beside player 1 with full life and player 1's $0503.
TEST(CoopUpdate, RespawnAfterTheDelay) {
  struct Case {
    uint16_t delay;
    int frames;
  } cases[] = {{0, 1}, {60, 60}, {2, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("delay {}", k.delay));
    auto g = booted(true);
    g->coop_state.respawn_delay = k.delay;
    g->ram[ram_map::kHeartContainers] = 3;
    // Dies in the first call: counter set, no invincibility left. His x of $90 is far from the
    // spawn point, so the position checked at the end can only come from the respawn.
    put_player2(*g, {{ram_map::kDeathCounter, 1}, {ram_map::kHitTimer, 0}, {ram_map::kHeroXLow, 0x90}});
    call(*g, kCode21);
    ASSERT_EQ(g->coop_state.p2_deaths, 1u);
    g->ram[ram_map::kTimer3] = 0;
    int frames = 0;
    // The bound of 1,000 makes a respawn that does not come fail on the frame count rather than
    // hang the run.
    while (g->coop_state.respawn_frames != 0 && frames < 1000) {
      ++frames;
      // Player 1's timer is raised just before the call that brings player 2 back. The value 5
      // found later, 6 less one countdown, shows that the byte is copied at the respawn and not at
      // the death.
      if (frames == k.frames) g->ram[ram_map::kTimer3] = 6;
      call(*g, kCode21);
    }
    EXPECT_EQ(frames, k.frames);
    // The life comes from the containers, 3 x 32 - 1 = 95, and not from player 1's current life,
    // which a first spawn would have used.
    EXPECT_EQ(p2(*g, ram_map::kLife), 95);
    EXPECT_EQ(p2(*g, ram_map::kHeroXLow), cart::kHeroX + 32);
    EXPECT_EQ(p2(*g, ram_map::kTimer3), 5) << "player 1's, lowered once by the update";
    EXPECT_EQ(p2(*g, ram_map::kHeroState), 1);
    EXPECT_EQ(g->coop_state.saved_hp, 95);
  }
}

TEST(CoopUpdate, RomFaultsEndTheProgram) {
  auto sources = cart::default_sources();
  // The NOP before the bad byte makes the two addresses in the message differ: the routine was
  // entered at $903A and the fault is at $903B.
  sources.hero_update = ".org $903A\n  NOP\n  .byte $02\n";
  auto bad_update = cart::build(sources);
  ASSERT_TRUE(bad_update) << bad_update.error();
  sources = cart::default_sources();
  sources.update_body = ".org $D5A7\n  .byte $FF\n";
  auto bad_body = cart::build(sources);
  ASSERT_TRUE(bad_body) << bad_body.error();
  {
    auto g = booted(true, *bad_update);
    // Player 2 spawns in this call, so his own update runs into the bad opcode. The exit happens
    // in a child process, and the test goes on in this one.
    EXPECT_EXIT(call(*g, kCode21), testing::ExitedWithCode(101),
                "coop: JSR \\$903A: illegal 6502 opcode \\$02 at \\$903B");
  }
  {
    auto g = booted(true, *bad_body);
    // No spawn is possible with state 0, so the only ROM code left to fail is the replaced
    // routine's own body.
    g->ram[ram_map::kHeroState] = 0;
    EXPECT_EXIT(call(*g, kCode21), testing::ExitedWithCode(101),
                "coop: ROM body \\$D5A7: illegal 6502 opcode \\$FF at \\$D5A7");
  }
}

// Player 2's PPU accesses are placed where his run began: the picture unit
// is not carried ahead of player 1's timeline.
TEST(CoopUpdate, FreeRunsLeaveThePictureUnitBehind) {
  // The loop in figures: DEX from 0 wraps and gives 256 rounds of 5 cycles, about 1,286 with the
  // outer steps, and 8 of those are about 10,290 cycles. At 341 dots a line and 3 dots a cycle
  // that is roughly 90 lines.
  auto sources = cart::default_sources();
  // About 90 lines of work, then a status read.
  sources.hero_update = R"(
.org $903A
  LDY #8
outer:
  LDX #0
inner:
  DEX
  BNE inner
  DEY
  BNE outer
  LDA $2002
  RTS
)";
  auto ines = cart::build(sources);
  ASSERT_TRUE(ines) << ines.error();
  struct Case {
    const char* name;
    uint16_t routine;
    bool coop_on;
    int min_line, max_line;
  } cases[] = {
      {"player 1's update, counted", 0x903A, false, 95, 105},
      {"player 2's update, free", kCode21, true, 10, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = booted(k.coop_on, *ines);
    // The check needs an active picture unit: with rendering off the line numbers below would say
    // nothing.
    ASSERT_TRUE(g->ppu.unit.rendering());
    // The beam at line 10 when the call starts.
    g->ppu.frame_start_dot = 3 * g->cpu.cycles + 9 - 341 - 10 * 341 - 5;
    g->ppu.prerender_len = 341;
    g->ppu.catch_up(g->cpu.cycles, vl_core::ppu_bind::AccessKind::LinesOnly);
    // Confirms the arithmetic above before the routine runs; otherwise the limits in the table
    // would be measured from the wrong line.
    ASSERT_EQ(g->ppu.unit.beam_line, 10);
    if (k.coop_on) put_player2(*g);
    call(*g, k.routine);
    EXPECT_GE(g->ppu.unit.beam_line, k.min_line);
    EXPECT_LE(g->ppu.unit.beam_line, k.max_line);
    EXPECT_LE(g->ppu.unit.line, k.max_line + 1);
    // A free run may hold the picture unit back by a limit; it has to be lifted again by the time
    // the call returns, or later accesses would stay stuck at it.
    EXPECT_EQ(g->ppu.catch_up_limit, UINT64_MAX);
  }
}

// --- contact, hits, sword and projectiles ------------------------------------------------

TEST(CoopContact, MarksWhoTouchedAndOrsTheFlag) {
  struct Case {
    const char* name;
    bool p1_touches, p2_touches;
    // The mark is a pair of bits, 1 for player 1 and 2 for player 2, so 3 means both. The enemy's
    // own touch flag $10 cannot tell who it was; it is set if either did.
    uint8_t mark;
  } cases[] = {
      {"neither", false, false, 0},
      {"player 1", true, false, 1},
      {"player 2", false, true, 2},
      {"both", true, true, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = booted(true);
    auto alone = booted(true);
    for (Game* m : {g.get(), alone.get()}) {
      if (k.p1_touches) touching(*m);
      m->cpu.x = 0;
      // An unusual value in Y, so that a register left over from player 2's turn would show in the
      // comparison at the end.
      m->cpu.y = 0x77;
    }
    alone->ram[ram_map::kHeroState] = 0;
    // His x has to be given in each row, because he is built from player 1's RAM and would
    // otherwise touch whenever player 1 does. Nine pixels to the right of the enemy is within
    // reach, $20 is not.
    put_player2(*g, {{ram_map::kHeroXLow, static_cast<uint8_t>(k.p2_touches ? cart::kEnemyX + 9 : 0x20)}});
    call(*g, kContact);
    call(*alone, kContact);
    EXPECT_EQ(g->coop_state.contact[0], k.mark);
    EXPECT_EQ(g->ram[ram_map::kEnemyFlags] & 0x10, k.mark ? 0x10 : 0);
    EXPECT_EQ(g->coop_state.stats[coop::kStatScores], k.p2_touches ? 1u : 0u);
    // The registers are player 1's results.
    EXPECT_EQ(g->cpu, alone->cpu);
  }
}

TEST(CoopCollision, HitsWhoeverTouched) {
  struct Case {
    const char* name;
    uint8_t mark;
    bool p1_hit, p2_hit;
  } cases[] = {
      {"player 2 only", 2, false, true},
      {"both", 3, true, true},
      {"player 1", 1, true, false},
      {"unmarked counts as player 1", 0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = booted(true);
    auto untouched = booted(true);
    for (Game* m : {g.get(), untouched.get()}) {
      m->cpu.x = 0;
      m->cpu.y = 0x66;
    }
    // Set only on the co-op machine. The other one keeps the flag down and serves as the reference
    // for a routine that finds no touch.
    g->ram[ram_map::kEnemyFlags] = 0x10;
    put_player2(*g, {{ram_map::kHeroXLow, cart::kEnemyX + 8}});
    g->coop_state.contact[0] = k.mark;
    const uint64_t cycles = call(*g, kCollision);
    // The mark is used up by the hit test; left standing it would hurt the same player again
    // without a new contact.
    EXPECT_EQ(g->coop_state.contact[0], 0);
    EXPECT_EQ(g->ram[ram_map::kLife], k.p1_hit ? cart::kFullLife - cart::kDamage : cart::kFullLife);
    EXPECT_EQ(p2(*g, ram_map::kLife), k.p2_hit ? cart::kFullLife - cart::kDamage : cart::kFullLife);
    EXPECT_EQ(p2(*g, ram_map::kHitLock), k.p2_hit ? 4 : 0);
    EXPECT_EQ(g->coop_state.stats[coop::kStatScores], k.p2_hit ? 1u : 0u);
    EXPECT_EQ(g->cpu.x, 0);
    if (!k.p1_hit) {
      // As if nobody touched, but A = $10.
      untouched->ram[ram_map::kHeroState] = 0;
      EXPECT_EQ(cycles, call(*untouched, kCollision));
      EXPECT_EQ(g->cpu.a, 0x10);
      EXPECT_EQ(g->cpu.y, 0x66);
      // Negative and zero flag are both clear, which fits A = $10: neither zero nor with its top
      // bit set.
      EXPECT_EQ(g->cpu.p & 0x82, 0);
    }
  }
}

// Player 2's turn of the sword and projectile tests is the routine as
// player 1 would run it with player 2's bytes; his registers stand when he
// scored (carry set), player 1's otherwise.
TEST(CoopWrappers, PlayerTwosTurnIsTheRoutineOnHisBytes) {
  struct Case {
    const char* name;
    uint16_t address;
    uint8_t slot;
    // Target and Hero are prepared by separate functions so that all three machines share the same
    // target while only some have a Hero in reach of it.
    void (*target)(Game&);  // the enemy or the projectile
    void (*hero)(Game&);    // puts Hero where the routine finds something
  } cases[] = {
      {"sword hit", kSwordHit, 0, enemy_on_screen, sword_at_enemy},
      {"projectile hit", kCode39, 1, projectile_flying, hero_at_projectile},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Player 1 where player 2 will be, co-op off.
    auto ref = booted(false);
    // Player 1 away, co-op off: the cost of player 1's turn.
    auto miss = booted(false);
    auto g = booted(true);
    for (Game* m : {ref.get(), miss.get(), g.get()}) {
      m->cpu.x = k.slot;
      k.target(*m);
    }
    k.hero(*ref);
    // The order matters. Hero is put in place, player 2 is copied from him, and only then is
    // player 1 moved away. With away before the copy, both players would stand out of reach and
    // the turn would find nothing.
    k.hero(*g);
    put_player2(*g);
    away(*g);
    away(*miss);
    call(*ref, k.address);
    const uint64_t miss_cycles = call(*miss, k.address);
    const uint64_t cycles = call(*g, k.address);
    EXPECT_EQ(cycles, miss_cycles);
    const bool scored = (ref->cpu.p & 1) != 0;
    // The carry of the reference run says whether the routine scored, and that picks the machine
    // whose registers must be seen: the one that hit, or the one that missed.
    const Game& regs_from = scored ? *ref : *miss;
    EXPECT_EQ(g->cpu.a, regs_from.cpu.a);
    EXPECT_EQ(g->cpu.x, regs_from.cpu.x);
    EXPECT_EQ(g->cpu.y, regs_from.cpu.y);
    EXPECT_EQ(g->cpu.p, regs_from.cpu.p);
    // The stack pointer is compared with the missing run in both cases, as player 2's turn must
    // not leave anything on player 1's stack.
    EXPECT_EQ(g->cpu.s, miss->cpu.s);
    EXPECT_EQ(g->coop_state.stats[coop::kStatScores], scored ? 1u : 0u);
    EXPECT_GT(g->coop_state.stats[coop::kStatTotalCycles], 0u);
    // What the routine did to Hero happened to player 2.
    for (uint16_t address :
         {uint16_t{ram_map::kLife}, uint16_t{ram_map::kHitLock}, uint16_t{ram_map::kHitTimer},
          uint16_t{ram_map::kVelocityY}, uint16_t{ram_map::kHeroSpeed}, uint16_t{ram_map::kRecoilTimer}}) {
      // Each byte is checked on both sides: player 2's copy changed the way Hero's did in the
      // reference run, and player 1's RAM looks as if he had simply missed.
      EXPECT_EQ(p2(*g, address), ref->ram[address]) << fmt::format("${:04X}", address);
      EXPECT_EQ(g->ram[address], miss->ram[address]) << fmt::format("player 1's ${:04X}", address);
    }
    // Enemy bytes are not swapped, so the effect on the enemy lands in common RAM and must equal
    // the reference run's.
    EXPECT_EQ(g->ram[ram_map::kEnemyHp], ref->ram[ram_map::kEnemyHp]) << "the enemy's hit points";
    EXPECT_EQ(g->ram[ram_map::kEnemyStun], ref->ram[ram_map::kEnemyStun]) << "the enemy's stun timer";
  }
}

TEST(CoopWrappers, PlayerTwoSkippedAfterPlayerOnesKillOrABlock) {
  {
    SCOPED_TRACE("player 1's sword kills: ContinueAt the death routine");
    auto g = booted(true);
    g->cpu.x = 0;
    sword_out(*g);
    // One hit point left, so player 1's blow is fatal. The statistics at 0 then show that player 2
    // got no turn against an enemy that is already dying.
    g->ram[ram_map::kEnemyHp] = 1;
    put_player2(*g);
    call(*g, kSwordHit);
    EXPECT_EQ(g->coop_state.stats[coop::kStatTotalCycles], 0u);
    EXPECT_EQ(g->ram[ram_map::kEnemyExists], 2) << "dying";
  }
  {
    SCOPED_TRACE("the block sound is up");
    auto g = booted(true);
    g->cpu.x = 1;
    projectile_flying(*g);
    hero_at_projectile(*g);
    // Player 2 is copied while Hero is at the projectile, so he would be hit if his turn ran. His
    // full life below shows that it did not.
    put_player2(*g);
    away(*g);
    g->ram[ram_map::kSoundRequest] = 2;
    call(*g, kCode39);
    EXPECT_EQ(g->coop_state.stats[coop::kStatTotalCycles], 0u);
    EXPECT_EQ(p2(*g, ram_map::kLife), cart::kFullLife);
  }
}

// --- the two-Hero display ------------------------------------------------------------

TEST(CoopDisplay, PlayerTwoIntoHisOwnEntriesWithHisPalette) {
  auto g = booted(true);
  auto off = booted(false);
  // Position and facing differ from player 1's, so sprites copied from the wrong player would be
  // noticed.
  put_player2(*g, {{ram_map::kHeroY, 0x50}, {ram_map::kHeroScreenX, 0x70}, {ram_map::kFacing, 2}});
  const uint64_t cycles = call(*g, kDisplay);
  EXPECT_EQ(cycles, call(*off, kDisplay));
  for (uint16_t a = ram_map::kHeroSprites; a < ram_map::kHeroSprites + 32; ++a)
    EXPECT_EQ(g->ram[a], off->ram[a]) << "player 1's sprites";
  // The first six entries follow one another from $02E0; the last two are elsewhere in the buffer,
  // at $0248 and $024C.
  constexpr uint16_t kTo[8] = {0x02E0, 0x02E4, 0x02E8, 0x02EC, 0x02F0, 0x02F4, 0x0248, 0x024C};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    // Eight sprites in four rows of two, 8 pixels apart. For k = 5 that is row 2, right column: y
    // $50 + 16 = $60 and x $70 + 8 = $78.
    EXPECT_EQ(g->ram[kTo[k]], 0x50 + (k / 2) * 8);
    EXPECT_EQ(g->ram[kTo[k] + 1], k);
    // The attribute byte is the facing value 2 with the default palette_xor of 1 applied, giving
    // 3.
    EXPECT_EQ(g->ram[kTo[k] + 2], 2 ^ 1);
    EXPECT_EQ(g->ram[kTo[k] + 3], 0x70 + (k & 1) * 8);
  }
  EXPECT_EQ(g->coop_state.stats[coop::kStatDisplays], 1u);
  EXPECT_EQ(g->coop_state.display_busy, 0);
}

// Player 2 blinks on his own hit lock (1 or 2 on an odd frame), whatever
// player 1's is.
TEST(CoopDisplay, BlinksOnPlayerTwosOwnHitLock) {
  struct Case {
    uint8_t p1_lock, p2_lock, frame;
    bool drawn;
  } cases[] = {
      {2, 0, 1, true},  {1, 0, 3, true},   {0, 2, 1, false},
      {0, 1, 5, false}, {0, 2, 2, true},   {0, 3, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("locks {} {} frame {}", k.p1_lock, k.p2_lock, k.frame));
    auto g = booted(true);
    g->ram[ram_map::kHitLock] = k.p1_lock;
    g->ram[ram_map::kFrameCounter] = k.frame;
    put_player2(*g, {{ram_map::kHitLock, k.p2_lock}, {ram_map::kHeroY, 0x50}});
    call(*g, kDisplay);
    // Offset 224 is $02E0, the first of player 2's entries, and a y of $F8 puts it below the
    // picture. Offset 226 is its attribute byte, 1 here, which becomes 0 when drawn and stays 1
    // when hidden.
    EXPECT_EQ(g->ram[ram_map::kSpriteBuffer + 224], k.drawn ? 0x50 : 0xF8);
    EXPECT_EQ(g->ram[ram_map::kSpriteBuffer + 226], k.drawn ? (1 ^ 1) : 1) << "no palette change on a hidden entry";
    // Player 1's lock must be back in RAM after the second drawing, which ran with player 2's.
    EXPECT_EQ(g->ram[ram_map::kHitLock], k.p1_lock);
  }
}

TEST(CoopDisplay, OnlyTheRomRoutineInsideAnUpdateOrWhileBusy) {
  // 0 sets p2_in_ram, as during his update, and 1 sets display_busy, as during a drawing already
  // under way. In both the routine must behave as with co-op off; only the first is counted as an
  // inner display.
  for (int which : {0, 1}) {
    auto g = booted(true);
    auto off = booted(false);
    put_player2(*g);
    (which == 0 ? g->coop_state.p2_in_ram : g->coop_state.display_busy) = 1;
    EXPECT_EQ(call(*g, kDisplay), call(*off, kDisplay));
    expect_same_machine(*g, *off);
    EXPECT_EQ(g->coop_state.stats[coop::kStatInnerDisplays], which == 0 ? 1u : 0u);
    EXPECT_EQ(g->coop_state.stats[coop::kStatDisplays], 0u);
  }
}

// --- a whole life of player 2 ------------------------------------------------------------

struct RunLog {
  std::vector<uint64_t> cycles;  // after each frame
  // -1 stands for not yet happened, here and in the fields below, and the loop uses it to record
  // just the first occurrence.
  int first_contact = -1;
  std::vector<int> hits;  // frames in which player 2 lost life
  int death = -1;
  int respawn = -1;
};

// 1,200 frames: player 2 walks right into the enemy, backs off once his
// life is gone, dies when his invincibility runs out, comes back, and the
// game leaves side view at frame 1,100.
RunLog long_run(Game& g, bool coop_on) {
  RunLog log;
  int backing = 0;
  uint8_t last_hp = cart::kFullLife;
  bool dead = false;
  for (int frame = 0; frame < 1200; ++frame) {
    if (frame == 1100) g.ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
    uint8_t pad2 = 0;
    if (coop_on) {
      const auto s = g.coop_status();
      // The active check is needed because the status of a waiting player reports saved_hp, which
      // is 0 before the first spawn and would look like a lost life. After the death no button is
      // pressed, so he stays where he respawns.
      if (log.death < 0) pad2 = s && s->active && s->p2_hp == 0 ? kPadLeft : kPadRight;
      // The counter advances only while Left is chosen, so he backs off for at most 40 frames and
      // then stands still.
      if (pad2 == kPadLeft && ++backing > 40) pad2 = 0;
    } else {
      pad2 = kPadRight;
    }
    g.step2(0, pad2);
    log.cycles.push_back(g.cpu.cycles);
    if (!coop_on) continue;
    const CoopState& c = g.coop_state;
    // Player 1 never touches the enemy: its touch flag is player 2's.
    if (log.first_contact < 0 && (g.ram[ram_map::kEnemyFlags] & 0x10)) log.first_contact = frame;
    if (c.p2_active && c.respawn_frames == 0 && c.swap[idx(ram_map::kLife)] < last_hp) log.hits.push_back(frame);
    // Updated after the comparison and only while he is present, so the refill at the respawn
    // raises the mark instead of being taken for a hit.
    if (c.p2_active && c.respawn_frames == 0) last_hp = c.swap[idx(ram_map::kLife)];
    if (!dead && c.p2_deaths == 1) {
      dead = true;
      log.death = frame;
    }
    // In the frame of the death the wait has just been loaded with 60, so this can first be true
    // once the countdown is over.
    if (dead && log.respawn < 0 && c.respawn_frames == 0) log.respawn = frame;
  }
  return log;
}

TEST(CoopLongRun, SpawnHitDeathRespawnAndExit) {
  // Taken straight from the cartridge and not through booted, so frame 0 of the log is the very
  // first frame of the machine.
  auto on = cart::console(image(), true);
  auto off = cart::console(image(), false);
  ASSERT_TRUE(on && off);
  const RunLog with = long_run(*on, true);
  const RunLog without = long_run(*off, false);

  // Player 2 spawns at x $60 on frame 2 (the first NMI) and walks a pixel a
  // frame: on frame 82 he reaches $B1, 15 pixels from the enemy.
  EXPECT_EQ(with.first_contact, 82);
  // Hit lock 4, lowered each frame: hits on 82 (life 63), 86 (0) and, still
  // touching while backing off, 90.
  EXPECT_EQ(with.hits, (std::vector<int>{82, 86}));
  // The third hit finds no life to take; the invincibility it starts ends 32
  // frames later.
  EXPECT_EQ(with.death, 90 + 32);
  // Frame 182, with the default delay of 60.
  EXPECT_EQ(with.respawn, with.death + 60);
  const CoopState& c = on->coop_state;
  EXPECT_EQ(c.p2_deaths, 1u);
  // Nine frames of contact, each scored by the contact test and the hit
  // (also while the hit lock holds); and the sword test without a sword
  // leaves the carry set: six slots a frame for the 120 + 918 frames player
  // 2 was present.
  EXPECT_EQ(c.stats[coop::kStatScores], 2u * 9 + 6u * (120 + 918));
  EXPECT_EQ(c.stats[coop::kStatUpdates], 120u + 918 + 1) << "and the update in which he died";
  // One fewer than the updates: in the frame of his death he is updated but no longer drawn.
  EXPECT_EQ(c.stats[coop::kStatDisplays], 120u + 918);
  EXPECT_EQ(c.saved_hp, cart::kFullLife) << "the respawned life, kept when side view was left";
  EXPECT_EQ(c.p2_active, 0);
  EXPECT_EQ(*on->coop_status(),
            (coop::CoopStatus{false, false, cart::kFullLife, cart::kFullLife, 0, 1, p2(*on, ram_map::kHeroXPage),
                              p2(*on, ram_map::kHeroXLow), p2(*on, ram_map::kHeroY), p2(*on, ram_map::kHeroScreenX)}));
  EXPECT_EQ(p2(*on, ram_map::kHeroXLow), cart::kHeroX + 32) << "respawned beside player 1";
  EXPECT_EQ(on->ram[ram_map::kLife], cart::kFullLife) << "player 1 untouched";
  EXPECT_EQ(on->fault_count, 0u);
  EXPECT_EQ(off->fault_count, 0u);

  // Up to the first contact every frame takes the cycles it takes without
  // co-op; and since nothing in this cartridge's loop depends on the
  // enemy's touch flag, so do all the others.
  ASSERT_GE(with.first_contact, 0);
  for (int f = 0; f <= with.first_contact; ++f) {
    // Frame by frame, so that a failure names the first frame that differs; the comparison of the
    // whole logs afterwards covers the rest of the run.
    ASSERT_EQ(with.cycles[f], without.cycles[f]) << "frame " << f;
  }
  EXPECT_EQ(with.cycles, without.cycles);
}

}  // namespace
