/*
 * Turns the option record Flags into JSON text and back. from_json parses the text and hands the
 * root to read(Flags), which passes each group to its own read overload; to_json goes the other
 * way through the matching write overloads. For most groups the record's own visit function drives
 * both directions, with FieldList collecting targets to read into and FieldWriter emitting values,
 * so keys and their order have one source. Readers that gather fields fill a local copy and assign
 * it to the output only once everything has succeeded, so an error at any depth leaves the
 * caller's record as it was.
 */
#include "vl_rando/flags_json.hpp"

#include <fmt/format.h>

namespace vl_rando::flags_json {

using namespace vl_rando::flags;

namespace {

// Type names as the reader's messages give them ("expected enum Tri", "struct StartFlags").
template <class T>
constexpr std::string_view kTypeName = "";
// The primary template's empty string marks a type with no name. An option enum that lacks its
// line here stops the build at the static_assert in read_value. Groups have no such check, so a
// new group needs its line added by hand or its messages carry an empty name.
template <> constexpr std::string_view kTypeName<Tri> = "Tri";
template <> constexpr std::string_view kTypeName<StartLimit> = "StartLimit";
template <> constexpr std::string_view kTypeName<MaxHearts> = "MaxHearts";
template <> constexpr std::string_view kTypeName<StartingTechs> = "StartingTechs";
template <> constexpr std::string_view kTypeName<StartingLives> = "StartingLives";
template <> constexpr std::string_view kTypeName<RandomFlagRate> = "RandomFlagRate";
template <> constexpr std::string_view kTypeName<ContinentSize> = "ContinentSize";
template <> constexpr std::string_view kTypeName<DmSize> = "DmSize";
template <> constexpr std::string_view kTypeName<MazeSize> = "MazeSize";
template <> constexpr std::string_view kTypeName<Biome> = "Biome";
template <> constexpr std::string_view kTypeName<Climate> = "Climate";
template <> constexpr std::string_view kTypeName<ContinentConnections> = "ContinentConnections";
template <> constexpr std::string_view kTypeName<LessImportantLocations> = "LessImportantLocations";
template <> constexpr std::string_view kTypeName<RiverDevilBlocker> = "RiverDevilBlocker";
template <> constexpr std::string_view kTypeName<EncounterRate> = "EncounterRate";
template <> constexpr std::string_view kTypeName<PalaceStyle> = "PalaceStyle";
template <> constexpr std::string_view kTypeName<PalaceLength> = "PalaceLength";
template <> constexpr std::string_view kTypeName<BossRoomsExit> = "BossRoomsExit";
template <> constexpr std::string_view kTypeName<DarkHeroDistance> = "DarkHeroDistance";
template <> constexpr std::string_view kTypeName<ItemRoomCount> = "ItemRoomCount";
template <> constexpr std::string_view kTypeName<PalaceDropStyle> = "PalaceDropStyle";
template <> constexpr std::string_view kTypeName<EnemyLife> = "EnemyLife";
template <> constexpr std::string_view kTypeName<DripperEnemy> = "DripperEnemy";
template <> constexpr std::string_view kTypeName<SwordImmunity> = "SwordImmunity";
template <> constexpr std::string_view kTypeName<XpEffectiveness> = "XpEffectiveness";
template <> constexpr std::string_view kTypeName<AttackEffectiveness> = "AttackEffectiveness";
template <> constexpr std::string_view kTypeName<MagicEffectiveness> = "MagicEffectiveness";
template <> constexpr std::string_view kTypeName<LifeEffectiveness> = "LifeEffectiveness";
template <> constexpr std::string_view kTypeName<FireOption> = "FireOption";
template <> constexpr std::string_view kTypeName<FluteWarp> = "FluteWarp";
template <> constexpr std::string_view kTypeName<HelpfulHints> = "HelpfulHints";
template <> constexpr std::string_view kTypeName<BeepThreshold> = "BeepThreshold";
template <> constexpr std::string_view kTypeName<BeepFrequency> = "BeepFrequency";
template <> constexpr std::string_view kTypeName<BeamSprite> = "BeamSprite";
template <> constexpr std::string_view kTypeName<StartFlags> = "StartFlags";
template <> constexpr std::string_view kTypeName<OverworldFlags> = "OverworldFlags";
template <> constexpr std::string_view kTypeName<PalaceFlags> = "PalaceFlags";
template <> constexpr std::string_view kTypeName<ItemFlags> = "ItemFlags";
template <> constexpr std::string_view kTypeName<EnemyFlags> = "EnemyFlags";
template <> constexpr std::string_view kTypeName<StatsFlags> = "StatsFlags";
template <> constexpr std::string_view kTypeName<SpellFlags> = "SpellFlags";
template <> constexpr std::string_view kTypeName<DropFlags> = "DropFlags";
template <> constexpr std::string_view kTypeName<HintFlags> = "HintFlags";
template <> constexpr std::string_view kTypeName<TownFlags> = "TownFlags";
template <> constexpr std::string_view kTypeName<QolFlags> = "QolFlags";
template <> constexpr std::string_view kTypeName<CosmeticFlags> = "CosmeticFlags";

// A drop pool's keys in JSON; the record's visitor names them with a pool prefix instead.
constexpr PoolNames kPoolKeys{"blue_jar", "red_jar", "small_bag", "medium_bag",
                              "large_bag", "xl_bag", "one_up", "key"};

// The constraint limits this overload to enums that have a name table; bool and NesColor take the
// overloads below. All of them must stand before FieldList, because its template looks the name up
// where it is defined, and argument-dependent lookup does not search this namespace for a bool or
// an enum from flags.
template <class E>
  requires requires { EnumInfo<E>::names; }
json::Result read_value(const json::Value& v, E& out) {
  static_assert(!kTypeName<E>.empty(), "every option enum has its name");
  return json::read_enum(v, kTypeName<E>, EnumInfo<E>::names, out);
}
json::Result read_value(const json::Value& v, bool& out) { return json::read(v, out); }
json::Result read_value(const json::Value& v, NesColor& out) { return read(v, out); }

template <class E>
  requires requires { EnumInfo<E>::names; }
// The enumerator's number is the index into the name table, so the table must follow the
// enumerators from 0 without gaps: value 2 writes the third name. Nothing is checked here, so e
// must be a declared enumerator.
void write_value(json::Writer& w, E e) {
  w.string(EnumInfo<E>::names[static_cast<size_t>(e)]);
}
void write_value(json::Writer& w, bool b) { w.boolean(b); }
void write_value(json::Writer& w, NesColor c) { write(w, c); }

// Lists a group's fields, in walk order, for the kit's record reader.
struct FieldList {
  // Held by reference, so a walk with this visitor fills the caller's list directly.
  json::Fields& fields;
  // Group marks from the walk have no counterpart inside a JSON object.
  void group(std::string_view) {}
  template <class T>
  void value(std::string_view name, T& field, const T&) {
    // Nothing is read during the walk; the lambda runs later, inside read_fields. It holds a
    // reference to the field, so the record being walked must stay alive and in place until then.
    // The default that the walk supplies is ignored, since the record already starts out
    // value-initialised.
    fields.custom(name, false, [&field](const json::Value& v) { return read_value(v, field); });
  }
  // Counts keep any u8 as written; the flag string and the checks before play bound them.
  void range(std::string_view name, uint8_t& field, uint8_t, uint8_t, uint8_t) { fields(name, field); }
};

// Takes the same calls as FieldList, so one visit function serves both directions.
struct FieldWriter {
  json::Writer& w;
  void group(std::string_view) {}
  template <class T>
  void value(std::string_view name, const T& field, const T&) {
    // The key has to go out before its value; write_value then picks the form by type, a name for
    // an enum and a JSON boolean for a bool.
    w.key(name);
    write_value(w, field);
  }
  // The three limits or defaults passed along are not applied, so the count is written exactly as
  // stored.
  void range(std::string_view name, const uint8_t& field, uint8_t, uint8_t, uint8_t) { w.field(name, field); }
};

// Reads one group in two steps: the walk registers every field of the local g, then read_fields
// matches the JSON object against that list and stores into g. Since g and fields share this
// scope, the references in the list stay valid throughout.
template <class G>
json::Result read_group(const json::Value& v, G& out) {
  G g{};
  json::Fields fields;
  FieldList list{fields};
  g.visit(list);
  if (auto r = json::read_fields(v, kTypeName<G>, fields); !r) return r;
  // Reached only after the whole object was read, so a group whose last field fails changes
  // nothing in out.
  out = g;
  return {};
}

template <class G>
void write_group(json::Writer& w, const G& g) {
  w.begin_object();
  FieldWriter fw{w};
  g.visit(fw);
  w.end_object();
}

}  // namespace

// One plain overload per group lets the generic lambda in read(Flags) choose by type alone, and
// gives other source files a way in, as read_group is local to this one. DropFlags has its own
// body below because its JSON shape differs from its walk.
json::Result read(const json::Value& v, StartFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, OverworldFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, PalaceFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, ItemFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, EnemyFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, StatsFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, SpellFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, HintFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, TownFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, QolFlags& out) { return read_group(v, out); }
json::Result read(const json::Value& v, CosmeticFlags& out) { return read_group(v, out); }
void write(json::Writer& w, const StartFlags& g) { write_group(w, g); }
void write(json::Writer& w, const OverworldFlags& g) { write_group(w, g); }
void write(json::Writer& w, const PalaceFlags& g) { write_group(w, g); }
void write(json::Writer& w, const ItemFlags& g) { write_group(w, g); }
void write(json::Writer& w, const EnemyFlags& g) { write_group(w, g); }
void write(json::Writer& w, const StatsFlags& g) { write_group(w, g); }
void write(json::Writer& w, const SpellFlags& g) { write_group(w, g); }
void write(json::Writer& w, const HintFlags& g) { write_group(w, g); }
void write(json::Writer& w, const TownFlags& g) { write_group(w, g); }
void write(json::Writer& w, const QolFlags& g) { write_group(w, g); }
void write(json::Writer& w, const CosmeticFlags& g) { write_group(w, g); }

// The record's visitor flattens the pools ("small_blue_jar" …); in JSON each pool is one nested
// object under "small_pool" / "large_pool", after the three switches.
json::Result read(const json::Value& v, DropFlags& out) {
  // The fields are listed by hand here instead of through visit, so a new switch must be added
  // both here and in the matching write, under the same key.
  DropFlags g{};
  json::Fields fields;
  fields("shuffle_drop_frequency", g.shuffle_drop_frequency)("randomize_drops", g.randomize_drops)(
      "standardize_drops", g.standardize_drops);
  // The pool is read into its own local copy, then into g, and g reaches out only at the end. If
  // small_pool succeeds and large_pool fails, out therefore keeps both of its old pools.
  fields.custom("small_pool", false, [&g](const json::Value& p) { return read(p, g.small_pool); });
  fields.custom("large_pool", false, [&g](const json::Value& p) { return read(p, g.large_pool); });
  if (auto r = json::read_fields(v, kTypeName<DropFlags>, fields); !r) return r;
  out = g;
  return {};
}

// Keys must stay the same as those registered in the read overload above, or written text would no
// longer load into the same fields.
void write(json::Writer& w, const DropFlags& g) {
  w.begin_object();
  w.field("shuffle_drop_frequency", g.shuffle_drop_frequency);
  w.field("randomize_drops", g.randomize_drops);
  w.field("standardize_drops", g.standardize_drops);
  w.key("small_pool");
  write(w, g.small_pool);
  w.key("large_pool");
  write(w, g.large_pool);
  w.end_object();
}

json::Result read(const json::Value& v, DropPool& out) {
  DropPool p{};
  json::Fields fields;
  FieldList list{fields};
  // Passing kPoolKeys replaces the prefixed names, so both pools share the same short keys, such
  // as "blue_jar", and the enclosing key tells them apart.
  p.visit(list, kPoolKeys);
  if (auto r = json::read_fields(v, "DropPool", fields); !r) return r;
  out = p;
  return {};
}

void write(json::Writer& w, const DropPool& p) {
  w.begin_object();
  FieldWriter fw{w};
  p.visit(fw, kPoolKeys);
  w.end_object();
}

// "Default", "Random", their one-key forms with null, or {"Color": 0..255}. The bare string
// "Color" lacks its number and fails.
json::Result read(const json::Value& v, NesColor& out) {
  // Order matters: the index that read_variant returns is turned into a colour below, with 0 for
  // Default and 1 for Random.
  static constexpr std::string_view kNames[] = {"Default", "Random", "Color"};
  std::string_view name;
  // The variant name is either the string itself or the only key of an object. The size test comes
  // before front(), so an empty object never gets that far; it is rejected like a number, an array
  // or an object with two keys.
  if (v.kind() == json::Kind::String)
    name = v.str();
  else if (v.kind() == json::Kind::Object && v.size() == 1)
    name = v.members().front().key();
  else
    return std::unexpected(json::invalid_type(v, "enum NesColor"));
  // Handled ahead of read_variant because this variant carries a number. For {"Color": 48}, name
  // is "Color", n becomes 48 and the result is NesColor::color(48).
  if (name == "Color") {
    if (v.kind() == json::Kind::String) return std::unexpected(json::invalid_type(v, "newtype variant"));
    uint8_t n = 0;
    if (auto r = json::read(v.members().front().value, n); !r) return r;
    out = NesColor::color(n);
    return {};
  }
  size_t i = 0;
  if (auto r = json::read_variant(v, "NesColor", kNames, i); !r) return r;
  // Color has already returned, so a successful i is 0 or 1: both "Random" and {"Random": null}
  // give 1.
  out = i == 0 ? NesColor{} : NesColor::random();
  return {};
}

void write(json::Writer& w, NesColor c) {
  // Default and Random return at once as bare strings, while Color leaves the switch to write its
  // object. A new kind without a case of its own would also fall through to the Color form.
  switch (c.kind) {
    case NesColor::Kind::Default: w.string("Default"); return;
    case NesColor::Kind::Random: w.string("Random"); return;
    case NesColor::Kind::Color: break;
  }
  w.begin_object();
  w.field("Color", c.index);
  w.end_object();
}

json::Result read(const json::Value& v, Flags& out) {
  Flags f{};
  json::Fields fields;
  Flags::for_each_group(f, [&fields](std::string_view key, auto& g) {
    // Capturing g by reference binds to the member of f, not to the lambda's parameter, so the
    // stored reader remains valid after this call ends. The type of g selects the read overload,
    // so each group type needs one.
    fields.custom(key, false, [&g](const json::Value& gv) { return read(gv, g); });
  });
  if (auto r = json::read_fields(v, "Flags", fields); !r) return r;
  out = f;
  return {};
}

void write(json::Writer& w, const Flags& f) {
  w.begin_object();
  // The same group walk as in reading, so both sides agree on the group keys.
  Flags::for_each_group(f, [&w](std::string_view key, const auto& g) {
    w.key(key);
    write(w, g);
  });
  w.end_object();
}

std::string to_json(const Flags& f, bool pretty) {
  json::Writer w(pretty);
  write(w, f);
  return w.take();
}

// Syntax errors from the parser and shape errors from the readers come back through the same error
// type. The parsed document v must outlive the read call, which works on its root.
std::expected<Flags, json::Error> from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  Flags f;
  if (auto r = read(v->root(), f); !r) return std::unexpected(r.error());
  return f;
}

}  // namespace vl_rando::flags_json
