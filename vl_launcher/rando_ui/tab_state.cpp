/*
 * Keeps the flag-string box and the flags in step through one shared value, last_flag_string. An
 * edit that parses stores the new flags' own string there, so the next refresh finds no difference
 * and leaves the typed text alone; a change to the flags made elsewhere does differ and overwrites
 * the box. Seed text comes from the clock mixed with a counter, and the preset functions go
 * between the flags and one table of labels.
 */
#include "vl_launcher/rando_ui/tab_state.hpp"

#include <fmt/format.h>

namespace vl_launcher::rando_ui {

namespace fl = vl_rando::flags;
namespace pr = vl_rando::presets;

void refresh_flag_box(std::string& flag_text, std::string& last_flag_string, std::optional<std::string>& flag_error,
                      const fl::Flags& flags) {
  std::string s = flags.to_flag_string();
  if (s == last_flag_string) return;
  flag_text = s;
  flag_error.reset();
  last_flag_string = std::move(s);
}

void edit_flag_text(const std::string& flag_text, std::string& last_flag_string,
                    std::optional<std::string>& flag_error, fl::Flags& flags) {
  auto parsed = fl::Flags::from_flag_string(flag_text);
  if (!parsed) {
    flag_error = parsed.error().message();
    return;
  }
  // This holds the string generated from the parsed flags, not the typed text. Storing the typed
  // text would make the next refresh see a difference whenever the two are spelled differently,
  // and replace what the player typed.
  last_flag_string = parsed->to_flag_string();
  flags = *parsed;
  flag_error.reset();
}

std::string random_seed(uint64_t ns, std::atomic<uint64_t>& counter) {
  // fetch_add returns the value before the addition, so two calls with the same time still mix
  // different inputs.
  uint64_t z = ns ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Zero-padded: a remainder of 42 gives "000000042".
  return fmt::format("{:09}", z % 1'000'000'000ull);
}

uint64_t clock_ns(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  // Whole seconds and the nanoseconds of the second, wrapping modulo 2^64.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return uint64_t(secs.count()) * 1'000'000'000ull + uint64_t(rest.count());
}

std::atomic<uint64_t>& seed_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

namespace {

constexpr PresetEntry kPresets[] = {
    {pr::Preset::Vanilla, "Vanilla (no changes)", "The original game: the ROM is not changed."},
    {pr::Preset::Beginner, "Beginner", "Shuffled items with helpful hints, a stronger start and comfort patches."},
    {pr::Preset::Standard, "Standard", "Items, spells and enemies shuffled; palaces and overworld vanilla-like."},
    {pr::Preset::MaxRando, "Max rando", "Everything generated or shuffled, with random switches mixed in."},
};

}  // namespace

std::span<const PresetEntry> preset_entries() { return kPresets; }

const char* preset_text(const fl::Flags& flags) {
  auto found = pr::detect_preset(flags);
  // The enum value is the index, so kPresets must list its entries in the order of pr::Preset.
  return found ? kPresets[static_cast<size_t>(*found)].label : "Custom";
}

void choose_preset(fl::Flags& flags, std::optional<pr::Preset>& preset, pr::Preset chosen) {
  flags = pr::preset_flags(chosen);
  preset = chosen;
}

}  // namespace vl_launcher::rando_ui
