/*
 * Changes how enemies and bosses fight by rewriting single bytes of the working image: hit points,
 * attribute bits, experience classes, stolen experience, dripper spawns and Thunderbird's phase
 * code, followed by the enemy lists. Most steps read a byte, compute a new one from the pass
 * generator and write it back, so a step builds on what earlier steps left there. The boss
 * clean-up comes last because it compares the resulting hit points with the attack table. Read,
 * write and assembly errors are passed straight up and end the pass.
 */
#include "vl_rando/enemies.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <string>

#include "vl_rando/asm.hpp"
#include "vl_rando/enemies/shuffle.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/spells.hpp"
#include "vl_rando/stats.hpp"

namespace vl_rando::enemies {

namespace {

using data::Group;
using data::read_byte;
using data::write_byte;
using flags::EnemyLife;
using flags::SwordImmunity;
using flags::XpEffectiveness;

constexpr uint8_t kFixedBank = 7;
constexpr uint8_t kLdaImmediate = 0xA9;

// Stolen experience: `LDA #amount` for the small and the big stealers.
constexpr std::array<uint16_t, 2> kStolenLoads = {0xE2FD, 0xE303};

// Drippers: `LDA #id` at bank 4 $9916; the code before it stores the spawned enemy's hit points.
constexpr uint8_t kDripperBank = 4;
// The operand that names the spawned enemy is the next byte, $9917. The four bytes of the
// hit-point code at $9912 end right before this load.
constexpr uint16_t kDripperLoad = 0x9916;
constexpr uint16_t kDripperHpCode = 0x9912;
constexpr std::array<uint8_t, 4> kDripperHpBytes = {0xA4, 0x10, 0x16, 0xC2};  // LDY $10 / ASL $C2,X
// LDA immediate, STA zero page and LDY zero page take 2 bytes each and RTS takes 1, which makes 7.
// The stub repeats LDY $10 because the JSR and NOP at the call site overwrite it, and it stores a
// fixed value where the old code doubled the one in $C2,X.
constexpr size_t kDripperStubSize = 7;
constexpr std::string_view kDripperStub = R"(.org ${:04X}
JSR stub
NOP
.org ${:04X}
stub:
LDA #{}
STA $C2,X
LDY $10
RTS
)";

// The easier list is this one without 25, 26, 29 and 30. An id is drawn by its position, so the
// order of the entries affects seeded results.
constexpr std::array<uint8_t, 12> kAnyGround = {3, 4, 17, 18, 12, 24, 25, 26, 29, 30, 31, 35};
constexpr std::array<uint8_t, 8> kEasierGround = {3, 4, 17, 18, 12, 24, 31, 35};

// Thunderbird (bank 5): four bytes of its phase code set to $C0, then one to $18.
constexpr uint8_t kThunderbirdBank = 5;
constexpr std::array<uint16_t, 4> kThunderbirdC0 = {0x9443, 0x9EC6, 0xA3CF, 0xA403};
constexpr uint16_t kThunderbird18 = 0xA3F6;

// The sword damage of attack levels 1-8, in the fixed bank.
constexpr uint16_t kAttackTable = stats::kAttackAddress;
constexpr uint8_t kOneHitDamage = 0xC0;
// With every attack level dealing 192: hit points raised to 193 ...
constexpr std::array<data::ByteAt, 6> kAbove192 = {{{1, 0x9422}, {2, 0x9422}, {4, 0x9426}, {4, 0xA926}, {5, 0x9426}, {5, 0x9443}}};
// ... set to 192 ...
constexpr std::array<data::ByteAt, 7> kAt192 = {{{4, 0x9427}, {4, 0x942F}, {4, 0xA927}, {4, 0xA92F}, {5, 0x9435}, {5, 0x9436}, {5, 0x9438}}};
// ... and Rebonack's set to 227.
constexpr data::ByteAt kRebonack = {4, 0xA941};
// With each level dealing 192, the horse check in finish_bosses forbids only 192 and 384, so 227
// passes it unchanged.
constexpr uint8_t kRebonackOneHit = 227;

// Carries an error over to a Result<void> whatever value type the failed call had. Call it only on
// a result that holds an error.
template <class T>
Result<void> fail(const std::expected<T, RandoError>& r) {
  return std::unexpected(r.error());
}

// A value redrawn within the option's bounds: range(lo, hi - 1), or lo when that is empty.
int redraw(rng::Rng& rng, EnemyLife life, int v) {
  const data::HpBounds b = data::hp_bounds(life, v);
  // When the bounds leave no room, nothing is drawn and the generator does not advance.
  return b.hi > b.lo ? int(rng.range(b.lo, b.hi - 1)) : b.lo;
}

uint8_t shifted_class(rng::Rng& rng, uint8_t byte, const data::ExpShift& s) {
  // Only the class bits move; the other bits of the byte survive. The clamp keeps the sum in four
  // bits, so it cannot spill into the neighbouring flags: class 14 shifted by 3 gives 15, not 17.
  const int c = std::clamp(int(byte & data::kExpClass) + int(rng.range(s.low, s.high)), 0, 15);
  return uint8_t((byte & ~data::kExpClass) | c);
}

Result<void> scale_enemy_hp(Ctx& ctx, EnemyLife life) {
  for (Group g : data::kGroups) {
    const data::GroupTables& t = data::tables(g);
    for (uint8_t id : data::hp_ids(g)) {
      const uint16_t at = uint16_t(t.hp + id);
      auto v = read_byte(ctx.rom, t.bank, at);
      if (!v) return fail(v);
      // The cap comes before the narrowing to a byte: a draw of 300 is stored as 255, where a bare
      // cast would leave 44.
      if (auto r = write_byte(ctx.rom, t.bank, at, uint8_t(std::min(redraw(ctx.rng, life, *v), 255))); !r) return r;
    }
  }
  return {};
}

Result<void> scale_boss_hp(Ctx& ctx, EnemyLife life) {
  for (const data::Boss& b : data::bosses()) {
    auto v = read_byte(ctx.rom, data::kBossBank, b.hp);
    if (!v) return fail(v);
    // The lower limit of 1 keeps a boss from starting with no hit points; the upper one keeps the
    // value within a byte.
    const int now = std::clamp(redraw(ctx.rng, life, *v), 1, 255);
    if (auto r = write_byte(ctx.rom, data::kBossBank, b.hp, uint8_t(now)); !r) return r;
  }
  // A second loop reads the bytes back once all are written, so the spoiler lists what the image
  // holds and not the separate draws.
  for (const data::Boss& b : data::bosses()) {
    auto v = read_byte(ctx.rom, data::kBossBank, b.hp);
    if (!v) return fail(v);
    ctx.spoiler.line(kSection, fmt::format("{} hit points: {}", b.name, *v));
  }
  return {};
}

// "{group}: sword immune [..], steal experience [..]" with the ids as two hexadecimal digits.
Result<void> spoil_attributes(Ctx& ctx) {
  // Reads the working image, so it has to run after randomize_attributes to report the new bits.
  for (Group g : data::kGroups) {
    const data::GroupTables& t = data::tables(g);
    std::vector<std::string> immune, stealers;
    for (uint8_t id : shuffle::sets_of(uint8_t(g)).all()) {
      auto a = read_byte(ctx.rom, t.bank, uint16_t(t.attr_a + id));
      if (!a) return fail(a);
      if (*a & data::kSwordImmune) immune.push_back(fmt::format("{:02X}", id));
      if (*a & data::kStealsExp) stealers.push_back(fmt::format("{:02X}", id));
    }
    ctx.spoiler.line(kSection, fmt::format("{}: sword immune [{}], steal experience [{}]", t.text,
                                           fmt::join(immune, " "), fmt::join(stealers, " ")));
  }
  return {};
}

}  // namespace

// Without a recorded layout, or with the Normal option, the answer is yes. A paired Fire counts
// unless its partner is Fairy, and every other option counts as unusable.
bool fire_usable(const std::optional<SpellLayout>& spells) {
  if (!spells || spells->fire == flags::FireOption::Normal) return true;
  return spells->fire == flags::FireOption::PairWithRandom && spells->fire_partner != kFairySpell;
}

// Replaces the conditional option by Shuffle or None, so randomize_attributes needs no branch for
// it; the other options pass through unchanged.
SwordImmunity sword_mode(SwordImmunity option, bool usable) {
  if (option != SwordImmunity::ShuffleConditional) return option;
  return usable ? SwordImmunity::Shuffle : SwordImmunity::None;
}

// Deals the existing set bits out again among the ids, so their number stays the same. With bits
// 1, 0, 0 shuffled to 0, 0, 1, the first id loses the bit, the third gains it, and only the third
// is returned. The ids must be distinct, because the bytes are written from values read
// beforehand.
Result<std::vector<uint8_t>> permute_bit(Ctx& ctx, rng::Rng& rng, Group g, std::span<const uint8_t> ids, uint8_t bit) {
  const data::GroupTables& t = data::tables(g);
  std::vector<uint8_t> bytes;
  std::vector<bool> had;
  for (uint8_t id : ids) {
    auto a = read_byte(ctx.rom, t.bank, uint16_t(t.attr_a + id));
    if (!a) return std::unexpected(a.error());
    bytes.push_back(*a);
    had.push_back((*a & bit) != 0);
  }
  std::vector<bool> now = had;
  rng.shuffle(now);
  std::vector<uint8_t> gained;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Sets or clears just the one bit in the byte read earlier, which leaves the other attributes
    // of the enemy alone.
    const uint8_t b = now[i] ? uint8_t(bytes[i] | bit) : uint8_t(bytes[i] & ~bit);
    if (auto r = write_byte(ctx.rom, t.bank, uint16_t(t.attr_a + ids[i]), b); !r) return std::unexpected(r.error());
    if (now[i] && !had[i]) gained.push_back(ids[i]);
  }
  return gained;
}

// Applies up to three independent changes to one group: the sword-immunity bit, the
// experience-stealing bit and the experience class. Vanilla immunity matches neither branch below
// and leaves its bit untouched. The draws come in that order, so swapping the blocks changes
// seeded results.
Result<void> randomize_attributes(Ctx& ctx, rng::Rng& rng, Group g, SwordImmunity mode, bool steal,
                                  XpEffectiveness xp) {
  const data::GroupTables& t = data::tables(g);
  const std::vector<uint8_t> ids = shuffle::sets_of(uint8_t(g)).all();
  if (mode == SwordImmunity::Shuffle) {
    auto gained = permute_bit(ctx, rng, g, ids, data::kSwordImmune);
    if (!gained) return fail(gained);
    // An id that has just become immune in the first attribute table also gets the same bit
    // cleared in the second. Ids that were immune before keep their second byte.
    for (uint8_t id : *gained) {
      const uint16_t at = uint16_t(t.attr_b + id);
      auto b = read_byte(ctx.rom, t.bank, at);
      if (!b) return fail(b);
      if (auto r = write_byte(ctx.rom, t.bank, at, uint8_t(*b & ~data::kSwordImmune)); !r) return r;
    }
  } else if (mode == SwordImmunity::None) {
    for (uint8_t id : ids) {
      const uint16_t at = uint16_t(t.attr_a + id);
      auto a = read_byte(ctx.rom, t.bank, at);
      if (!a) return fail(a);
      if (auto r = write_byte(ctx.rom, t.bank, at, uint8_t(*a & ~data::kSwordImmune)); !r) return r;
    }
  }
  // The ids that gained this bit need no follow-up, so the returned list is dropped.
  if (steal)
    if (auto r = permute_bit(ctx, rng, g, ids, data::kStealsExp); !r) return fail(r);
  if (xp != XpEffectiveness::Vanilla) {
    const data::ExpShift s = data::exp_shift(xp);
    for (uint8_t id : ids) {
      const uint16_t at = uint16_t(t.attr_a + id);
      // Read again because the steps above may have rewritten this byte; an older copy would undo
      // their bits.
      auto a = read_byte(ctx.rom, t.bank, at);
      if (!a) return fail(a);
      if (auto r = write_byte(ctx.rom, t.bank, at, shifted_class(rng, *a, s)); !r) return r;
    }
  }
  return {};
}

// Bosses keep their experience class at separate addresses outside the group tables, so they need
// their own loop. Each byte gets its own draw from the same shift bounds as ordinary enemies.
Result<void> shift_boss_exp(Ctx& ctx, rng::Rng& rng, XpEffectiveness xp) {
  const data::ExpShift s = data::exp_shift(xp);
  for (const data::ByteAt& e : data::boss_exp_bytes()) {
    auto a = read_byte(ctx.rom, e.bank, e.addr);
    if (!a) return fail(a);
    if (auto r = write_byte(ctx.rom, e.bank, e.addr, shifted_class(rng, *a, s)); !r) return r;
  }
  return {};
}

Result<void> rescale_stolen_exp(Ctx& ctx) {
  std::vector<int> written;
  for (uint16_t load : kStolenLoads) {
    auto op = read_byte(ctx.rom, kFixedBank, load);
    if (!op) return fail(op);
    // Without the expected LDA immediate the next byte is no amount, so this load is skipped and
    // the spoiler list gets shorter by one.
    if (*op != kLdaImmediate) continue;
    const uint16_t at = uint16_t(load + 1);
    auto s = read_byte(ctx.rom, kFixedBank, at);
    if (!s) return fail(s);
    // An amount of 10 is redrawn with range(5, 15). An amount of 0 gives range(0, 0) and is raised
    // to 1; one of 200 gives range(100, 300), and results above 255 are capped to fit the operand.
    const int half = *s >> 1;
    const int v = std::min(std::max(int(ctx.rng.range(half, half + *s)), 1), 255);
    if (auto r = write_byte(ctx.rom, kFixedBank, at, uint8_t(v)); !r) return r;
    written.push_back(v);
  }
  ctx.spoiler.line(kSection, fmt::format("Experience stolen (small, big): {}", fmt::join(written, ", ")));
  return {};
}

// An empty span means that the dripper stays as it is. The full-hit-points option shares the list
// of the easier one; dripper itself handles the difference.
std::span<const uint8_t> dripper_candidates(flags::DripperEnemy option) {
  switch (option) {
    case flags::DripperEnemy::OnlyBots: return {};
    case flags::DripperEnemy::AnyGroundEnemy: return kAnyGround;
    case flags::DripperEnemy::EasierGroundEnemies:
    case flags::DripperEnemy::EasierGroundEnemiesFullHp: return kEasierGround;
  }
  return {};
}

Result<void> dripper(Ctx& ctx, flags::DripperEnemy option) {
  const std::span<const uint8_t> candidates = dripper_candidates(option);
  if (candidates.empty()) return {};
  // The list is known not to be empty here, so the pick has a value to dereference. The draw
  // precedes the opcode check, so it takes place even when the code is then left alone.
  const uint8_t id = *ctx.rng.pick(candidates);
  auto op = read_byte(ctx.rom, kDripperBank, kDripperLoad);
  if (!op) return fail(op);
  if (*op != kLdaImmediate) {
    ctx.log("enemies: dripper spawn code not found, dripper left alone");
    return {};
  }
  if (auto r = write_byte(ctx.rom, kDripperBank, uint16_t(kDripperLoad + 1), id); !r) return r;
  if (option == flags::DripperEnemy::EasierGroundEnemiesFullHp) {
    // Comes from the working image after scale_enemy_hp has had its turn, so a redrawn value is
    // what the stub receives.
    auto hp = read_byte(ctx.rom, kDripperBank, uint16_t(data::tables(Group::Palaces125).hp + id));
    if (!hp) return fail(hp);
    if (auto r = dripper_full_hp(ctx, *hp); !r) return r;
  }
  ctx.spoiler.line(kSection, fmt::format("Drippers spawn enemy {:02X}", id));
  return {};
}

// Builds the hit points into the stub as a constant, so a later change to the enemy's table entry
// would not reach the drippers.
Result<void> dripper_full_hp(Ctx& ctx, uint8_t hp) {
  auto at = ctx.rom.cpu_offset(kDripperBank, kDripperHpCode);
  if (!at) return std::unexpected(RandoError(at.error()));
  auto code = ctx.rom.read_slice(*at, kDripperHpBytes.size());
  if (!code) return std::unexpected(RandoError(code.error()));
  // If the site holds other bytes, nothing is allocated or patched, and the new enemy id written
  // by dripper still stands.
  if (!std::equal(code->begin(), code->end(), kDripperHpBytes.begin())) return {};
  // The stub goes into the fixed bank, which stays mapped while the code of bank 4 runs, so the
  // JSR can reach it.
  auto stub = ctx.rom.alloc_vanilla(kFixedBank, kDripperStubSize);
  if (!stub) return std::unexpected(RandoError(stub.error()));
  auto patch = asm_::assemble(fmt::format(kDripperStub, kDripperHpCode, *stub, hp));
  if (!patch) return std::unexpected(RandoError(patch.error()));
  // The patch contains both the call site and the stub; the bank passed here is that of the call
  // site.
  if (auto r = ctx.rom.apply_asm(kDripperBank, *patch); !r) return std::unexpected(RandoError(r.error()));
  return {};
}

Result<void> aggressive_thunderbird(Ctx& ctx) {
  for (uint16_t at : kThunderbirdC0)
    if (auto r = write_byte(ctx.rom, kThunderbirdBank, at, 0xC0); !r) return r;
  return write_byte(ctx.rom, kThunderbirdBank, kThunderbird18, 0x18);
}

// Brings boss hit points into line with the final attack table. It first handles the case where
// each level deals 192, then keeps Rebonack's value off the totals of one or two sword hits, and
// finally updates the values that depend on boss hit points.
Result<void> finish_bosses(Ctx& ctx) {
  // t is the attack table as it stands now and v the one of the untouched image; comparing them
  // shows whether sword damage has changed in this run.
  std::array<uint8_t, 8> t{}, v{};
  for (size_t k = 0; k < 8; ++k) {
    auto a = read_byte(ctx.rom, kFixedBank, uint16_t(kAttackTable + k));
    if (!a) return fail(a);
    auto b = read_byte(ctx.vanilla, kFixedBank, uint16_t(kAttackTable + k));
    if (!b) return fail(b);
    t[k] = *a;
    v[k] = *b;
  }

  if (std::all_of(t.begin(), t.end(), [](uint8_t d) { return d == kOneHitDamage; })) {
    for (const data::ByteAt& h : kAbove192) {
      auto hp = read_byte(ctx.rom, h.bank, h.addr);
      if (!hp) return fail(hp);
      // max leaves a value already above 193 alone. At 193, one hit of 192 leaves a single point,
      // so the first blow does not kill.
      if (auto r = write_byte(ctx.rom, h.bank, h.addr, std::max<uint8_t>(*hp, kOneHitDamage + 1)); !r) return r;
    }
    for (const data::ByteAt& h : kAt192)
      if (auto r = write_byte(ctx.rom, h.bank, h.addr, kOneHitDamage); !r) return r;
    if (auto r = write_byte(ctx.rom, kRebonack.bank, kRebonack.addr, kRebonackOneHit); !r) return r;
  }

  // Rebonack leaves his horse at a hit-point value; a sword hit that lands exactly on it (one or
  // two hits of an attack level) would skip the change.
  auto b = read_byte(ctx.rom, kRebonack.bank, kRebonack.addr);
  if (!b) return fail(b);
  auto vb = read_byte(ctx.vanilla, kRebonack.bank, kRebonack.addr);
  if (!vb) return fail(vb);
  // With the attack table and Rebonack's byte both as in the untouched image, the value is kept
  // without any check.
  if (t != v || *vb != *b) {
    auto forbidden = [&](int value) {
      // If the table holds 24 and 12, the value 24 is forbidden twice over, as one hit of 24 and
      // as two hits of 12.
      return std::any_of(t.begin(), t.end(), [&](uint8_t d) { return value == d || value == 2 * d; });
    };
    // The search only goes up, so the fix does not make Rebonack weaker: if 24 is forbidden and 25
    // is not, 24 becomes 25. 255 stands when the value is already 255 or no number up to 254 is
    // free.
    int now = 255;
    if (*b != 255)
      for (int value = *b; value <= 254; ++value)
        if (!forbidden(value)) {
          now = value;
          break;
        }
    if (now != *b) {
      if (auto r = write_byte(ctx.rom, kRebonack.bank, kRebonack.addr, uint8_t(now)); !r) return r;
      ctx.log(fmt::format("enemies: Rebonack HP {} -> {} (horse fix)", *b, now));
    }
  }

  // Both updates compare the working image with the untouched one, so they have to follow the last
  // hit-point write.
  if (auto r = data::update_boss_bar_divisors(ctx.rom, ctx.vanilla); !r) return r;
  return data::update_big_bubble_threshold(ctx.rom, ctx.vanilla);
}

// The list shuffle's switches; the lists themselves are `shuffle_areas`'s (enemies/shuffle.cpp).
Result<void> shuffle::apply(Ctx& ctx) {
  const flags::EnemyFlags& f = ctx.flags.enemies;
  const flags::RandomFlagRate rate = ctx.flags.start.random_flag_rate;
  // Both switches are resolved before either is tested, so the outcome of the first does not
  // decide whether the second is resolved.
  const bool overworld = spells::resolve_tri(f.shuffle_overworld_enemies, rate, ctx.rng);
  const bool palaces = spells::resolve_tri(f.shuffle_palace_enemies, rate, ctx.rng);
  if (!overworld && !palaces) return {};
  // Resolved only once a shuffle is certain; moving it above the early return could add a draw to
  // runs that shuffle nothing.
  const bool mix = spells::resolve_tri(f.mix_large_and_small, rate, ctx.rng);
  // Both area shuffles share these option bits; the palace call adds kPalaceSet for itself.
  const uint32_t options =
      (mix ? shuffle::kMixLargeAndSmall : 0) | (f.generators_always_match ? shuffle::kGeneratorsMatch : 0);
  if (overworld)
    if (auto r = shuffle_areas(ctx, shuffle::overworld_areas(), options, "Overworld enemies shuffled"); !r) return r;
  if (palaces)
    if (auto r = shuffle_areas(ctx, shuffle::palace_areas(), options | shuffle::kPalaceSet, "Palace enemies shuffled");
        !r)
      return r;
  return {};
}

// Runs the steps in an order that matters twice over: they share one generator, and later steps
// read bytes that earlier ones wrote. Options left at Vanilla skip their step and draw nothing.
Result<void> apply(Ctx& ctx) {
  const flags::EnemyFlags& f = ctx.flags.enemies;
  if (f.enemy_hp != EnemyLife::Vanilla) {
    if (auto r = scale_enemy_hp(ctx, f.enemy_hp); !r) return r;
    ctx.spoiler.line(kSection,
                     fmt::format("Enemy hit points: {}", flags::EnumInfo<EnemyLife>::texts[size_t(f.enemy_hp)]));
  }
  if (f.boss_hp != EnemyLife::Vanilla)
    if (auto r = scale_boss_hp(ctx, f.boss_hp); !r) return r;

  // Depends on the layout that "spells" left in the state; when it is absent, Fire counts as
  // usable.
  const SwordImmunity mode = sword_mode(f.sword_immunity, fire_usable(ctx.state.spells));
  // Runs for every group even with all three options off, in which case it neither draws nor
  // writes.
  for (Group g : data::kGroups)
    if (auto r = randomize_attributes(ctx, ctx.rng, g, mode, f.shuffle_xp_stealers, f.xp_drops); !r) return r;
  if (f.xp_drops != XpEffectiveness::Vanilla)
    if (auto r = shift_boss_exp(ctx, ctx.rng, f.xp_drops); !r) return r;
  // Tests the option as given, not the resolved mode, so a conditional shuffle that became None is
  // still listed.
  if (f.xp_drops != XpEffectiveness::Vanilla || f.sword_immunity != SwordImmunity::Vanilla || f.shuffle_xp_stealers)
    if (auto r = spoil_attributes(ctx); !r) return r;

  if (f.shuffle_xp_stolen_amount)
    if (auto r = rescale_stolen_exp(ctx); !r) return r;
  if (auto r = dripper(ctx, f.dripper_enemy); !r) return r;
  if (ctx.flags.palaces.aggressive_thunderbird) {
    if (auto r = aggressive_thunderbird(ctx); !r) return r;
    ctx.spoiler.line(kSection, "Thunderbird starts in its aggressive phase");
  }
  if (auto r = shuffle::apply(ctx); !r) return r;
  // Called whatever the options are, because the attack table can differ from the untouched image
  // even when this pass has left boss hit points alone.
  return finish_bosses(ctx);
}

}  // namespace vl_rando::enemies
