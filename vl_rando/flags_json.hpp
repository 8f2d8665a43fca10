#pragma once
// The JSON form of the randomizer options record, as the launcher keeps it in its settings file.
//
// Written: an object of the twelve groups in member order, each an object of its fields in
// declaration order; bools as true/false, counts as numbers, enums as their variant names, a
// `NesColor` as "Default", "Random" or {"Color": n}, each drop pool as a nested object.
// Read: keys in any order, a missing key at its default, unknown keys skipped with their value; a
// repeated key, a wrong JSON type, a number outside 0..255 or an unknown variant fails. A group may
// also be an array of its values in declaration order (a shorter one leaves the rest at their
// defaults), and a variant without data an object {"Name": null}. Counts are read unclamped.
#include <expected>
#include <string>
#include <string_view>

#include "vl_base/json.hpp"
#include "vl_rando/flags.hpp"

namespace vl_rando::flags_json {

namespace json = vl_base::json;

// The whole record; reading starts from `Flags{}` (the Vanilla record), never from `out`'s value.
json::Result read(const json::Value& v, flags::Flags& out);
void write(json::Writer& w, const flags::Flags& f);

// One group each; reading starts from the group's defaults.
json::Result read(const json::Value& v, flags::StartFlags& out);
json::Result read(const json::Value& v, flags::OverworldFlags& out);
json::Result read(const json::Value& v, flags::PalaceFlags& out);
json::Result read(const json::Value& v, flags::ItemFlags& out);
json::Result read(const json::Value& v, flags::EnemyFlags& out);
json::Result read(const json::Value& v, flags::StatsFlags& out);
json::Result read(const json::Value& v, flags::SpellFlags& out);
json::Result read(const json::Value& v, flags::DropFlags& out);
json::Result read(const json::Value& v, flags::HintFlags& out);
json::Result read(const json::Value& v, flags::TownFlags& out);
json::Result read(const json::Value& v, flags::QolFlags& out);
json::Result read(const json::Value& v, flags::CosmeticFlags& out);
void write(json::Writer& w, const flags::StartFlags& g);
void write(json::Writer& w, const flags::OverworldFlags& g);
void write(json::Writer& w, const flags::PalaceFlags& g);
void write(json::Writer& w, const flags::ItemFlags& g);
void write(json::Writer& w, const flags::EnemyFlags& g);
void write(json::Writer& w, const flags::StatsFlags& g);
void write(json::Writer& w, const flags::SpellFlags& g);
void write(json::Writer& w, const flags::DropFlags& g);
void write(json::Writer& w, const flags::HintFlags& g);
void write(json::Writer& w, const flags::TownFlags& g);
void write(json::Writer& w, const flags::QolFlags& g);
void write(json::Writer& w, const flags::CosmeticFlags& g);

// A drop pool with its plain keys ("blue_jar" … "key"), and a colour.
json::Result read(const json::Value& v, flags::DropPool& out);
void write(json::Writer& w, const flags::DropPool& p);
json::Result read(const json::Value& v, flags::NesColor& out);
void write(json::Writer& w, flags::NesColor c);

// The record as JSON text (pretty: two-space indent, no final line break), and back.
std::string to_json(const flags::Flags& f, bool pretty = true);
std::expected<flags::Flags, json::Error> from_json(std::string_view text);

}  // namespace vl_rando::flags_json
