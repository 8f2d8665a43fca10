/*
 * Fills a fresh Spoiler for each case through set_header, section and line, then compares the
 * whole rendered text. Headers come out first, then a contents line and the sections. Exact
 * comparison makes blank lines and order part of the contract.
 */
#include "vl_rando/spoiler.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vl_rando::spoiler {
namespace {

TEST(Spoiler, Render) {
  struct Case {
    const char* name;
    std::function<void(Spoiler&)> build;
    const char* text;
  };
  const Case cases[] = {
      {"empty", [](Spoiler&) {}, "vorlen randomizer spoiler\n"},
      {"headers only",
       [](Spoiler& s) {
         s.set_header("Seed", "abc");
         s.set_header("Hash", "9VNFUF");
       },
       "vorlen randomizer spoiler\nSeed: abc\nHash: 9VNFUF\n"},
      {"header set twice keeps its place",
       [](Spoiler& s) {
         s.set_header("Seed", "a");
         s.set_header("Hash", "one");
         s.set_header("Generator", "g");
         // Setting a header again replaces its value where it stands, so Hash stays ahead of
         // Generator.
         s.set_header("Hash", "two");
       },
       "vorlen randomizer spoiler\nSeed: a\nHash: two\nGenerator: g\n"},
      {"section without lines is left out",
       [](Spoiler& s) {
         s.set_header("Seed", "a");
         // Asking for a section creates it, but without lines it appears in neither the contents
         // nor the body.
         s.section("Items");
         s.line("Palaces", "P1");
       },
       "vorlen randomizer spoiler\nSeed: a\nContents: Palaces\n\n== Palaces ==\nP1\n"},
      {"only empty sections",
       [](Spoiler& s) {
         s.section("Items");
         s.section("Options");
       },
       "vorlen randomizer spoiler\n"},
      {"Options first, other case ordinary",
       [](Spoiler& s) {
         // Sections keep the order of first use, except that one named exactly "Options" moves to
         // the front.
         s.line("Items", "sword");
         s.line("options", "x");
         s.line("Items", "shield");
         s.line("Options", "start.attack_level = 3");
       },
       "vorlen randomizer spoiler\nContents: Options, Items, options\n\n== Options ==\nstart.attack_level = 3\n\n"
       "== Items ==\nsword\nshield\n\n== options ==\nx\n"},
      {"appending through section()",
       [](Spoiler& s) {
         auto& a = s.section("A");
         // The reference must survive forty more sections, so storage that moves its elements when
         // it grows would break callers.
         for (int i = 0; i < 40; ++i) s.section("S" + std::to_string(i));
         a.push_back("still here");
       },
       "vorlen randomizer spoiler\nContents: A\n\n== A ==\nstill here\n"},
      {"line breaks inside values are kept",
       [](Spoiler& s) {
         // Values are printed as given, without escaping.
         s.set_header("Seed", "a\nb");
         s.line("X", "c\r\nd");
       },
       "vorlen randomizer spoiler\nSeed: a\nb\nContents: X\n\n== X ==\nc\r\nd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spoiler s;
    c.build(s);
    EXPECT_EQ(s.render(), c.text);
  }
}

}  // namespace
}  // namespace vl_rando::spoiler
