#pragma once
// A flag page as data: a table of rows over one group record, each row a widget kind with its
// label, tooltip and the field(s) it edits, drawn top to bottom inside the page's grid.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "vl_launcher/rando_ui/labels.hpp"
#include "vl_launcher/ui/widgets.hpp"
#include "vl_rando/flags.hpp"

namespace vl_launcher::rando_ui {

// The line that a row kept in flag strings without effect adds to its tooltip.
inline constexpr const char* kNoEffectNote = "No effect yet: the option is only kept in flag strings.";

struct HeadingRow {};
template <class G>
struct CheckRow {
  bool G::*field;
};
template <class G>
struct TriRow {
  fl::Tri G::*field;
};
template <class G>
struct RangeRow {
  uint8_t G::*field;
  uint8_t low, high;
};
template <class G>
struct MinMaxRow {
  uint8_t G::*min;
  uint8_t G::*max;
  uint8_t low, high;
};
template <class G>
struct ColorRow {
  fl::NesColor G::*field;
};
template <class G, class E>
struct ChoiceRow {
  E G::*field;
  std::span<const E> offered;
};
// The eight check rows of one drop pool; the row's label is the pool's name.
template <class G>
struct PoolRow {
  fl::DropPool G::*field;
};

// The rows of a page over group G whose choice rows use the enumerations Es.
template <class G, class... Es>
struct Rows {
  using Control = std::variant<HeadingRow, CheckRow<G>, TriRow<G>, RangeRow<G>, MinMaxRow<G>, ColorRow<G>,
                               PoolRow<G>, ChoiceRow<G, Es>...>;
  struct Row {
    const char* label;
    const char* tooltip;  // empty for headings and pools
    Control control;
    bool no_effect = false;  // kept in flag strings, but the randomizer does nothing with it yet

    constexpr Row inert() const {
      Row r = *this;
      r.no_effect = true;
      return r;
    }
  };

  static constexpr Row heading(const char* text) { return {text, "", HeadingRow{}}; }
  static constexpr Row check(const char* label, bool G::*f, const char* tooltip) {
    return {label, tooltip, CheckRow<G>{f}};
  }
  static constexpr Row tri(const char* label, fl::Tri G::*f, const char* tooltip) {
    return {label, tooltip, TriRow<G>{f}};
  }
  static constexpr Row range(const char* label, uint8_t G::*f, uint8_t low, uint8_t high, const char* tooltip) {
    return {label, tooltip, RangeRow<G>{f, low, high}};
  }
  static constexpr Row min_max(const char* label, uint8_t G::*min, uint8_t G::*max, uint8_t low, uint8_t high,
                               const char* tooltip) {
    return {label, tooltip, MinMaxRow<G>{min, max, low, high}};
  }
  static constexpr Row color(const char* label, fl::NesColor G::*f, const char* tooltip) {
    return {label, tooltip, ColorRow<G>{f}};
  }
  template <class E>
  static constexpr Row choice(const char* label, E G::*f, std::span<const E> offered, const char* tooltip) {
    return {label, tooltip, ChoiceRow<G, E>{f, offered}};
  }
  template <class E>
  static constexpr Row choice(const char* label, E G::*f, const char* tooltip) {
    return choice(label, f, std::span<const E>(kAll<E>), tooltip);
  }
  static constexpr Row pool(const char* name, fl::DropPool G::*f) { return {name, "", PoolRow<G>{f}}; }
};

// Draws a pool's eight rows (defined with the drops page).
namespace drops {
void pool(const char* name, fl::DropPool& pool);
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Draws each row of `rows` for `g` (inside the page's grid); a row without effect says so on a line
// of its own at the end of its tooltip.
template <class G, class Row>
void draw_rows(std::span<const Row> rows, G& g) {
  for (const Row& r : rows) {
    const std::string noted = r.no_effect ? std::string(r.tooltip) + "\n" + kNoEffectNote : std::string();
    const char* tip = r.no_effect ? noted.c_str() : r.tooltip;
    std::visit(Overloaded{
                   [&](const HeadingRow&) { ui::heading_row(r.label); },
                   [&](const CheckRow<G>& c) { ui::check_row(r.label, tip, g.*c.field); },
                   [&](const TriRow<G>& c) { ui::tri_row(r.label, tip, g.*c.field); },
                   [&](const RangeRow<G>& c) { ui::range_row(r.label, tip, g.*c.field, c.low, c.high); },
                   [&](const MinMaxRow<G>& c) { ui::min_max_row(r.label, tip, g.*c.min, g.*c.max, c.low, c.high); },
                   [&](const ColorRow<G>& c) { ui::color_row(r.label, tip, g.*c.field); },
                   [&](const PoolRow<G>& c) { drops::pool(r.label, g.*c.field); },
                   [&]<class E>(const ChoiceRow<G, E>& c) { ui::choice_row(r.label, tip, g.*c.field, c.offered); },
               },
               r.control);
  }
}

// A page: its rows inside one striped grid.
template <class G, class Row>
void page(const char* grid_id, std::span<const Row> rows, G& g) {
  ui::grid(grid_id, {.striped = true}, [&] { draw_rows(rows, g); });
}

}  // namespace vl_launcher::rando_ui
