#pragma once
// Shared machinery of the option groups: each group lists its fields once in `visit`, and the
// JSON reader, writer, identity bytes and activity test are derived from that list.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vl_base/json.hpp"

namespace vl_core::enh::group {

namespace json = vl_base::json;

// Identity bytes of one field: its own width, little-endian; booleans 0/1, enumerations their index.
template <class T>
void append_identity(std::vector<uint8_t>& out, T v) {
  if constexpr (std::is_enum_v<T>) {
    out.push_back(static_cast<uint8_t>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    out.push_back(v ? 1 : 0);
  } else {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
}

template <class T>
bool nonzero(T v) {
  if constexpr (std::is_enum_v<T>)
    return static_cast<std::underlying_type_t<T>>(v) != 0;
  else
    return v != T{};
}

// A group record, named `G::kJsonName` in messages. By default any key given twice is refused, a
// misspelt one as well as a field; the rule holds for the groups inside a record too.
template <class G>
json::Result read(const json::Value& v, G& g, json::Repeats repeats = json::Repeats::Any) {
  return json::read_record(v, G::kJsonName, [&](json::Fields& f) {
    f.repeats(repeats);
    G::visit(g, [&](std::string_view key, auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (requires { F::kJsonName; })
        f.custom(key, false, [&field, repeats](const json::Value& fv) { return read(fv, field, repeats); });
      else
        f(key, field);
    });
  });
}

template <class G>
void write(json::Writer& w, const G& g) {
  w.begin_object();
  G::visit(g, [&](std::string_view key, const auto& field) { w.field(key, field); });
  w.end_object();
}

template <class G>
void write_identity(const G& g, std::vector<uint8_t>& out) {
  G::visit(g, [&](std::string_view, const auto& field) { append_identity(out, field); });
}

template <class G>
bool active(const G& g) {
  bool any = false;
  G::visit(g, [&](std::string_view, const auto& field) { any = any || nonzero(field); });
  return any;
}

// Whether any of the named fields is set.
template <class G>
bool any_set(const G& g, std::span<const std::string_view> keys) {
  bool any = false;
  G::visit(g, [&](std::string_view key, const auto& field) {
    any = any || (nonzero(field) && std::ranges::find(keys, key) != keys.end());
  });
  return any;
}

// Sets the named fields back to their defaults (all zero), calling `off` with
// the key of each that was set.
template <class G, class F>
void reset(G& g, std::span<const std::string_view> keys, F&& off) {
  G::visit(g, [&](std::string_view key, auto& field) {
    if (!nonzero(field) || std::ranges::find(keys, key) == keys.end()) return;
    field = {};
    off(key);
  });
}

}  // namespace vl_core::enh::group

