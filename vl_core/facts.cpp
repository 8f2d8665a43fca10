/*
 * Copies a chosen set of bytes from a work RAM image into plain structs, then prints those structs
 * as indented JSON. read_facts does the first half and keeps no reference to the RAM, so its
 * result stays as it was while the console runs on. to_json_pretty does the second half through a
 * small writer that holds the text so far and a stack of open containers, from which it derives
 * commas and indentation. The struct fields alone link the halves, so a new fact needs a field, a
 * read and a print call.
 */
#include "vl_core/facts.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "vl_core/ram_map.hpp"

namespace vl_core::facts {

// Indexing the span is not bounds-checked, so each ram_map address plus its offset or slot number
// must stay below kRamBytes.
GameFacts read_facts(std::span<const uint8_t, vl_core::ram::kRamBytes> ram) {
  auto b = [&](size_t addr) { return ram[addr]; };
  // A nonzero byte counts as true whatever its value: 1 and 7 read alike.
  auto flag = [&](size_t addr) { return ram[addr] != 0; };

  GameFacts f{};
  // Experience joins two bytes: high 0x01 and low 0x2C give 300. The initializers must keep the
  // declaration order of the struct, as C++ demands.
  f.hero = HeroFacts{
      .x = b(ram_map::kHeroXLow),
      .y = b(ram_map::kHeroY),
      .page = b(ram_map::kHeroXPage),
      .x_speed = b(ram_map::kHeroSpeed),
      .y_speed = b(ram_map::kVelocityY),
      .facing = b(ram_map::kFacing),
      .hp = b(ram_map::kLife),
      .mp = b(ram_map::kMagic),
      .exp = uint16_t(b(ram_map::kExperienceHigh) << 8 | b(ram_map::kExperienceLow)),
      .attack = b(ram_map::kAttackLevel),
      .magic = b(ram_map::kMagicLevel),
      .life = b(ram_map::kLifeLevel),
      .lives = b(ram_map::kLives),
      .keys = b(ram_map::kKeys),
  };
  // The spell flags are consecutive bytes from kSpells, so the offset picks the spell and must not
  // follow a reordering of the struct.
  f.spells = SpellFacts{
      .shield = flag(ram_map::kSpells),
      .jump = flag(ram_map::kSpells + 1),
      .life = flag(ram_map::kSpells + 2),
      .fairy = flag(ram_map::kSpells + 3),
      .fire = flag(ram_map::kSpells + 4),
      .reflect = flag(ram_map::kSpells + 5),
      .spell = flag(ram_map::kSpells + 6),
      .thunder = flag(ram_map::kSpells + 7),
  };
  f.items = ItemFacts{
      .candle = flag(ram_map::kItems),
      .glove = flag(ram_map::kItems + 1),
      .raft = flag(ram_map::kItems + 2),
      .boots = flag(ram_map::kItems + 3),
      .flute = flag(ram_map::kItems + 4),
      .cross = flag(ram_map::kItems + 5),
      .hammer = flag(ram_map::kItems + 6),
      .magic_key = flag(ram_map::kItems + 7),
  };
  // The overworld field is the whole kRegion byte, not a yes/no, and prints as a number.
  f.world = WorldFacts{
      .overworld = b(ram_map::kRegion),
      .world = b(ram_map::kWorld),
      .scene = b(ram_map::kScene),
      .area = b(ram_map::kArea),
      .encounter = b(ram_map::kEncounter),
      .crystals = b(ram_map::kCrystals),
  };
  // Two sources differ in name from their fields: state is read from kBootStage and menu from
  // kPauseState.
  f.mode = ModeFacts{.mode = b(ram_map::kGameMode), .state = b(ram_map::kBootStage), .menu = b(ram_map::kPauseState)};
  // Enemy slots follow Hero's own slot in each per-object table.
  for (size_t k = 0; k < kSlots; ++k) {
    // Each property has its own table with one byte per slot, so slot k is gathered from base + k.
    // Slots are copied whatever their exists byte says, which keeps the array index equal to the
    // slot number.
    f.enemies[k] = EnemyFacts{
        .slot = uint8_t(k),
        .id = b(ram_map::kEnemyType + k),
        .exists = b(ram_map::kEnemyExists + k),
        .x = b(ram_map::kEnemyXLow + k),
        .y = b(ram_map::kEnemyY + k),
        .page = b(ram_map::kEnemyXPage + k),
        .facing = b(ram_map::kEnemyFacing + k),
        .speed = b(ram_map::kEnemySpeed + k),
        .hp = b(ram_map::kEnemyHp + k),
        .stun = b(ram_map::kEnemyStun + k),
    };
    f.projectiles[k] = ProjectileFacts{
        .slot = uint8_t(k),
        .id = b(ram_map::kProjectileType + k),
        .x = b(ram_map::kProjectileX + k),
        .y = b(ram_map::kProjectileY + k),
        .page = b(ram_map::kProjectilePage + k),
        .facing = b(ram_map::kProjectileFacing + k),
        .speed = b(ram_map::kProjectileSpeed + k),
    };
  }
  f.projectile_flag = b(ram_map::kProjectileFlag);
  // The two hit-lock bytes are easily swapped: invuln_stun takes the pace byte, invuln_blink the
  // lock itself.
  f.timers = TimerFacts{
      .frame = b(ram_map::kFrameCounter),
      .invuln_stun = b(ram_map::kHitLockPace),
      .invuln_blink = b(ram_map::kHitLock),
      .kills_easy = b(ram_map::kKillsEasy),
      .kills_hard = b(ram_map::kKillsHard),
  };
  f.rng = b(ram_map::kRandom);
  f.input = InputFacts{
      .p1_pressed = b(ram_map::kNewButtons),
      .p2_pressed = b(ram_map::kNewButtons2),
      .p1_held = b(ram_map::kHeldButtons),
      .p2_held = b(ram_map::kHeldButtons2),
  };
  return f;
}

namespace {

// Pretty layout: one member a line, containers opened on their member's line and closed on their own.
class Pretty {
public:
  // The comma, line break and key belong to the parent level, so member runs before the push. The
  // pushed entry then indents the children one step deeper.
  void open(std::string_view key, char bracket) {
    member(key);
    out_ += bracket;
    first_.push_back(true);
  }
  void open(char bracket) { open({}, bracket); }
  // Emptiness is read before the pop discards it, and the line break comes after, so the bracket
  // lines up with the parent's members. An empty container closes on the same line, as {}.
  void close(char bracket) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
  }
  void num(std::string_view key, unsigned v) {
    member(key);
    fmt::format_to(std::back_inserter(out_), "{}", v);
  }
  void flag(std::string_view key, bool v) {
    member(key);
    out_ += v ? "true" : "false";
  }
  // Moves the text out, so call it once, after the last close.
  std::string take() { return std::move(out_); }

private:
  // The root value has no parent entry and so starts without a line break. Elsewhere, a comma goes
  // before each member but the first: the second number in "hero" adds a comma, a line break, four
  // spaces and its key.
  void member(std::string_view key) {
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      newline();
    }
    // Keys are written unescaped, so they must hold no quotes or backslashes. An empty key marks
    // the root or an array element.
    if (!key.empty()) fmt::format_to(std::back_inserter(out_), "\"{}\": ", key);
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  std::string out_;
  // One entry per open container, innermost last, true until its first member is written. The size
  // is the nesting depth.
  std::vector<bool> first_;
};

}  // namespace

// The order of the calls is the order of the output. Each open needs a close with the matching
// bracket, which the writer does not check.
std::string GameFacts::to_json_pretty() const {
  Pretty p;
  p.open('{');

  p.open("hero", '{');
  p.num("x", hero.x);
  p.num("y", hero.y);
  p.num("page", hero.page);
  p.num("x_speed", hero.x_speed);
  p.num("y_speed", hero.y_speed);
  p.num("facing", hero.facing);
  p.num("hp", hero.hp);
  p.num("mp", hero.mp);
  p.num("exp", hero.exp);
  p.num("attack", hero.attack);
  p.num("magic", hero.magic);
  p.num("life", hero.life);
  p.num("lives", hero.lives);
  p.num("keys", hero.keys);
  p.close('}');

  p.open("spells", '{');
  p.flag("shield", spells.shield);
  p.flag("jump", spells.jump);
  p.flag("life", spells.life);
  p.flag("fairy", spells.fairy);
  p.flag("fire", spells.fire);
  p.flag("reflect", spells.reflect);
  p.flag("spell", spells.spell);
  p.flag("thunder", spells.thunder);
  p.close('}');

  p.open("items", '{');
  p.flag("candle", items.candle);
  p.flag("glove", items.glove);
  p.flag("raft", items.raft);
  p.flag("boots", items.boots);
  p.flag("flute", items.flute);
  p.flag("cross", items.cross);
  p.flag("hammer", items.hammer);
  p.flag("magic_key", items.magic_key);
  p.close('}');

  p.open("world", '{');
  p.num("overworld", world.overworld);
  p.num("world", world.world);
  p.num("scene", world.scene);
  p.num("area", world.area);
  p.num("encounter", world.encounter);
  p.num("crystals", world.crystals);
  p.close('}');

  p.open("mode", '{');
  p.num("mode", mode.mode);
  p.num("state", mode.state);
  p.num("menu", mode.menu);
  p.close('}');

  // Array elements open without a key, and kSlots objects are printed even when slots are unused.
  p.open("enemies", '[');
  for (const EnemyFacts& e : enemies) {
    p.open('{');
    p.num("slot", e.slot);
    p.num("id", e.id);
    p.num("exists", e.exists);
    p.num("x", e.x);
    p.num("y", e.y);
    p.num("page", e.page);
    p.num("facing", e.facing);
    p.num("speed", e.speed);
    p.num("hp", e.hp);
    p.num("stun", e.stun);
    p.close('}');
  }
  p.close(']');

  p.open("projectiles", '[');
  for (const ProjectileFacts& e : projectiles) {
    p.open('{');
    p.num("slot", e.slot);
    p.num("id", e.id);
    p.num("x", e.x);
    p.num("y", e.y);
    p.num("page", e.page);
    p.num("facing", e.facing);
    p.num("speed", e.speed);
    p.close('}');
  }
  p.close(']');

  p.num("projectile_flag", projectile_flag);

  p.open("timers", '{');
  p.num("frame", timers.frame);
  p.num("invuln_stun", timers.invuln_stun);
  p.num("invuln_blink", timers.invuln_blink);
  p.num("kills_easy", timers.kills_easy);
  p.num("kills_hard", timers.kills_hard);
  p.close('}');

  p.num("rng", rng);

  p.open("input", '{');
  p.num("p1_pressed", input.p1_pressed);
  p.num("p2_pressed", input.p2_pressed);
  p.num("p1_held", input.p1_held);
  p.num("p2_held", input.p2_held);
  p.close('}');

  // Closing the root empties the stack, so its brace lands at column 0.
  p.close('}');
  return p.take();
}

}  // namespace vl_core::facts
