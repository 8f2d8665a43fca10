#include "vl_core/facts.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace vl_core::facts {

GameFacts read_facts(std::span<const uint8_t, vl_core::ram::kRamBytes> ram) {
  auto b = [&](size_t addr) { return ram[addr]; };
  auto flag = [&](size_t addr) { return ram[addr] != 0; };

  GameFacts f{};
  f.hero = HeroFacts{
      .x = b(0x004D),
      .y = b(0x0029),
      .page = b(0x003B),
      .x_speed = b(0x0070),
      .y_speed = b(0x057D),
      .facing = b(0x009F),
      .hp = b(0x0774),
      .mp = b(0x0773),
      .exp = uint16_t(b(0x0775) << 8 | b(0x0776)),
      .attack = b(0x0777),
      .magic = b(0x0778),
      .life = b(0x0779),
      .lives = b(0x0700),
      .keys = b(0x0793),
  };
  f.spells = SpellFacts{
      .shield = flag(0x077B),
      .jump = flag(0x077C),
      .life = flag(0x077D),
      .fairy = flag(0x077E),
      .fire = flag(0x077F),
      .reflect = flag(0x0780),
      .spell = flag(0x0781),
      .thunder = flag(0x0782),
  };
  f.items = ItemFacts{
      .candle = flag(0x0785),
      .glove = flag(0x0786),
      .raft = flag(0x0787),
      .boots = flag(0x0788),
      .flute = flag(0x0789),
      .cross = flag(0x078A),
      .hammer = flag(0x078B),
      .magic_key = flag(0x078C),
  };
  f.world = WorldFacts{
      .overworld = b(0x0706),
      .world = b(0x0707),
      .scene = b(0x0561),
      .area = b(0x0748),
      .encounter = b(0x075A),
      .crystals = b(0x0794),
  };
  f.mode = ModeFacts{.mode = b(0x0736), .state = b(0x076C), .menu = b(0x0524)};
  // Enemy slots follow Hero's own slot in each per-object table.
  for (size_t k = 0; k < kSlots; ++k) {
    f.enemies[k] = EnemyFacts{
        .slot = uint8_t(k),
        .id = b(0x00A1 + k),
        .exists = b(0x00B6 + k),
        .x = b(0x004E + k),
        .y = b(0x002A + k),
        .page = b(0x003C + k),
        .facing = b(0x0060 + k),
        .speed = b(0x0071 + k),
        .hp = b(0x00C2 + k),
        .stun = b(0x040E + k),
    };
    f.projectiles[k] = ProjectileFacts{
        .slot = uint8_t(k),
        .id = b(0x0087 + k),
        .x = b(0x0054 + k),
        .y = b(0x0030 + k),
        .page = b(0x0042 + k),
        .facing = b(0x0066 + k),
        .speed = b(0x0077 + k),
    };
  }
  f.projectile_flag = b(0x008D);
  f.timers = TimerFacts{
      .frame = b(0x0012),
      .invuln_stun = b(0x0500),
      .invuln_blink = b(0x0518),
      .kills_easy = b(0x05DF),
      .kills_hard = b(0x05E0),
  };
  f.rng = b(0x051B);
  f.input = InputFacts{
      .p1_pressed = b(0x00F5),
      .p2_pressed = b(0x00F6),
      .p1_held = b(0x00F7),
      .p2_held = b(0x00F8),
  };
  return f;
}

namespace {

// Pretty layout: one member a line, containers opened on their member's line and closed on their own.
class Pretty {
public:
  void open(std::string_view key, char bracket) {
    member(key);
    out_ += bracket;
    first_.push_back(true);
  }
  void open(char bracket) { open({}, bracket); }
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
  std::string take() { return std::move(out_); }

private:
  void member(std::string_view key) {
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      newline();
    }
    if (!key.empty()) fmt::format_to(std::back_inserter(out_), "\"{}\": ", key);
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  std::string out_;
  std::vector<bool> first_;
};

}  // namespace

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

  p.close('}');
  return p.take();
}

}  // namespace vl_core::facts
