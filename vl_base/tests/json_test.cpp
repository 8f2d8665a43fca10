#include "vl_base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

#include "vl_testkit/hostile_text.hpp"

namespace json = vl_base::json;
using json::Fields;
using json::Result;
using json::Value;

namespace demo {

enum class Mode : uint8_t { Off, On, Random };
constexpr std::string_view kModeNames[] = {"off", "on", "random"};

struct Inner {
  bool flag = false;
  int8_t delta = 0;
};
struct Outer {
  uint8_t small = 0;
  uint64_t big = 0;
  float ratio = 0;
  Mode mode = Mode::Off;
  Inner inner;
  std::optional<std::string> label;
  std::map<std::string, uint16_t> names;
};

Result read(const Value& v, Inner& out) {
  return json::read_record(v, "Inner", [&](Fields& f) { f("flag", out.flag)("delta", out.delta); });
}
Result read_outer(const Value& v, Outer& out, json::Repeats repeats) {
  return json::read_record(v, "Outer", [&](Fields& f) {
    f.repeats(repeats);
    f("small", out.small)("big", out.big)("ratio", out.ratio);
    f.custom("mode", false, [&](const Value& x) { return json::read_enum(x, "Mode", kModeNames, out.mode); });
    f("inner", out.inner)("label", out.label)("names", out.names);
  });
}
Result read(const Value& v, Outer& out) { return read_outer(v, out, json::Repeats::Known); }

// The same fields in a record that refuses any key given twice.
struct Strict : Outer {};
Result read(const Value& v, Strict& out) { return read_outer(v, out, json::Repeats::Any); }

struct Needs {
  uint32_t id = 0;
  bool extra = false;
};
Result read(const Value& v, Needs& out) {
  return json::read_record(v, "Needs", [&](Fields& f) { f.required("id", out.id)("extra", out.extra); });
}

}  // namespace demo

TEST(JsonRead, RecordsAndTheirErrors) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"{}", nullptr},
      {"[]", nullptr},
      {" { \"small\": 7, \"unknown\": {\"x\": [1, 2]} } ", nullptr},
      {"[7, 18446744073709551615, 0.5, \"on\", [true, -3]]", nullptr},
      {"{\"mode\": {\"random\": null}}", nullptr},
      {"{\"ratio\": 3}", nullptr},
      {"{\"names\": {\"a\": 1, \"a\": 2}}", nullptr},  // a name map keeps the later value
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"small\": 3.0}", "invalid type: floating point `3.0`, expected u8 at line 1 column 13"},
      {"{\"small\": -1}", "invalid value: integer `-1`, expected u8 at line 1 column 12"},
      {"{\"small\": 256}", "invalid value: integer `256`, expected u8 at line 1 column 13"},
      {"{\"big\": 18446744073709551616}",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 28"},
      {"{\"inner\": {\"flag\": \"yes\"}}", "invalid type: string \"yes\", expected a boolean at line 1 column 24"},
      {"{\"inner\": {\"delta\": 128}}", "invalid value: integer `128`, expected i8 at line 1 column 23"},
      {"{\"inner\": 5}", "invalid type: integer `5`, expected struct Inner at line 1 column 11"},
      {"null", "invalid type: null, expected struct Outer at line 1 column 4"},
      {"{\"mode\": \"sideways\"}",
       "unknown variant `sideways`, expected one of `off`, `on`, `random` at line 1 column 19"},
      {"{\"mode\": 1}", "invalid type: integer `1`, expected enum Mode at line 1 column 10"},
      {"[0, 0, 0, \"off\", [], null, {}, 9]", "invalid length 8, expected fewer elements in array at line 1 column 33"},
      {"{\"small\": 1,}", "trailing comma at line 1 column 13"},
      {"{\"small\" 1}", "expected `:` at line 1 column 10"},
      {"{\"small\": 01}", "invalid number at line 1 column 12"},
      {"{\"label\": \"a\u0001\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"{\"label\": \"\\q\"}", "invalid escape at line 1 column 13"},
      // A bad \u escape, of a code point or of the low half of a pair: its own error, where it is.
      {"{\"label\": \"\\u12G4\"}", "invalid escape at line 1 column 16"},
      {"{\"label\": \"\\u12", "EOF while parsing a string at line 1 column 15"},
      {"{\"label\": \"\\ud83d\\u12G4\"}", "invalid escape at line 1 column 22"},
      {"{\"label\": \"\\ud83d\\u12", "EOF while parsing a string at line 1 column 21"},
      {"{\"big\": 1e400}", "number out of range at line 1 column 13"},
      {"{\"ratio\": 3.4028235e38}", nullptr},  // the largest single-precision number
      {"{\"ratio\": 1e60}",
       "invalid value: floating point `1000000000000000000000000000000000000000000000000000000000000.0`, expected f32 "
       "at line 1 column 14"},
      {"{\"ratio\": -3.5e38}",
       "invalid value: floating point `-350000000000000000000000000000000000000.0`, expected f32 at line 1 column 17"},
      {"{\n  \"small\": true\n}", "invalid type: boolean `true`, expected u8 at line 2 column 15"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<demo::Outer>(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    }
  }
}

// `n` distinct keys that no record here knows, as object members followed by ", ".
std::string filler(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += fmt::format("\"pad{}\": {{\"x\": [{}]}}, ", i, i);
  return s;
}

// "duplicate field `key` at line 1 column C", C after the last occurrence of the quoted key.
std::string repeat_at(const std::string& text, std::string_view key) {
  const std::string quoted = fmt::format("\"{}\"", key);
  return fmt::format("duplicate field `{}` at line 1 column {}", key, text.rfind(quoted) + quoted.size());
}

// A known key given twice is an error at its second occurrence; an unknown key is skipped with its
// value unread, even when it repeats or its value holds repeats. A record that refuses any repeat
// also refuses the unknown key twice at its own level, but still never looks into a skipped value.
// Each case also runs with 40 unknown keys in front, past the size where the readers stop scanning.
TEST(JsonRead, RepeatedKeys) {
  struct Case {
    const char* members;
    const char* known;  // the key a record of the default rule reports, or nullptr: reads as the defaults
    const char* any;    // the same for a record that refuses any repeat
  } cases[] = {
      {R"("small": 1, "small": 2)", "small", "small"},
      {R"("inner": {"flag": true, "flag": false})", "flag", "flag"},
      {R"("inner": [true, 1], "label": "a", "inner": {})", "inner", "inner"},
      {R"("big": 1, "small": 1, "big": 2, "small": 2)", "big", "big"},  // the first of several
      {R"("small": 1, "note": 0, "note": 0, "ratio": 1, "small": 2)", "small", "note"},
      {R"("note": 1, "note": 2)", nullptr, "note"},
      {R"("note": {"a": 1, "a": 2}, "note": 3)", nullptr, "note"},  // the repeat, not inside its value
      {R"("comment": {"a": 1, "a": 2})", nullptr, nullptr},
      {R"("list": [{"a": 1}, {"b": {"c": 1, "c": [{"d": 1, "d": 1}]}}], "list": null)", nullptr, "list"},
      {R"("names": {"a": 1, "a": 2})", nullptr, nullptr},  // a name map keeps the later value
  };
  auto check = [](const std::string& text, const auto& r, const char* repeat) {
    if (repeat) {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().message(), repeat_at(text, repeat)) << text;
    } else {
      ASSERT_TRUE(r) << text << ": " << r.error().message();
      EXPECT_EQ(r->small, 0) << text;
      EXPECT_FALSE(r->inner.flag) << text;
    }
  };
  for (const auto& c : cases) {
    for (size_t pad : {0, 40}) {
      const std::string text = "{" + filler(pad) + c.members + "}";
      check(text, json::from_text<demo::Outer>(text), c.known);
      check(text, json::from_text<demo::Strict>(text), c.any);
    }
  }
  // Errors come in source order: a bad value before the repeat of its key, the repeat before a
  // bad value after it.
  EXPECT_EQ(json::from_text<demo::Outer>(R"({"small": 300, "small": 1})").error().message(),
            "invalid value: integer `300`, expected u8 at line 1 column 13");
  EXPECT_EQ(json::from_text<demo::Outer>(R"({"small": 1, "small": 2, "ratio": "x"})").error().message(),
            "duplicate field `small` at line 1 column 20");
}

// Text of the document in an error is cut to its first 64 characters and the whole length.
TEST(JsonRead, LongOutsideTextIsCutInErrors) {
  const std::string xs(100000, 'x');
  std::string ones, ones_shown;
  for (int i = 0; i < 100000; ++i) ones += "\\u0001";
  for (int i = 0; i < 64; ++i) ones_shown += "\\u{1}";
  const std::string cut = "\u2026 (100000 bytes)";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"{\"inner\": {\"flag\": \"" + xs + "\"}}",
       "invalid type: string \"" + xs.substr(0, 64) + "\"" + cut + ", expected a boolean"},
      {"{\"inner\": {\"flag\": \"" + ones + "\"}}",
       "invalid type: string \"" + ones_shown + "\"" + cut + ", expected a boolean"},
      {"{\"mode\": \"" + xs + "\"}",
       "unknown variant `" + xs.substr(0, 64) + "`" + cut + ", expected one of `off`, `on`, `random`"},
      {"{\"mode\": {\"" + xs + "\": null}}",
       "unknown variant `" + xs.substr(0, 64) + "`" + cut + ", expected one of `off`, `on`, `random`"},
      {"{\"" + xs + "\": 1, \"" + xs + "\": 2}", "duplicate field `" + xs.substr(0, 64) + "`" + cut},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<demo::Strict>(c.text);
    ASSERT_FALSE(r) << c.error;
    // The place is the end of the long text: its closing quote is the text's last.
    EXPECT_EQ(r.error().message(), fmt::format("{} at line 1 column {}", c.error, c.text.rfind('"') + 1));
    EXPECT_LT(r.error().message().size(), 512u) << c.error;
  }
}

// A document's text in an error shows what would act on a terminal escaped and keeps the rest: a
// key given twice, an unknown variant, a string of the wrong type.
TEST(JsonRead, OutsideTextInErrorsIsShownEscaped) {
  namespace hostile = vl_testkit::hostile_text;
  EXPECT_EQ(json::from_text<demo::Strict>("{\"\\u001b]2;T\\u0007\\u202e\": 1, \"\\u001b]2;T\\u0007\\u202e\": 2}")
                .error()
                .message(),
            "duplicate field `\\u{1b}]2;T\\u{7}\\u{202e}` at line 1 column 54");
  for (const auto& row : hostile::rows()) {
    SCOPED_TRACE(row.name);
    const std::string k = json::quote(row.text);
    for (const std::string& text : {"{" + k + ": 1, " + k + ": 2}", "{\"mode\": " + k + "}",
                                    "{\"inner\": {\"flag\": " + k + "}}"}) {
      auto r = json::from_text<demo::Strict>(text);
      ASSERT_FALSE(r) << text;
      const std::string why = r.error().message();
      EXPECT_EQ(hostile::first_unseen(why), std::nullopt) << hostile::shown(why);
      EXPECT_LT(why.size(), 700u) << why;
      if (row.text.find(hostile::kPrintable) != std::string::npos && vl_base::text::utf8_valid(row.text)) {
        EXPECT_NE(why.find(hostile::kPrintable), std::string::npos) << why;
      }
    }
  }
}

// A record of more fields than the readers scan: every field is found and a repeat is refused.
TEST(JsonRead, LargeRecordFindsEveryField) {
  static const auto keys = [] {
    std::array<std::string, 24> k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = fmt::format("f{:02}", 23 - i);  // not in sorted order
    return k;
  }();
  std::array<uint32_t, 24> got{};
  auto read = [&](const std::string& text) {
    got.fill(0);
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    Fields f;
    for (size_t i = 0; i < keys.size(); ++i) f(keys[i], got[i]);
    return json::read_fields(v->root(), "Large", f);
  };
  std::string members = filler(20);
  for (size_t i = 0; i < keys.size(); ++i) members += fmt::format("\"{}\": {}, ", keys[i], 100 + i);
  const std::string text = "{" + members + "\"f99\": 1}";
  ASSERT_TRUE(read(text));
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(got[i], 100 + i) << keys[i];
  const std::string twice = "{" + members + "\"f00\": 1, \"f99\": 1}";
  EXPECT_EQ(read(twice).error().message(), repeat_at(twice, "f00"));
}

// A value kept whole: repeated keys are refused at any depth, the first in source order reported.
TEST(JsonCheckUniqueKeys, FirstRepeatInSourceOrder) {
  struct Case {
    const char* members;
    const char* repeat;  // nullptr: unique
  } cases[] = {
      {R"("a": 1, "b": {"a": 1})", nullptr},
      {R"("a": 1, "a": 2)", "a"},
      {R"("x": 1, "y": 2, "y": 3, "x": 4)", "y"},
      {R"("zz": 1, "aa": 2, "zz": 3, "aa": 4)", "zz"},
      {R"("a": [{"b": 1}, {"c": {"d": 1, "d": 2}}], "e": 1, "e": 2)", "d"},  // nested, earlier
      {R"("e": 1, "e": 2, "a": [{"c": {"d": 1, "d": 2}}])", "e"},
      {R"("k": 1, "x": 1, "k": {"m": 1, "m": 2})", "k"},  // the repeat, not what its own value holds
      // Pairs of different keys with the same upper half of their FNV-1a hash, among many keys.
      {R"("k273391": 1, "k422140": 2, "k273390": 3, "k422141": 4)", nullptr},
      {R"("k273391": 1, "k422140": 2, "k422140": 3, "k273391": 4)", "k422140"},
      // A repeat parted from its twin by another key of their hash.
      {R"("k273391": 1, "k422140": 2, "k273391": 3)", "k273391"},
  };
  for (const auto& c : cases) {
    for (size_t pad : {0, 40}) {
      const std::string text = "[{" + filler(pad) + c.members + "}]";
      auto v = json::parse(text);
      ASSERT_TRUE(v) << text;
      auto r = json::check_unique_keys(v->root());
      if (c.repeat) {
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), repeat_at(text, c.repeat)) << text;
      } else {
        EXPECT_TRUE(r) << text << ": " << r.error().message();
      }
    }
  }
}

TEST(JsonRead, ValuesLandInTheirFields) {
  auto r = json::from_text<demo::Outer>(
      "[7, 18446744073709551615, 0.5, \"random\", {\"delta\": -128, \"flag\": true}, \"x\", {\"a\": 1, \"a\": 2}]");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->small, 7);
  EXPECT_EQ(r->big, UINT64_MAX);
  EXPECT_EQ(r->ratio, 0.5f);
  EXPECT_EQ(r->mode, demo::Mode::Random);
  EXPECT_TRUE(r->inner.flag);
  EXPECT_EQ(r->inner.delta, -128);
  EXPECT_EQ(r->label, "x");
  EXPECT_EQ(r->names.at("a"), 2);
}

TEST(JsonRead, RequiredFields) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"id\": 4}", nullptr},
      {"[4]", nullptr},
      {"{\"extra\": true}", "missing field `id` at line 1 column 15"},
      {"[]", "invalid length 0, expected struct Needs with 2 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<demo::Needs>(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      EXPECT_TRUE(r) << c.text;
    }
  }
}

TEST(JsonParse, NumberKindsAndRawText) {
  std::string text = R"({"a": -0, "b": -9223372036854775808, "c": 12, "d": {"x": [1, "é\u00e9\ud83d\ude00"]}})";
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  const Value v = doc->root();
  EXPECT_EQ(v.find("a")->kind(), json::Kind::Float);
  EXPECT_EQ(v.find("b")->kind(), json::Kind::Int);
  EXPECT_EQ(v.find("b")->sint(), INT64_MIN);
  EXPECT_EQ(v.find("c")->kind(), json::Kind::UInt);
  EXPECT_EQ(v.find("d")->raw(), R"({"x": [1, "é\u00e9\ud83d\ude00"]})");
  const auto x = v.find("d")->find("x");
  ASSERT_EQ(x->size(), 2u);
  EXPECT_EQ((*++x->items().begin()).str(), "éé\xF0\x9F\x98\x80");
  std::string deep(200, '[');
  EXPECT_EQ(json::parse(deep).error().text, "recursion limit exceeded");
}

// Each container's children follow it, each nested one skipped whole: the tree written back is the
// text without its blanks, strings with escapes decoded beside plain ones; positions count the lines
// and the bytes of the text as written.
TEST(JsonParse, TreeWalksBackToItsText) {
  const std::string text =
      "{\"a\": [1, [], {\"b\": [[\"x\\n\"], {}]}, -2, 0.5],\n \"c\\u0041\": {\"d\": null, \"e\": [true, \"\\u00e9t\\u00e9\"]},"
      " \"f\": \"plain\"}";
  auto doc = json::parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  json::Writer w;
  json::write(w, doc->root());
  EXPECT_EQ(w.text(), R"({"a":[1,[],{"b":[["x\n"],{}]},-2,0.5],"cA":{"d":null,"e":[true,"été"]},"f":"plain"})");
  const Value a = *doc->root().find("a");
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(a.raw(), R"([1, [], {"b": [["x\n"], {}]}, -2, 0.5])");
  std::vector<std::string> seen;
  for (const Value item : a.items()) seen.push_back(json::describe(item));
  EXPECT_EQ(seen, (std::vector<std::string>{"integer `1`", "sequence", "map", "integer `-2`", "floating point `0.5`"}));
  EXPECT_EQ(json::error_at(*doc->root().find("cA")->find("d"), "x").message(), "x at line 2 column 22");
  EXPECT_EQ(doc->root().find("f")->str(), "plain");
  EXPECT_FALSE(doc->root().find("c\\u0041")) << "keys are matched decoded";
}

TEST(JsonWrite, FloatsAreShortestRoundTrip) {
  struct Case {
    double d;
    const char* text;
  } doubles[] = {{0.0, "0.0"}, {-0.0, "-0.0"}, {1.0, "1.0"}, {0.1, "0.1"}, {1e20, "1e20"},
                 {1.5e-7, "1.5e-7"}, {123456.789, "123456.789"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
                 {0.0001, "0.0001"}, {std::nan(""), "null"}};
  for (const auto& c : doubles) EXPECT_EQ(json::format_double(c.d), c.text);
  struct FCase {
    float f;
    const char* text;
  } floats[] = {{0.1f, "0.1"}, {0.0f, "0.0"}, {1.0f / 3.0f, "0.33333334"}, {2.2f, "2.2"}, {1e10f, "10000000000.0"}};
  for (const auto& c : floats) EXPECT_EQ(json::format_float(c.f), c.text);
  for (float f : {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, 7.0e-45f, 16777217.0f}) {
    const std::string text = json::format_float(f);
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    float back = 0;
    ASSERT_TRUE(json::read(v->root(), back));
    EXPECT_EQ(back, f);
  }
}

TEST(JsonWrite, RealValues) {
  json::Writer w;
  w.begin_array().real(0.5).real(-2.0).real32(2.2f).end_array();
  EXPECT_EQ(w.text(), "[0.5,-2.0,2.2]");
}

// A text that ends right after the backslash of a low half: the bytes after it belong to
// something else and must not be read.
TEST(JsonParse, SurrogatePairCutAfterTheBackslash) {
  const std::string whole = "\"\\ud83d\\ude00\"";
  auto pair = json::parse(whole);
  ASSERT_TRUE(pair);
  std::string text;
  ASSERT_TRUE(json::read(pair->root(), text));
  EXPECT_EQ(text, "\xF0\x9F\x98\x80");
  auto cut = json::parse(std::string_view(whole).substr(0, 8));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "unexpected end of hex escape at line 1 column 7");
}

TEST(JsonWrite, PrettyAndCompactForms) {
  auto build = [](json::Writer& w) {
    w.begin_object();
    w.field("a", uint8_t(1)).field("s", std::string("q\"\n\x01"));
    w.key("list").begin_array().uint(1).sint(-2).end_array();
    w.key("empty").begin_object().end_object();
    w.key("none").begin_array().end_array();
    w.field("opt", std::optional<bool>());
    w.end_object();
  };
  json::Writer compact;
  build(compact);
  EXPECT_EQ(compact.text(), R"({"a":1,"s":"q\"\n\u0001","list":[1,-2],"empty":{},"none":[],"opt":null})");
  json::Writer pretty(true);
  build(pretty);
  EXPECT_EQ(pretty.text(),
            "{\n  \"a\": 1,\n  \"s\": \"q\\\"\\n\\u0001\",\n  \"list\": [\n    1,\n    -2\n  ],\n"
            "  \"empty\": {},\n  \"none\": [],\n  \"opt\": null\n}");
}

// One copy's changes over another's, in compact texts: the changed values of `live` win, key by key
// through objects; the rest is theirs.
TEST(JsonMerge, TheChangesGoOverTheirCopy) {
  struct Case {
    const char* name;
    const char* base;
    const char* live;
    const char* theirs;
    const char* want;
  };
  const Case cases[] = {
      {"no change: theirs whole", R"({"a":1,"b":2})", R"({"a":1,"b":2})", R"({"a":5,"c":3})", R"({"a":5,"c":3})"},
      {"a changed value wins", R"({"a":1,"b":2})", R"({"a":1,"b":7})", R"({"a":5,"b":2})", R"({"a":5,"b":7})"},
      {"inside an object", R"({"o":{"x":1,"y":1}})", R"({"o":{"x":2,"y":1}})", R"({"o":{"x":1,"y":3}})",
       R"({"o":{"x":2,"y":3}})"},
      {"removed here, dropped; added there, kept", R"({"a":1,"b":2})", R"({"b":3})", R"({"a":1,"b":2,"c":4})",
       R"({"b":3,"c":4})"},
      {"left as read here, gone there: gone", R"({"a":1,"b":2})", R"({"a":1,"b":3})", R"({"b":2})", R"({"b":3})"},
      {"added on both sides: this copy's", R"({})", R"({"a":1})", R"({"a":2})", R"({"a":1})"},
      {"an object that became a value", R"({"o":{"x":1}})", R"({"o":null})", R"({"o":{"x":2}})", R"({"o":null})"},
      {"arrays go whole", R"({"l":[1,2]})", R"({"l":[1,3]})", R"({"l":[4,2]})", R"({"l":[1,3]})"},
  };
  for (const Case& c : cases) {
    auto got = json::merge_changes(c.base, c.live, c.theirs);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  const std::string_view broken = R"({"a":)";
  auto refused = json::merge_changes("{}", broken, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), json::parse(broken).error().message());
}
