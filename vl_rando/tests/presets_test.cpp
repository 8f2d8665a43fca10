/*
 * Holds the presets to their records, to the detector that recognises them and to the normalizer.
 * Each preset is expanded with preset_flags, and the result is compared with the default record,
 * with itself after a one-field change, or with itself after normalize. EachField produces the
 * one-field changes: Flags::visit calls back into it, it alters the field it was handed, runs the
 * check on the whole record and puts the field back.
 */
#include "vl_rando/presets.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vl_rando::presets {
namespace {

using namespace vl_rando::flags;

// Each value also indexes kPresetNames for the trace text, so the enum order and that table have
// to agree.
constexpr Preset kPresets[] = {Preset::Vanilla, Preset::Beginner, Preset::Standard, Preset::MaxRando};

// Moves each field, one at a time, to another value and calls `check` with the record.
class EachField {
 public:
  EachField(const Flags& base, std::function<void(const Flags&, std::string_view)> check)
      : base_(base), check_(std::move(check)) {}
  void run() {
    // The changes are made on this local copy and base_ stays as it was. current_ points at the
    // copy, so the record a check receives is valid only during the call.
    Flags f = base_;
    current_ = &f;
    f.visit(*this);
  }
  void group(std::string_view) {}
  template <class T>
  void value(std::string_view name, T& field, const T&) {
    // The new value must differ from the old one or the check proves nothing. Enums step to the
    // next value and wrap at the number of names: with three names, 2 becomes (2 + 1) % 3 = 0.
    T old = field;
    if constexpr (std::is_same_v<T, bool>)
      field = !field;
    else if constexpr (std::is_same_v<T, NesColor>)
      field = field.kind == NesColor::Kind::Random ? NesColor{} : NesColor::random();
    else
      field = static_cast<T>((static_cast<size_t>(field) + 1) % EnumInfo<T>::names.size());
    check_(*current_, name);
    field = old;
  }
  void range(std::string_view name, uint8_t& field, uint8_t, uint8_t, uint8_t) {
    uint8_t old = field;
    // The bounds are ignored, so a field already at its maximum goes one past it. That is enough
    // here, because the detector only has to see a different number.
    field = uint8_t(field + 1);
    check_(*current_, name);
    field = old;
  }

 private:
  Flags base_;
  std::function<void(const Flags&, std::string_view)> check_;
  Flags* current_ = nullptr;
};

TEST(Presets, DetectGivesEachPresetAndNoneForOneChangedField) {
  EXPECT_EQ(preset_flags(Preset::Vanilla), Flags{});
  for (Preset p : kPresets) {
    SCOPED_TRACE(kPresetNames[size_t(p)]);
    EXPECT_EQ(detect_preset(preset_flags(p)), p);
    int fields = 0;
    EachField(preset_flags(p), [&](const Flags& f, std::string_view name) {
      ++fields;
      EXPECT_EQ(detect_preset(f), std::nullopt) << name;
    }).run();
    // The sum is 184 visited fields. It guards against a visit that skips fields, which would let
    // the loop above pass without testing them; a new field has to be added to the sum.
    EXPECT_EQ(fields, 32 + 29 + 28 + 13 + 12 + 10 + 10 + 3 + 16 + 6 + 2 + 10 + 13);
  }
  // The drop pools, the cosmetic group and the random switch rate are no preset's business.
  Flags b = preset_flags(Preset::Beginner);
  // The detector still compares these fields: one changed drop flag hides Beginner, and putting it
  // back brings Beginner back.
  b.drops.large_pool.one_up = true;
  EXPECT_EQ(detect_preset(b), std::nullopt);
  b.drops.large_pool.one_up = false;
  EXPECT_EQ(detect_preset(b), Preset::Beginner);
}

TEST(Presets, Records) {
  struct Case {
    Preset preset;
    size_t changed;  // fields that differ from the default record
    // Spot checks on single values, since a correct number of changes could still be made in the
    // wrong fields.
    std::function<bool(const Flags&)> sample;
  } cases[] = {
      {Preset::Vanilla, 0, [](const Flags& f) { return f.start.random_flag_rate == RandomFlagRate::Half; }},
      {Preset::Beginner, 19,
       [](const Flags& f) {
         return f.start.heart_containers_min == 5 && f.start.magic_containers_max == 5 &&
                f.stats.life_effectiveness == LifeEffectiveness::AverageHigh && f.qol.fast_spell_casting &&
                f.items.mix_overworld_and_palace_items == Tri::Off;
       }},
      {Preset::Standard, 36,
       [](const Flags& f) {
         return f.start.heart_containers_min == 1 && f.start.heart_containers_max == 4 &&
                f.palaces.palaces_to_complete_min == 4 && f.palaces.normal_style == PalaceStyle::RandomAll &&
                f.hints.town_name_hints == Tri::Off && !f.qol.fast_spell_casting;
       }},
      {Preset::MaxRando, 72,
       [](const Flags& f) {
         return f.palaces.palaces_to_complete_min == 0 && f.overworld.maze_biome == Biome::Random &&
                f.overworld.west_biome == Biome::RandomNoVanilla && f.hints.town_name_hints == Tri::Random &&
                f.palaces.gp_style == PalaceStyle::Random && !f.start.start_with_candle;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kPresetNames[size_t(c.preset)]);
    Flags f = preset_flags(c.preset);
    EXPECT_EQ(f.describe_changes().size(), c.changed);
    EXPECT_TRUE(c.sample(f));
    EXPECT_EQ(f.cosmetic, CosmeticFlags{});
    EXPECT_EQ(f.drops.small_pool, DropPool{});
    EXPECT_EQ(f.start.random_flag_rate, RandomFlagRate::Half);
    EXPECT_EQ(f.stats.attack_level_cap, 8);
  }
}

TEST(Presets, NormalizeOnThePresetsAndOddCounts) {
  using Mutate = std::function<void(Flags&)>;
  auto counts = [](uint8_t hmin, uint8_t hmax, uint8_t mmin, uint8_t mmax, uint8_t pmin, uint8_t pmax) -> Mutate {
    // Captured by value because the returned function runs after the parameters of counts are
    // gone.
    return [=](Flags& f) {
      f.start.heart_containers_min = hmin, f.start.heart_containers_max = hmax;
      f.start.magic_containers_min = mmin, f.start.magic_containers_max = mmax;
      f.palaces.palaces_to_complete_min = pmin, f.palaces.palaces_to_complete_max = pmax;
    };
  };
  // Each pair holds the input change and the wanted result, both applied to a default record. In
  // the first, palaces 7 to 2 become 6 to 6: the minimum comes down to 6 and the maximum ends up
  // no lower than it. In the second, hearts 9 to 3 become 8 to 8 by the same rule, while magic 2
  // to 5 is already in order and stays.
  const std::pair<Mutate, Mutate> cases[] = {
      {counts(0, 0, 6, 0, 7, 2), counts(1, 1, 6, 6, 6, 6)},
      {counts(9, 3, 2, 5, 0, 0), counts(8, 8, 2, 5, 0, 0)},
      {[](Flags& f) { f.start.magic_level = 0, f.stats.life_level_cap = 12; },
       [](Flags& f) { f.start.magic_level = 1, f.stats.life_level_cap = 8; }},
  };
  for (const auto& [in, out] : cases) {
    Flags f, want;
    in(f);
    out(want);
    f.normalize();
    EXPECT_EQ(f, want);
    // A second run must change nothing, so normalizing an already normal record is harmless.
    f.normalize();
    EXPECT_EQ(f, want);
  }
  for (Preset p : kPresets) {
    Flags f = preset_flags(p);
    f.normalize();
    EXPECT_EQ(f, preset_flags(p)) << kPresetNames[size_t(p)];  // MaxRando's 0 palaces stays 0
  }
}

}  // namespace
}  // namespace vl_rando::presets
