// Helpers of the hints pass tests: a context on the invented game body for the writer "hints",
// the encoded form of a text, and the lines of the spoiler's "Hints" section.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_rando/hints.hpp"
#include "vl_rando/tests/patch_fixture.hpp"
#include "vl_rando/text.hpp"

namespace vl_rando::hints::testing {

using namespace vl_rando::testing;

inline Ctx hints_ctx(const fx::Layout& l = fx::default_layout(), uint64_t seed = 1) {
  Ctx ctx = ctx_of(l, "hints", seed);
  ctx.seed = "hints test";
  return ctx;
}

// The message bytes a text becomes, its end byte included.
inline text::Message encoded(std::string_view s) {
  auto b = text::encode(s);
  EXPECT_TRUE(b) << s;
  text::Message m = b ? *b : text::Message{};
  m.push_back(text::kEnd);
  return m;
}

inline std::vector<std::string> hint_lines(const Ctx& ctx) {
  for (const auto& s : ctx.spoiler.sections())
    if (s.name == "Hints") return s.lines;
  return {};
}

inline bool has_hints_section(const Ctx& ctx) {
  for (const auto& s : ctx.spoiler.sections())
    if (s.name == "Hints") return true;
  return false;
}

// The current bytes of a message; the vanilla ones when no table was made.
inline text::Message message(const Ctx& ctx, size_t n) {
  if (ctx.state.text) return ctx.state.text->messages[n];
  auto m = text::read_vanilla_messages(ctx.rom);
  return m ? (*m)[n] : text::Message{};
}

}  // namespace vl_rando::hints::testing
