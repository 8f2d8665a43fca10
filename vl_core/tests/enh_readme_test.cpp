// The README's table of enhancement keys ("Game program" section, where `--enh-json --help`
// points) against the records: the same groups and keys in field order, each key's values as the
// reader takes them and its default as the record has it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "vl_core/enh/enh.hpp"

using vl_core::enh::Enhancements;

namespace {

struct Key {
  std::string group, key, values, fallback;  // fallback: the default
  bool operator==(const Key&) const = default;
};

std::string trimmed(std::string s, bool quotes = false) {
  const auto strip = [&](char c) { return c == ' ' || (quotes && c == '`'); };
  while (!s.empty() && strip(s.front())) s.erase(s.begin());
  while (!s.empty() && strip(s.back())) s.pop_back();
  return s;
}

// The rows of the key table inside the README's "Game program" section.
std::vector<Key> readme_keys() {
  std::ifstream in(std::string(VL_SOURCE_DIR) + "/README.md", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t start = text.find("\n## Game program\n");
  if (start == std::string::npos) return {};
  const size_t end = text.find("\n## ", start + 1);
  const std::string section = text.substr(start, end - start);
  std::vector<Key> out;
  size_t at = 0;
  while (at < section.size()) {
    size_t eol = section.find('\n', at);
    if (eol == std::string::npos) eol = section.size();
    const std::string line = section.substr(at, eol - at);
    at = eol + 1;
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    size_t from = 1;
    for (size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
      cells.push_back(line.substr(from, bar - from));
    if (cells.size() != 5) {
      ADD_FAILURE() << "not five cells: " << line;
      continue;
    }
    out.push_back({trimmed(cells[0], true), trimmed(cells[1], true), trimmed(cells[2]), trimmed(cells[3], true)});
  }
  return out;
}

// The field `group`.`key` of a record, as text (an enumeration by its index).
std::string field_text(const Enhancements& e, std::string_view group, std::string_view key) {
  std::string out = "<missing>";
  Enhancements::visit(e, [&](std::string_view g, const auto& record) {
    if (g != group) return;
    std::remove_cvref_t<decltype(record)>::visit(record, [&](std::string_view k, const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if (k != key) return;
      if constexpr (std::is_same_v<F, bool>)
        out = f ? "true" : "false";
      else if constexpr (std::is_enum_v<F>)
        out = std::to_string(int(f));
      else
        out = std::to_string(f);
    });
  });
  return out;
}

// `value` (JSON text) read into the one field: the field as read, or the reader's error.
std::string read_back(std::string_view group, std::string_view key, std::string_view value) {
  const std::string json = "{\"" + std::string(group) + "\":{\"" + std::string(key) + "\":" + std::string(value) + "}}";
  auto e = Enhancements::from_json(json);
  return e ? field_text(*e, group, key) : e.error().text;
}

// The variants of an enumeration field, from the reader's list in its error for an unknown one.
std::vector<std::string> variants(std::string_view group, std::string_view key) {
  const std::string error = read_back(group, key, "\"?\"");
  std::vector<std::string> out;
  const size_t list = error.find("expected one of ");
  if (list == std::string::npos) return out;
  const std::string names = error.substr(list);
  const std::regex quoted("`([a-z_0-9]+)`");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), quoted); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

std::vector<std::string> backquoted(const std::string& cell) {
  std::vector<std::string> out;
  const std::regex quoted("`([^`]*)`");
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), quoted); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(ReadmeKeys, EveryGroupAndKeyInFieldOrder) {
  std::vector<std::pair<std::string, std::string>> code, readme;
  const Enhancements defaults;
  Enhancements::visit(defaults, [&](std::string_view g, const auto& record) {
    std::remove_cvref_t<decltype(record)>::visit(
        record, [&](std::string_view k, const auto&) { code.emplace_back(std::string(g), std::string(k)); });
  });
  for (const Key& k : readme_keys()) readme.emplace_back(k.group, k.key);
  EXPECT_EQ(readme, code);
}

// Each row's values are what the reader takes: a boolean's two, an enumeration's variants in order,
// a range whose ends read back as written; and the default is the record's.
TEST(ReadmeKeys, ValuesAndDefaultsAreTheRecordsOwn) {
  const Enhancements defaults;
  const std::regex range("(-?[0-9]+) to (-?[0-9]+)");
  const std::vector<Key> keys = readme_keys();
  ASSERT_FALSE(keys.empty());
  for (const Key& k : keys) {
    SCOPED_TRACE(k.group + "." + k.key);
    const std::string fallback = field_text(defaults, k.group, k.key);
    ASSERT_NE(fallback, "<missing>");
    const std::vector<std::string> names = variants(k.group, k.key);
    std::smatch m;
    if (fallback == "true" || fallback == "false") {
      EXPECT_EQ(k.values, "`true`, `false`");
      EXPECT_EQ(k.fallback, fallback);
    } else if (!names.empty()) {
      EXPECT_EQ(backquoted(k.values), names);
      EXPECT_EQ(k.fallback, names.at(std::stoul(fallback)));
    } else if (std::regex_match(k.values, m, range)) {
      EXPECT_EQ(read_back(k.group, k.key, m.str(1)), m.str(1));
      EXPECT_EQ(read_back(k.group, k.key, m.str(2)), m.str(2));
      EXPECT_EQ(k.fallback, fallback);
      EXPECT_LE(std::stod(m.str(1)), std::stod(fallback));
      EXPECT_LE(std::stod(fallback), std::stod(m.str(2)));
    } else {
      ADD_FAILURE() << "values neither `true`, `false`, variants nor a range: " << k.values;
    }
  }
}

}  // namespace
