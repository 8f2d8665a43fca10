/*
 * Gathers named headers and sections in the order they first appear, finding them by linear name
 * search, and only builds text when rendering. Rendering changes nothing, so it can be repeated
 * while sections are still growing.
 */
#include "vl_rando/spoiler.hpp"

namespace vl_rando::spoiler {

namespace {
constexpr std::string_view kOptions = "Options";
}  // namespace

void Spoiler::set_header(std::string_view name, std::string value) {
  for (auto& [n, v] : headers_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::move(value));
}

std::vector<std::string>& Spoiler::section(std::string_view name) {
  for (Section& s : sections_)
    if (s.name == name) return s.lines;
  sections_.push_back({std::string(name), {}});
  return sections_.back().lines;
}

std::string Spoiler::render() const {
  // Two passes put Options first and keep the rest in creation order. Empty sections are left out
  // here, so the contents line and the body always agree.
  std::vector<const Section*> order;
  for (const Section& s : sections_)
    if (s.name == kOptions && !s.lines.empty()) order.push_back(&s);
  for (const Section& s : sections_)
    if (s.name != kOptions && !s.lines.empty()) order.push_back(&s);

  std::string out = "vorlen randomizer spoiler\n";
  for (const auto& [name, value] : headers_) out += name + ": " + value + "\n";
  if (!order.empty()) {
    out += "Contents: ";
    for (size_t i = 0; i < order.size(); ++i) out += (i ? ", " : "") + order[i]->name;
    out += "\n";
  }
  for (const Section* s : order) {
    out += "\n== " + s->name + " ==\n";
    for (const std::string& l : s->lines) out += l + "\n";
  }
  return out;
}

}  // namespace vl_rando::spoiler
