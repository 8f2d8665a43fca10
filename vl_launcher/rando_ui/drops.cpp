/*
 * Draws the drop options from a constant table, and the contents of one drop pool as a run of
 * check rows. Both enemy pools share one item list: pool() reaches each switch through a pointer
 * to member, so the same loop serves either pool.
 */
#include "vl_launcher/rando_ui/drops.hpp"

#include <fmt/format.h>

namespace vl_launcher::rando_ui::drops {

namespace {

using G = fl::DropFlags;
using R = Rows;

constexpr R::Row kRows[] = {
    R::check("Shuffle drop frequency", &G::shuffle_drop_frequency,
             "An item drops every 4 to 8 kills instead of every 6."),
    R::check("Randomize drops", &G::randomize_drops, "Each unticked item below has a 50% chance to join its pool."),
    R::check("Standardize drops", &G::standardize_drops, "Drops follow a fixed sequence for the seed."),
    R::heading("Small enemy pool"),
    R::pool("Small", &G::small_pool),
    R::heading("Large enemy pool"),
    R::pool("Large", &G::large_pool),
};

struct Item {
  const char* label;
  bool fl::DropPool::*field;
};
constexpr Item kItems[] = {
    {"Blue jar", &fl::DropPool::blue_jar}, {"Red jar", &fl::DropPool::red_jar},
    {"50 bag", &fl::DropPool::small_bag},  {"100 bag", &fl::DropPool::medium_bag},
    {"200 bag", &fl::DropPool::large_bag}, {"500 bag", &fl::DropPool::xl_bag},
    {"1-up", &fl::DropPool::one_up},       {"Key", &fl::DropPool::key},
};

}  // namespace

std::span<const Rows::Row> rows() { return kRows; }

void ui(fl::DropFlags& group) { page(kGridId, rows(), group); }

void pool(const char* name, fl::DropPool& pool) {
  // Both pools show the same eight labels; the pool's name keeps their ImGui IDs apart.
  ImGui::PushID(name);
  for (const Item& item : kItems) {
    // format_to_n writes no terminator, so one byte is held back for it: "Small" with "Blue jar"
    // gives 33 characters and the zero lands at index 33. Longer text is cut at 127.
    char tooltip[128];
    *fmt::format_to_n(tooltip, sizeof tooltip - 1, "{} enemies can drop: {}.", name, item.label).out = '\0';
    ui::check_row(item.label, tooltip, pool.*item.field, name);
  }
  ImGui::PopID();
}

}  // namespace vl_launcher::rando_ui::drops
