// The randomizer tab drawn headless: sections closed at start, the seed button, the preset combo,
// the flag-string box with its error line, copying, and the two file actions.
#include "vl_launcher/ui/randomizer_tab.hpp"
#include "vl_launcher/ui/window.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "vl_launcher/rando_ui/tab_state.hpp"
#include "vl_launcher/rando_ui/tests/probe.hpp"
#include "vl_launcher/tests/scratch.hpp"

namespace {

namespace ru = vl_launcher::rando_ui;
namespace pr = vl_rando::presets;
using vl_launcher::ui::Action;
using vl_launcher::ui::ActionSlot;
using vl_launcher::ui::LauncherState;

// Draws the randomizer tab over a launcher state that lives as long as the test, so clicks and
// typing build up from frame to frame. Each draw hands the tab a new ActionSlot, and a raised
// action is copied out because the slot ends with the call. Members are built in order, so `dir`
// has to stand before `state`, which takes its path.
struct TabFixture : ::testing::Test {
  vl_launcher::testing::Scratch dir;
  LauncherState state{vl_launcher::settings::Settings{}, dir.dir()};
  ru::testing::Probe p;
  // Holds the last action until a test resets it; later frames that raise nothing leave it alone,
  // which matters because one click draws several frames.
  std::optional<Action> raised;
  std::function<void()> body = [this] {
    ActionSlot action;
    vl_launcher::ui::randomizer_tab(state, action);
    if (action) raised = action;
  };
  // This is a reference to the live flags. A test that needs the earlier value copies it with
  // `const auto before = flags()`, where `auto` drops the reference.
  const auto& flags() { return state.settings.rando.flags; }
  // Types at the end of the focused text field.
  void type(const char* text) {
    // The characters wait in ImGui's queue until the next frame, where the focused field takes
    // them, so the box has to be clicked first.
    p.ui.io().AddInputCharactersUTF8(text);
    p.frame(body);
  }
};

TEST_F(TabFixture, EverySectionIsClosedAtStartAndTheBoxShowsTheFlags) {
  p.frame(body);
  for (const char* heading : ru::kSectionHeadings) {
    ASSERT_NE(p.find(heading), nullptr) << heading;
    EXPECT_EQ(p.find(heading)->state, "closed") << heading;
  }
  // "Candle" is a row of the Start section, so its absence shows that a closed section draws none
  // of its rows.
  EXPECT_EQ(p.find("Candle"), nullptr);
  EXPECT_EQ(state.flag_text, flags().to_flag_string());
  EXPECT_EQ(p.text_of("Preset"), "Beginner");
  EXPECT_EQ(p.text_of("Flags"), state.flag_text);
}

// The closing line sends the player to the options file, which marks every option without effect
// in the words the line quotes, those whose tooltips do not say it outright included.
TEST_F(TabFixture, TheClosingLineSaysWhereTheOptionsWithoutEffectAreMarked) {
  p.frame(body);
  std::string line;
  for (const auto& s : p.shown)
    if (s.label.starts_with("A few options are kept in flag strings but have no effect yet")) line = s.label;
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find(ru::kOptionsDoc), std::string::npos) << line;
  // The search starts three characters from the end to step over the closing quote. In a line of n
  // characters ending in "x". the closing quote is at n-2, the search from n-3 finds the opening
  // one at n-4, and the mark becomes the single character between them.
  const size_t open = line.rfind('"', line.size() - 3);
  const std::string mark = line.substr(open + 1, line.rfind('"') - open - 1);
  // If the file can't be opened, `doc` is empty and the first option's ASSERT below fails.
  std::ifstream in(std::string(VL_SOURCE_DIR) + "/" + ru::kOptionsDoc, std::ios::binary);
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* option : {"Include original rooms", "Flute warp", "Custom music"}) {
    const size_t at = doc.find(std::string("- **") + option + "**");
    ASSERT_NE(at, std::string::npos) << option;
    // Only the rest of the option's own line is searched, so a mark on a neighbouring entry
    // doesn't count. On a last line without a newline the length is huge and substr stops at the
    // end of the text.
    EXPECT_NE(doc.substr(at, doc.find('\n', at) - at).find(mark), std::string::npos) << option;
  }
}

TEST_F(TabFixture, TheSwitchTicksFromItsBoxAndItsWrappedLabel) {
  const char* label = "Play a randomized game (generated from your ROM each time you start)";
  ASSERT_TRUE(p.click(label, body, 0.01f));  // the box
  EXPECT_TRUE(state.settings.rando.enabled);
  // The second click lands on the wrapped text and has to turn the switch off again, which shows
  // that both parts belong to one widget.
  ASSERT_TRUE(p.click(label, body, 0.6f));  // the text
  EXPECT_FALSE(state.settings.rando.enabled);
}

TEST_F(TabFixture, RandomSeedGivesNineDigitsAndChangesEachPress) {
  ASSERT_TRUE(p.click("Random seed", body));
  // Copied, because the next press overwrites the seed in the settings.
  std::string first = state.settings.rando.seed;
  EXPECT_EQ(first.size(), 9u);
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
  ASSERT_TRUE(p.click("Random seed", body));
  EXPECT_NE(state.settings.rando.seed, first);
}

TEST_F(TabFixture, APresetChoiceReplacesFlagsAndTextAndAPageTickMakesItCustom) {
  // The first click opens the combo's list and the second picks an entry from it.
  ASSERT_TRUE(p.click("Preset", body));
  ASSERT_TRUE(p.click("Standard", body));
  EXPECT_TRUE(flags() == pr::preset_flags(pr::Preset::Standard));
  EXPECT_EQ(state.settings.rando.preset, pr::Preset::Standard);
  // A click ends in frames that are added to `shown` without clearing it, and `find` returns the
  // first match. Without this new frame the combo's text from before the pick would be read.
  p.frame(body);
  EXPECT_EQ(p.text_of("Preset"), "Standard");
  EXPECT_EQ(state.flag_text, pr::preset_flags(pr::Preset::Standard).to_flag_string());

  ASSERT_TRUE(p.click("Start", body));
  ASSERT_TRUE(p.click("Candle", body));
  EXPECT_TRUE(flags().start.start_with_candle);
  p.frame(body);
  // The combo's text follows the flags, while the stored preset keeps the last one chosen, so the
  // two differ after a single tick.
  EXPECT_EQ(p.text_of("Preset"), "Custom");
  EXPECT_EQ(state.settings.rando.preset, pr::Preset::Standard);
  EXPECT_EQ(state.flag_text, flags().to_flag_string());
}

std::string clipboard;
// ImGui takes a plain function pointer here, which a capturing lambda can't be, so the text goes
// to a variable outside the fixture.
void set_clipboard(void*, const char* text) { clipboard = text; }

TEST_F(TabFixture, ABadStringShowsTheErrorUntilATickAndCopyTakesTheFlagsNotTheBox) {
  p.ui.io().SetClipboardTextFn = set_clipboard;
  const auto before = flags();
  ASSERT_TRUE(p.click("Flags", body));
  // The character is added after the valid flag string already in the box, and this one bad
  // character makes the whole string fail, leaving the flags as they were.
  type("*");
  EXPECT_EQ(state.flag_error, std::optional<std::string>("'*' is not a flag-string character"));
  EXPECT_TRUE(flags() == before);
  EXPECT_TRUE(state.flag_text.ends_with("*"));
  ASSERT_NE(p.find("Flag string not applied: '*' is not a flag-string character"), nullptr);

  // Emptied first so that the comparison can only pass on text written by this press.
  clipboard.clear();
  ASSERT_TRUE(p.click("Copy flag string", body));
  EXPECT_EQ(clipboard, before.to_flag_string());

  // The section has to be opened before its rows are drawn and can be clicked.
  ASSERT_TRUE(p.click("Hints", body));
  ASSERT_TRUE(p.click("Reveal hidden jars", body));
  EXPECT_TRUE(flags().hints.reveal_hidden_jars);
  p.frame(body);
  EXPECT_FALSE(state.flag_error);
  EXPECT_EQ(state.flag_text, flags().to_flag_string());
  EXPECT_EQ(p.find("Flag string not applied: '*' is not a flag-string character"), nullptr);
}

TEST_F(TabFixture, TypedTextSurvivesATabSwitch) {
  state.tab = vl_launcher::ui::Tab::Randomizer;
  auto window = [this] { vl_launcher::ui::launcher_ui(state); };
  p.root = true;
  ASSERT_TRUE(p.click("Flags", window));
  // `type` isn't used here because it draws `body`, the tab alone, and not the whole window.
  p.ui.io().AddInputCharactersUTF8("*");
  p.frame(window);
  const std::string typed = state.flag_text;
  ASSERT_TRUE(typed.ends_with("*"));
  // The Play tab for a few frames ("Play" also names the play bar's button), then back.
  state.tab = vl_launcher::ui::Tab::Play;
  p.frame(window);
  p.frame(window);
  // Shows that the box really was not drawn in between, so the text must have been kept in the
  // state and not by the text field.
  EXPECT_EQ(p.find("Flags"), nullptr);
  ASSERT_TRUE(p.click("ROM randomizer", window));
  EXPECT_EQ(state.tab, vl_launcher::ui::Tab::Randomizer);
  p.frame(window);
  EXPECT_EQ(state.flag_text, typed);
  EXPECT_TRUE(state.flag_error);
}

TEST_F(TabFixture, AValidTypedStringAppliesAndStaysAsTyped) {
  const std::string want = pr::preset_flags(pr::Preset::MaxRando).to_flag_string();
  ASSERT_TRUE(p.click("Flags", body));
  // Empty the box: a backspace per character.
  ImGuiIO& io = p.ui.io();
  // Index 8 is just the slot in KeysDown that this test uses; the key map is what tells ImGui to
  // read it as Backspace.
  io.KeyMap[ImGuiKey_Backspace] = 8;
  // The length is taken once, because the text shrinks as the loop runs. Compared with the current
  // size, a text of 10 characters would stop after 5 deletions.
  for (size_t i = 0, n = state.flag_text.size(); i < n; ++i) {
    // Press and release need a frame each: ImGui acts on the change from up to down, and a key
    // held down would repeat only after a delay.
    io.KeysDown[8] = true;
    p.frame(body);
    io.KeysDown[8] = false;
    p.frame(body);
  }
  EXPECT_EQ(state.flag_text, "");
  EXPECT_EQ(state.flag_error, std::optional<std::string>("the flag string is empty"));
  type((" " + want + " ").c_str());
  EXPECT_TRUE(flags() == pr::preset_flags(pr::Preset::MaxRando));
  EXPECT_FALSE(state.flag_error);
  // One more frame shows that the refresh doesn't replace the typed text with the same string
  // without its blanks.
  p.frame(body);
  EXPECT_EQ(state.flag_text, " " + want + " ");
  EXPECT_EQ(p.text_of("Preset"), "Max rando");
}

TEST_F(TabFixture, ChooseAndBrowseRaiseTheirActionsAndChangeNothing) {
  const auto before = state.settings;
  ASSERT_TRUE(p.click("Choose\u2026", body));
  // An empty optional compares unequal to a value, so a click that raises nothing fails here
  // without being dereferenced.
  EXPECT_EQ(raised, Action::PickSpoilerPath);
  raised.reset();
  ASSERT_TRUE(p.click("Cosmetics", body));
  ASSERT_TRUE(p.click("Browse\u2026", body));
  EXPECT_EQ(raised, Action::PickSpritePatch);
  EXPECT_TRUE(state.settings == before);
}

TEST_F(TabFixture, SectionsOpenedByTheStateFlagShowEveryPage) {
  state.rando_sections_open = true;
  p.frame(body);
  // Page headings share some section names ("Items", "Spells"): look at the section headers only.
  for (const char* heading : ru::kSectionHeadings) {
    int open = 0;
    // Adds one for each widget with both this label and the state "open", so a page heading of the
    // same name doesn't disturb the count as long as its state differs.
    for (const auto& s : p.shown) open += s.label == heading && s.state == "open";
    EXPECT_EQ(open, 1) << heading;
  }
  for (const char* row : {"Candle", "West size", "Palace style", "Include spells/On", "Enemy HP", "Attack cap",
                          "Fire spell", "Small/Key", "Helpful hints", "Shorter wizard visits", "Fast text",
                          "Sprite patch (IPS)", "Tunic"})
    EXPECT_NE(p.find(row), nullptr) << row;
}

}  // namespace
