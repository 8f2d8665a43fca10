/*
 * Turns the seven gameplay groups to and from JSON and builds the bytes that identify the active
 * ones. It also warns about item shuffle on a randomized ROM.
 */
#include "vl_core/enh/enh.hpp"

namespace vl_core::enh {

namespace json = vl_base::json;

json::Result read(const json::Value& v, Enhancements& e, json::Repeats repeats) { return group::read(v, e, repeats); }

void write(json::Writer& w, const Enhancements& e) { group::write(w, e); }

std::expected<Enhancements, EnhError> Enhancements::from_json(std::string_view text) {
  auto r = json::from_text<Enhancements>(text);
  if (!r) return std::unexpected(EnhError{"enhancements JSON: " + r.error().message()});
  return *r;
}

std::string Enhancements::to_json() const {
  json::Writer w;
  write(w, *this);
  return w.take();
}

std::vector<uint8_t> Enhancements::identity_bytes() const {
  std::vector<uint8_t> out;
  auto add = [&](char tag, const auto& g) {
    if (!g.active()) return;
    // The leading 0x01 waits for the first active group, so no active group means an empty result,
    // which any_gameplay_active relies on. With cheats alone the result is 0x01, 'C' and that
    // group's bytes. The order of the calls below is part of the result.
    if (out.empty()) out.push_back(0x01);
    out.push_back(uint8_t(tag));
    group::write_identity(g, out);
  };
  add('T', text);
  add('Q', qol);
  add('F', fixes);
  add('E', enemies);
  add('A', abilities);
  add('R', rando);
  add('C', cheats);
  return out;
}

std::vector<std::string> Enhancements::rom_conflicts(bool rom_randomized) const {
  if (!rom_randomized || !rando.item_shuffle) return {};
  return {
      "enhancements: item shuffle (Randomizer group) skipped: the ROM randomizer already placed the items, "
      "and this shuffle assumes the original locations"};
}

}  // namespace vl_core::enh
