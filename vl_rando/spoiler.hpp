#pragma once
// The spoiler log of one randomizer attempt: header lines and named sections of text lines,
// rendered as one plain text.
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl_rando::spoiler {

class Spoiler {
 public:
  struct Section {
    std::string name;
    std::vector<std::string> lines;
  };

  // Replaces the value of an existing header in place, else appends the header.
  void set_header(std::string_view name, std::string value);
  // The section's lines for appending; a new name adds an empty section at the end.
  // The reference stays valid while the spoiler lives.
  std::vector<std::string>& section(std::string_view name);
  void line(std::string_view section_name, std::string text) { section(section_name).push_back(std::move(text)); }

  // Title, headers, the contents line, then each section that has lines ("Options" first).
  std::string render() const;

  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::deque<Section>& sections() const { return sections_; }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::deque<Section> sections_;  // a deque keeps references to earlier sections valid
};

}  // namespace vl_rando::spoiler
