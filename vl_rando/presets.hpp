#pragma once
// The four presets of the randomizer options and their detection, and the JSON form of a preset
// (its variant name).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vl_base/json.hpp"
#include "vl_rando/flags.hpp"

namespace vl_rando::presets {

enum class Preset : uint8_t { Vanilla, Beginner, Standard, MaxRando };
inline constexpr std::array<std::string_view, 4> kPresetNames{"Vanilla", "Beginner", "Standard", "MaxRando"};

// The record of a preset: Vanilla is `Flags{}`, the others change some fields of it.
flags::Flags preset_flags(Preset p);
// The first preset, in declaration order, whose record equals `f`; none when no preset does.
std::optional<Preset> detect_preset(const flags::Flags& f);

vl_base::json::Result read(const vl_base::json::Value& v, Preset& out);
void write(vl_base::json::Writer& w, Preset p);

}  // namespace vl_rando::presets
