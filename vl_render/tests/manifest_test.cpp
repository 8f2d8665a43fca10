/*
 * Checks the manifest reader and writer as a pair, on text held in memory and with no pack folder.
 * parse_manifest turns JSON into a record or an error string, and write_manifest turns the record
 * back into text that is compared byte for byte, so key order, indentation and left-out keys are
 * all part of what is tested. The refusal tests compare the reader's wording, and the last one its
 * line and column too. Whether numbers lie in a usable range is not decided at this stage: scale 9
 * and page 40 are read and written back like other values.
 */
#include <gtest/gtest.h>

#include <string>

#include "vl_render/pack.hpp"

using namespace vl_render::pack;

namespace {

// Every record and form, in the writer's own layout.
constexpr const char* kFull = R"({
  "format": "vorlen-hdpack",
  "version": 18446744073709551615,
  "name": "Full",
  "author": "someone",
  "scale": 9,
  "alpha_threshold": 300,
  "palette": [
    "#102030",
    "A0B0C0",
    [
      1,
      2,
      3
    ],
    true
  ],
  "sheets": [
    {
      "file": "sheets/page03.png",
      "layout": "page",
      "page": 3,
      "colors": [
        1,
        2,
        64
      ],
      "scale": 2
    },
    {
      "file": "free.png"
    }
  ],
  "tiles": [
    {
      "page": 40,
      "tile": 256,
      "sheet": 1,
      "x": 16,
      "y": 0,
      "colors": [
        5
      ],
      "brightness": {
        "a": [
          0.5,
          -3,
          null
        ],
        "b": "x"
      },
      "bleed": [
        1,
        0,
        1,
        0
      ]
    },
    {
      "page": 0,
      "tile": 1,
      "sheet": "free.png",
      "x": 0,
      "y": 8
    }
  ],
  "sprite_alpha": "art",
  "layers": [
    {
      "file": "back.png",
      "when": {
        "world": 1,
        "scene": 300,
        "background_tile": {
          "x": 16,
          "y": 32,
          "page": 2,
          "tile": 7,
          "colors": [
            1,
            2,
            3
          ]
        }
      },
      "depth": "front",
      "x": -65537,
      "y": 5,
      "scroll": 50,
      "repeat_x": true,
      "over_tiles": [
        {
          "page": 1,
          "tile": 2
        }
      ]
    },
    {
      "file": "plain.png",
      "when": {},
      "x": 0,
      "y": 0
    }
  ],
  "actor_clips": [
    {
      "character": "hero",
      "name": "idle",
      "fps": 12.0,
      "looped": true,
      "frames": [
        {
          "file": "actors/idle0.png",
          "pivot": [
            1.5,
            -8192.0
          ]
        }
      ]
    }
  ],
  "groups": {
    "z": 1,
    "a": {}
  }
})";

// The text goes through the reader and the writer and must come out unchanged. Several values here
// are ones the pack loader refuses, such as tile 256 and alpha_threshold 300; they pass because
// the reader checks only shape and type. A field the reader dropped or the writer put in another
// place would show as a text difference.
TEST(Manifest, ReadAndWrittenBackKeepsItsShape) {
  auto m = parse_manifest(kFull);
  ASSERT_TRUE(m) << m.error();
  // 18446744073709551615 is 2^64 - 1. A double cannot hold it and would round it to 2^64, so this
  // fails if numbers are read through floating point.
  EXPECT_EQ(m->version, UINT64_MAX);
  EXPECT_EQ(m->scale, 9u);
  EXPECT_EQ(m->alpha_threshold, 300u);
  // This also covers values kept as they were given: the palette's mixed entries with a stray
  // true, "z" before "a" in groups, 12.0 with its decimal, and the empty "when" of the second
  // layer, which is written as {} and not left out.
  EXPECT_EQ(write_manifest(*m), kFull);
}

// Each input is read and written, and the text shows what the record kept. An empty "sheets" is
// still written, while empty tiles, layers and clips are left out. A layer's missing x and y come
// back as 0, a false repeat_x is left out, and unknown keys are gone.
TEST(Manifest, LeftOutKeys) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // The last case gives records as arrays, whose elements stand in field order with null for a
  // value left out. In the outer array the second element is the version, the third the name and
  // the fifth the scale, hence version 1, name "n" and scale 2. [null, null, 7] as "when" sets
  // only the scene, and a tile may stop after its five required elements.
  const Case cases[] = {
      {"smallest manifest", R"({"version":1,"name":"n","scale":1})",
       "{\n  \"version\": 1,\n  \"name\": \"n\",\n  \"scale\": 1,\n  \"sheets\": []\n}"},
      {"nulls mean absent",
       R"({"format":null,"version":1,"name":"n","author":null,"scale":1,"alpha_threshold":null,"palette":null,
           "sprite_alpha":null,"groups":null,"sheets":[{"file":"a","layout":null,"page":null,"colors":null,"scale":null}],
           "tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0,"colors":null,"brightness":null,"bleed":null}]})",
       "{\n  \"version\": 1,\n  \"name\": \"n\",\n  \"scale\": 1,\n  \"sheets\": [\n    {\n      \"file\": \"a\"\n    }\n  ],\n"
       "  \"tiles\": [\n    {\n      \"page\": 0,\n      \"tile\": 0,\n      \"sheet\": 0,\n      \"x\": 0,\n      \"y\": 0\n"
       "    }\n  ]\n}"},
      {"unknown keys skipped unread, even holding repeats",
       R"({"version":1,"name":"n","scale":1,"zz":{"a":1,"a":2},"zy":0,"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,
           "y":0,"zz":[{"b":1,"b":1}],"zy":1}]})",
       "{\n  \"version\": 1,\n  \"name\": \"n\",\n  \"scale\": 1,\n  \"sheets\": [],\n"
       "  \"tiles\": [\n    {\n      \"page\": 0,\n      \"tile\": 0,\n      \"sheet\": 0,\n      \"x\": 0,\n      \"y\": 0\n"
       "    }\n  ]\n}"},
      {"false repeat_x, empty lists",
       R"({"version":1,"name":"n","scale":1,"sheets":[],"tiles":[],"actor_clips":[],
           "layers":[{"file":"l","repeat_x":false,"over_tiles":[],"depth":null,"scroll":null,"when":null}]})",
       "{\n  \"version\": 1,\n  \"name\": \"n\",\n  \"scale\": 1,\n  \"sheets\": [],\n  \"layers\": [\n    {\n"
       "      \"file\": \"l\",\n      \"x\": 0,\n      \"y\": 0\n    }\n  ]\n}"},
      {"array forms",
       R"([null, 1, "n", null, 2, null, "pal.pal", [["a.png", null, 4]], [[1, 2, "a.png", 8, 16]],
           null, [["l.png", [null, null, 7], "back", -1, 2]], [["hero", "walk", 8, false, [["f.png", [0, 1]]]]], null])",
       "{\n  \"version\": 1,\n  \"name\": \"n\",\n  \"scale\": 2,\n  \"palette\": \"pal.pal\",\n  \"sheets\": [\n    {\n"
       "      \"file\": \"a.png\",\n      \"page\": 4\n    }\n  ],\n  \"tiles\": [\n    {\n      \"page\": 1,\n"
       "      \"tile\": 2,\n      \"sheet\": \"a.png\",\n      \"x\": 8,\n      \"y\": 16\n    }\n  ],\n"
       "  \"layers\": [\n    {\n      \"file\": \"l.png\",\n      \"when\": {\n        \"scene\": 7\n      },\n"
       "      \"depth\": \"back\",\n      \"x\": -1,\n      \"y\": 2\n    }\n  ],\n  \"actor_clips\": [\n    {\n"
       "      \"character\": \"hero\",\n      \"name\": \"walk\",\n      \"fps\": 8.0,\n      \"looped\": false,\n"
       "      \"frames\": [\n        {\n          \"file\": \"f.png\",\n          \"pivot\": [\n            0.0,\n"
       "            1.0\n          ]\n        }\n      ]\n    }\n  ]\n}"},
  };
  // An ASSERT ends the whole test, so the cases after a failed read do not run; the trace tells
  // which one stopped it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_manifest(c.in);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(write_manifest(*m), c.out);
  }
}

// Each input holds one fault and must give the message for it. The messages contain record names
// and element counts, so adding a field to a record changes the expected text here, for example
// "with 13 elements" for the manifest.
TEST(Manifest, ReaderErrors) {
  struct Case {
    const char* in;
    const char* message;  // the reader's text before " at line"
  };
  // A null counts as absent only for some keys: for sheets, actor_clips, repeat_x, x and
  // over_tiles it is a type error. An array that is too short is reported with the length it has,
  // so the tile [1,2,0,4] gives 4, as its fifth value is required. Where a value may take one of
  // several forms, as palette and a tile's sheet do, the message names the set of forms and not
  // the inner fault: a sheet of -1 is neither an index nor a name.
  const Case cases[] = {
      {R"({"name":"n","scale":1})", "missing field `version`"},
      {R"({"version":1,"scale":1})", "missing field `name`"},
      {R"({"version":1,"name":"n"})", "missing field `scale`"},
      {R"({"version":1,"name":"n","scale":1,"name":"m"})", "duplicate field `name`"},
      {R"({"version":1,"name":"n","scale":1,"groups":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"({"version":1,"name":"n","scale":1,"groups":{"b":[{"c":{}}],"a":{"d":1,"d":2}}})", "duplicate field `d`"},
      {R"({"version":1,"name":"n","scale":1,"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0,"tile":1}]})",
       "duplicate field `tile`"},
      {"[]", "invalid length 0, expected struct PackManifest with 13 elements"},
      {"5", "invalid type: integer `5`, expected struct PackManifest"},
      {R"({"version":1,"name":"n","scale":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"version":-1,"name":"n","scale":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"version":1,"name":"n","scale":1,"palette":5})", "data did not match any variant of untagged enum PaletteSpec"},
      {R"({"version":1,"name":"n","scale":1,"palette":{}})", "data did not match any variant of untagged enum PaletteSpec"},
      {R"({"version":1,"name":"n","scale":1,"sheets":null})", "invalid type: null, expected a sequence"},
      {R"({"version":1,"name":"n","scale":1,"sheets":[5]})", "invalid type: integer `5`, expected struct SheetEntry"},
      {R"({"version":1,"name":"n","scale":1,"sheets":[[]]})", "invalid length 0, expected struct SheetEntry with 5 elements"},
      {R"({"version":1,"name":"n","scale":1,"tiles":[[1,2,0,4]]})", "invalid length 4, expected struct TileEntry with 8 elements"},
      {R"({"version":1,"name":"n","scale":1,"tiles":[[1,2,-1,4,5]]})", "data did not match any variant of untagged enum SheetRef"},
      {R"({"version":1,"name":"n","scale":1,"tiles":[[1,2,1.0,4,5]]})", "data did not match any variant of untagged enum SheetRef"},
      {R"({"version":1,"name":"n","scale":1,"layers":[[]]})", "invalid length 0, expected struct LayerEntry with 8 elements"},
      {R"({"version":1,"name":"n","scale":1,"layers":[{"file":"a","repeat_x":null}]})", "invalid type: null, expected a boolean"},
      {R"({"version":1,"name":"n","scale":1,"layers":[{"file":"a","x":null}]})", "invalid type: null, expected i64"},
      {R"({"version":1,"name":"n","scale":1,"layers":[{"file":"a","over_tiles":null}]})", "invalid type: null, expected a sequence"},
      {R"({"version":1,"name":"n","scale":1,"layers":[{"file":"a","over_tiles":[[1]]}]})", "invalid length 1, expected struct OverTile with 2 elements"},
      {R"({"version":1,"name":"n","scale":1,"layers":[{"file":"a","when":5}]})", "invalid type: integer `5`, expected struct LayerWhen"},
      {R"({"version":1,"name":"n","scale":1,"layers":[{"file":"a","when":{"background_tile":[1,2,3]}}]})", "invalid length 3, expected struct BackgroundTileSignature with 5 elements"},
      {R"({"version":1,"name":"n","scale":1,"actor_clips":null})", "invalid type: null, expected a sequence"},
      {R"({"version":1,"name":"n","scale":1,"actor_clips":[["hero","idle",1,false]]})", "invalid length 4, expected struct ActorClipEntry with 5 elements"},
      {R"({"version":1,"name":"n","scale":1,"actor_clips":[{"character":"h","name":"i","fps":1,"frames":[["f"]]}]})", "invalid length 1, expected struct ActorFrameEntry with 2 elements"},
      {R"({"version":1,"name":"n","scale":1,"actor_clips":[{"character":"h","name":"i","fps":1,"frames":[{"file":"f","pivot":[1]}]}]})", "invalid length 1, expected an array of length 2"},
      {R"({"version":1,"name":"n","scale":1,"actor_clips":[{"character":"h","name":"i","frames":[]}]})", "missing field `fps`"},
      {R"({"version":1,"name":"n","scale":1,"actor_clips":[5]})", "invalid type: integer `5`, expected struct ActorClipEntry"},
      {R"({"version":1,"name":"n","scale":1,"actor_clips":[{"character":"h","name":"i","fps":1,"frames":[true]}]})", "invalid type: boolean `true`, expected struct ActorFrameEntry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = parse_manifest(c.in);
    ASSERT_FALSE(m);
    // If the message has no " at line", find returns npos and substr keeps the whole text, so the
    // comparison still holds.
    EXPECT_EQ(m.error().substr(0, m.error().find(" at line")), c.message);
  }
}

// Any key given twice in one record is refused, known or not, with the reader's message at its
// second occurrence; what a skipped value holds is not looked at, and a value kept whole is checked
// at every depth.
TEST(Manifest, RepeatedKeys) {
  // Ends with a comma, so the case's members and one closing brace complete the object.
  const std::string head = R"({"version":1,"name":"n","scale":1,)";
  // Thirty distinct keys that stand between the two "k" keys of the groups case, so the repeat
  // must be found among many keys and not just against the one before.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "\"g" + std::to_string(i) + "\":1,";
  struct Case {
    std::string members;
    const char* repeat;  // the reported key, or nullptr: reads
  } cases[] = {
      {R"("name":"m")", "name"},
      {R"("zz":1,"zz":{"a":1,"a":2})", "zz"},
      {R"("sheets":[{"file":"a","zz":1,"zz":2}])", "zz"},
      {R"("tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0,"zz":[],"zz":[]}])", "zz"},
      {R"("layers":[{"file":"a","when":{"zz":1,"zz":1}}])", "zz"},
      {R"("layers":[{"file":"a","over_tiles":[{"page":1,"tile":2,"zz":0,"zz":0}]}])", "zz"},
      {R"("layers":[{"file":"a","when":{"background_tile":{"x":1,"y":1,"page":1,"tile":1,"zz":0,"zz":0}}}])", "zz"},
      {R"("actor_clips":[{"character":"h","name":"i","fps":1,"frames":[],"zz":0,"zz":0}])", "zz"},
      {R"("actor_clips":[{"character":"h","name":"i","fps":1,"frames":[{"file":"f","pivot":[0,0],"zz":0,"zz":0}]}])", "zz"},
      {R"("groups":{"k":1,)" + thirty + R"("k":{"m":1,"m":2}})", "k"},
      {R"("tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0,"brightness":{"b":[{"c":1,"c":2}]}}])", "c"},
      {R"("zz":{"a":1,"a":2},"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0,"zz":[{"b":1,"b":1}]}])", nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = head + c.members + "}";
    SCOPED_TRACE(text);
    auto m = parse_manifest(text);
    if (!c.repeat) {
      EXPECT_TRUE(m) << m.error();
      continue;
    }
    ASSERT_FALSE(m);
    const std::string quoted = "\"" + std::string(c.repeat) + "\"";
    // The text is a single line, so only the column varies. The position of the opening quote,
    // counted from 0, plus the quoted length is the column of the closing quote, counted from 1.
    // For the first case the head is 34 characters and "name" in quotes is 6, so column 40. rfind
    // needs the repeated key to be the last place where that quoted text occurs, which a new case
    // must keep to.
    EXPECT_EQ(m.error(), "duplicate field `" + std::string(c.repeat) + "` at line 1 column " +
                             std::to_string(text.rfind(quoted) + quoted.size()));
  }
}

}  // namespace
