// The display front over the picture cartridge run by the whole machine: settings resolution,
// construction with packs, the composition routes, actors, and the recorded pack at quit.
#include "vl_native/app/display.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_base/json.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_testkit/hostile_text.hpp"
#include "vl_testkit/stderr_capture.hpp"
#include "vl_testkit/sync_fault.hpp"
#include "vl_render/png_io.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_base::file::quoted_path;
// Set by a test: the rename of a file whose path ends in "/" and this fails once with EIO.
std::string g_rename_fails_to;
std::function<void()> g_on_failing;  // called as it fails: what a kill at that moment would leave

bool names_it(std::string_view path, const std::string& name) {
  return !name.empty() && path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '/';
}
}  // namespace

// This binary's own rename, in front of the C library's, fails where a test says.
extern "C" int rename(const char* from, const char* to) {
  if (names_it(to, g_rename_fails_to)) {
    g_rename_fails_to.clear();
    if (g_on_failing) g_on_failing();
    errno = EIO;
    return -1;
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

namespace stdfs = std::filesystem;
using namespace vl_native::app;
using vl_core::enh::display::DisplayEnh;
using vl_core::game::Game;
using vl_native::config::NativeConfig;
using vl_testkit::stderr_capture::stderr_of;
using Bytes = std::vector<uint8_t>;

Game picture_game(bool record = true) {
  auto g = Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  EXPECT_TRUE(g.has_value());
  g->set_record(record);
  g->reset();
  for (int i = 0; i < 6; ++i) g->step(0);
  return std::move(*g);
}

struct TempDir {
  stdfs::path dir;
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "vl_display_XXXXXX").string();
    dir = stdfs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  void put(const std::string& rel, std::string_view bytes) const {
    const stdfs::path p = dir / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  void put(const std::string& rel, const Bytes& bytes) const {
    put(rel, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::map<std::string, std::string> files() const { return *files_under(dir); }
  // Every file under the folder and its bytes; none when there is no folder.
  static std::optional<std::map<std::string, std::string>> files_under(const stdfs::path& dir) {
    if (!stdfs::exists(dir)) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) {
        out[stdfs::relative(e.path(), dir).string()] = "<dir>";
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      out[stdfs::relative(e.path(), dir).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
};

Bytes png(uint32_t w, uint32_t h) {
  auto file = vl_render::png_io::encode_png_rgba(w, h, Bytes(size_t(w) * h * 4, 255));
  EXPECT_TRUE(file.has_value());
  return file ? *file : Bytes{};
}

DisplaySettings plain(uint32_t scale = 1, uint8_t columns = 0) {
  DisplaySettings s;
  s.hd_scale = scale;
  s.margin_columns = columns;
  s.fill_left_clip = s.fill_right_clip = s.margin_sprites = true;
  return s;
}

Display make(DisplaySettings s) {
  auto d = Display::create(std::move(s));
  EXPECT_TRUE(d.has_value()) << d.error().message();
  return std::move(*d);
}

Bytes bytes_of(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(ScaleModeParse, Words) {
  const std::pair<const char*, std::optional<ScaleMode>> cases[] = {
      {"fit", ScaleMode::Fit},       {" FILL\t", ScaleMode::Fit}, {"Integer", ScaleMode::Integer},
      {"int", ScaleMode::Integer},   {"", std::nullopt},          {"integers", std::nullopt},
      {"in t", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ScaleMode::parse(text), want) << '"' << text << '"';
}

TEST(ResolveDisplay, CommandLineOverConfigurationFieldByField) {
  NativeConfig cfg;
  cfg.widescreen = "21:9";
  cfg.hd_scale = 5;
  cfg.hd_pack = " /packs/art ";
  cfg.hd_record = "rec";
  cfg.widescreen_fill_left_clip = true;
  cfg.widescreen_fill_right_clip = true;
  cfg.widescreen_margin_sprites = false;
  cfg.display_enh.bloom = 0.5f;

  auto from_cfg = resolve_display({}, cfg);
  ASSERT_TRUE(from_cfg.has_value());
  EXPECT_EQ(from_cfg->margin_columns, 19);
  EXPECT_EQ(from_cfg->hd_scale, 5u);
  EXPECT_EQ(from_cfg->hd_pack, "/packs/art");
  EXPECT_EQ(from_cfg->hd_record, "rec");
  EXPECT_TRUE(from_cfg->fill_left_clip);
  EXPECT_FALSE(from_cfg->margin_sprites);
  EXPECT_EQ(from_cfg->display_enh.bloom, 0.5f);

  DisplayArgs args;
  args.widescreen = " 16:9 ";
  args.hd_scale = 3;
  args.hd_pack = "  ";  // switches the configured pack off
  args.hd_record = " out ";
  args.fill_left_clip = false;
  args.margin_sprites = true;
  DisplayEnh bright;
  bright.brightness = 5.0f;  // the command line's record is clamped once more
  args.display_enh = bright;
  auto from_args = resolve_display(args, cfg);
  ASSERT_TRUE(from_args.has_value());
  EXPECT_EQ(from_args->margin_columns, 11);
  EXPECT_EQ(from_args->hd_scale, 3u);
  EXPECT_EQ(from_args->hd_pack, std::nullopt);
  EXPECT_EQ(from_args->hd_record, "out");
  EXPECT_FALSE(from_args->fill_left_clip);
  EXPECT_TRUE(from_args->fill_right_clip);
  EXPECT_TRUE(from_args->margin_sprites);
  EXPECT_EQ(from_args->display_enh.brightness, 1.0f);
  EXPECT_EQ(from_args->display_enh.bloom, 0.0f);
}

TEST(ResolveDisplay, ScalesWidescreenTextsAndEmptyFolders) {
  struct Case {
    const char* name;
    uint32_t cfg_scale;
    std::optional<uint32_t> arg_scale;
    uint32_t want;
  };
  const Case scales[] = {{"configured 0", 0, {}, 1}, {"configured 12", 12, {}, 8}, {"configured 8", 8, {}, 8},
                         {"given 0", 4, 0, 1},       {"given 2", 4, 2, 2}};
  for (const Case& c : scales) {
    NativeConfig cfg;
    cfg.hd_scale = c.cfg_scale;
    DisplayArgs a;
    a.hd_scale = c.arg_scale;
    EXPECT_EQ(resolve_display(a, cfg)->hd_scale, c.want) << c.name;
  }
  // A configured text the reader refuses is silently no widescreen; given on the command line it fails.
  NativeConfig cfg;
  cfg.widescreen = "wide";
  EXPECT_EQ(resolve_display({}, cfg)->margin_columns, 0);
  DisplayArgs a;
  a.widescreen = "wide";
  auto bad = resolve_display(a, cfg);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "--widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got 'wide'");
  a.widescreen = "21";
  EXPECT_FALSE(resolve_display(a, cfg).has_value());
  a.widescreen = "OFF";
  EXPECT_EQ(resolve_display(a, cfg)->margin_columns, 0);
  // Configured folders that are blank are none.
  cfg.hd_pack = "\t";
  cfg.hd_record = "";
  EXPECT_EQ(resolve_display({}, cfg)->hd_pack, std::nullopt);
  EXPECT_EQ(resolve_display({}, cfg)->hd_record, std::nullopt);
}

TEST(DisplayNew, PackScalesDescriptionAndWarnings) {
  TempDir three;
  three.put("pack.json", R"({"version":1,"name":"Three","scale":3})");
  DisplaySettings s = plain(2);
  s.hd_pack = three.dir.string();
  std::optional<Display> d;
  const std::string err = stderr_of([&] { d.emplace(make(s)); });
  EXPECT_EQ(err, "HD pack: --hd-scale 2 does not divide the pack's 3x art; presenting at 3x\n");
  EXPECT_EQ(d->output_scale(), 3u);
  EXPECT_EQ(d->width(), 256u * 3);
  EXPECT_EQ(d->pack_description,
            fmt::format("'Three' 3x, 0 tiles (0 palette variants), 0 actor clips from {}", quoted_path(three.dir)));

  // A dividing scale is kept and says nothing; an "actors" folder without clips is pointed out.
  TempDir four;
  four.put("pack.json", R"({"version":1,"name":"Four","scale":4})");
  stdfs::create_directories(four.dir / "actors");
  s.hd_pack = four.dir.string();
  const std::string err4 = stderr_of([&] { d.emplace(make(s)); });
  EXPECT_EQ(err4, fmt::format("HD pack: {} has an actors folder but its pack.json lists no actor_clips, so Hero is "
                              "drawn from the sheets. The pack.json is probably from an older pack: unzip the new "
                              "pack into an empty folder.\n",
                              quoted_path(four.dir)));
  EXPECT_EQ(d->output_scale(), 2u);
  EXPECT_FALSE(d->recorder.has_value());

  // Errors: the presenter's scale, the pack loader's text behind the folder.
  auto nine = Display::create(plain(9));
  ASSERT_FALSE(nine.has_value());
  EXPECT_EQ(nine.error().message(), "display: scale 9 out of range (1..=8)");
  TempDir empty;
  s.hd_pack = empty.dir.string();
  auto missing = Display::create(s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with(fmt::format("HD pack {}: ", quoted_path(empty.dir))))
      << missing.error().message();
  // Without a pack there is no description.
  EXPECT_FALSE(make(plain()).pack_description.has_value());
  // A long name from pack.json is cut to its first 64 characters and its length.
  TempDir named;
  named.put("pack.json", R"({"version":1,"name":")" + std::string(100000, 'n') + R"(","scale":1})");
  s.hd_pack = named.dir.string();
  EXPECT_EQ(make(s).pack_description,
            fmt::format("'{}'\u2026 (100000 bytes) 1x, 0 tiles (0 palette variants), 0 actor clips from {}",
                        std::string(64, 'n'), quoted_path(named.dir)));
}

// A pack's name reaches the terminal: what would act there shows escaped, the rest as it is.
TEST(DisplayNew, APacksNameThatWouldActOnTheTerminalShowsEscaped) {
  namespace hostile = vl_testkit::hostile_text;
  for (const auto& row : hostile::rows()) {
    SCOPED_TRACE(row.name);
    TempDir named;
    named.put("pack.json", R"({"version":1,"name":)" + vl_base::json::quote(row.text) + R"(,"scale":1})");
    DisplaySettings s = plain(1);
    s.hd_pack = named.dir.string();
    auto d = Display::create(s);
    const std::string said = d ? d->pack_description.value_or("") : d.error().message();
    EXPECT_EQ(hostile::first_unseen(said), std::nullopt) << hostile::shown(said);
    if (row.name == "title_and_clear") {
      EXPECT_TRUE(said.starts_with("'\\u{1b}]0;OWNED-TITLE\\u{7}\\u{1b}[2J\\u{d}\\u{7f}\\u{8}\\u{202e}' 1x,")) << said;
    }
    if (row.text.find(hostile::kPrintable) != std::string::npos && d) {
      EXPECT_NE(said.find(hostile::kPrintable), std::string::npos) << said;
    }
  }
}

// The presenter that Display::present with default options must equal.
struct Reference {
  vl_render::presenter::Presenter p;
  explicit Reference(const DisplaySettings& s)
      : p(*vl_render::presenter::Presenter::create(s.hd_scale, s.margin_columns, s.fill_left_clip, s.fill_right_clip)) {}
  Bytes present(Game& g, const DisplaySettings& s) {
    if (s.margin_columns > 0) {
      p.margins().margin_sprites = s.margin_sprites;
      EXPECT_TRUE(g.wide_margins(s.margin_columns, p.margins()));
    }
    auto out = p.present(g.frame, *g.ppu.unit.last_record, g.chr);
    EXPECT_TRUE(out.has_value());
    return out ? bytes_of(*out) : Bytes{};
  }
};

TEST(DisplayPresent, DefaultOptionsEqualThePresenterAndAnOptionRoutesThroughTheEffects) {
  for (const DisplaySettings& s : {plain(1, 0), plain(2, 11)}) {
    SCOPED_TRACE(testing::Message() << "scale " << s.hd_scale << ", columns " << int(s.margin_columns));
    Game g = picture_game();
    Display d = make(s);
    Reference ref(s);
    for (int frame = 0; frame < 3; ++frame) {
      g.step(0);
      auto got = d.present(g);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->size(), size_t(d.width()) * d.height() * 4);
      EXPECT_EQ(bytes_of(*got), ref.present(g, s)) << "frame " << frame;
    }
    // An option that changes nothing in this frame still takes the effects' route, same picture.
    d.settings.display_enh.screen_shake = true;
    g.step(0);
    auto shaken = d.present(g);
    ASSERT_TRUE(shaken.has_value());
    EXPECT_EQ(shaken->data(), d.fx.out.data());
    const Bytes want = ref.present(g, s);
    EXPECT_EQ(bytes_of(*shaken), want);
    // The frame number overlay changes only its corner.
    d.settings.display_enh.dev_framecount = true;
    auto counted = d.present(g);
    ASSERT_TRUE(counted.has_value());
    const Bytes with_text = bytes_of(*counted);
    EXPECT_NE(with_text, want);
    const size_t below_text = size_t(d.width()) * 4 * 8 * d.output_scale();
    EXPECT_TRUE(std::equal(with_text.begin() + std::ptrdiff_t(below_text), with_text.end(), want.begin() + std::ptrdiff_t(below_text)));
    // Back to the defaults: straight from the presenter again.
    d.settings.display_enh = DisplayEnh{};
    auto back = d.present(g);
    ASSERT_TRUE(back.has_value());
    EXPECT_NE(back->data(), d.fx.out.data());
    EXPECT_EQ(bytes_of(*back), want);
  }
}

TEST(DisplayPresent, WidescreenWithoutRecordingDrawsEmptyMargins) {
  const DisplaySettings s = plain(1, 8);
  Game g = picture_game();
  Display d = make(s);
  ASSERT_TRUE(d.present(g).has_value());
  // Margins an earlier recorded frame left behind: every row with tiles of page 0.
  for (auto& row : d.presenter.margins().rows) {
    row.valid = 1;
    for (auto& e : row.entries) e = {.valid = 1, .bank = 0, .tile = 1, .palette = 1};
  }

  g.set_record(false);
  g.step(0);
  auto got = d.present(g);
  ASSERT_TRUE(got.has_value());
  for (const auto& row : d.presenter.margins().rows) EXPECT_EQ(row.valid, 0);
  // As drawn by a display that never saw a recorded frame.
  Display fresh = make(s);
  auto want = fresh.present(g);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(bytes_of(*got), bytes_of(*want));
}

TEST(DisplayPresent, EveryEffectAtScaleThreeWithMargins) {
  DisplaySettings s = plain(3, 11);
  DisplayEnh& o = s.display_enh;
  o.screen_shake = true;
  o.flash_color = vl_core::enh::display::FlashColor::Red;
  o.effects_enabled = true;
  o.brightness = 0.1f, o.saturation = 0.2f, o.bloom = 0.3f, o.blur = 0.4f;
  o.quest_timer = o.dev_hitboxes = o.dev_xy = o.dev_hp = o.dev_framecount = true;
  Game g = picture_game();
  Display d = make(s);
  for (int frame = 0; frame < 4; ++frame) {
    g.step(0);
    g.ram[ram_map::kGameMode] = ram_map::mode::kSideView;
    g.ram[ram_map::kEnemyExists] = 1;
    g.ram[ram_map::kLives] = 1;  // in play
    g.ram[ram_map::kEffectByte] = frame == 2 ? 0xE8 : 0;
    auto got = d.present(g);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->size(), size_t(256 + 2 * 88) * 3 * 240 * 3 * 4);
  }
  EXPECT_EQ(d.fx.shake, 31);
  EXPECT_TRUE(d.fx.timer_running);
}

TEST(DisplayActors, VisualsBecomeRequestsInPlayerOrder) {
  TempDir pack;
  pack.put("actors/a.png", png(8, 8));
  pack.put("pack.json", R"({"version":1,"name":"Actors","scale":1,"actor_clips":[
      {"character":"hero_red","name":"walk","fps":12,"frames":[{"file":"actors/a.png","pivot":[0,0]}]},
      {"character":"hero","name":"idle","fps":12,"frames":[{"file":"actors/a.png","pivot":[0,0]}]}]})");
  DisplaySettings s = plain();
  s.hd_pack = pack.dir.string();
  Display d = make(s);
  using vl_core::player_visual::PlayerVisual;
  const PlayerVisual p1{.character = "hero", .action = "idle", .x = 40, .y = 80, .sprite_mask = 0x0F, .slot = 0,
                        .draw_key = 9, .flip = false};
  const PlayerVisual p2{.character = "hero_red", .action = "walk", .x = 100.5f, .y = 120, .sprite_mask = 0xF0,
                        .slot = 1, .draw_key = 4, .flip = true};

  // Player 1 without a visual, player 2 with one: one actor, player 2's.
  d.update_actor_animations({std::nullopt, p2}, 10);
  ASSERT_EQ(d.presenter.actors().size(), 1u);
  const auto& a = d.presenter.actors()[0];
  EXPECT_EQ(a.clip, 0u);
  EXPECT_EQ(a.x, 100.5f);
  EXPECT_EQ(a.y, 120.0f);
  EXPECT_EQ(a.oam_mask, 0xF0u);
  EXPECT_EQ(a.anchor, 4);
  EXPECT_EQ(a.flip, 1);
  ASSERT_EQ(d.presenter.clocks().size(), 1u);
  EXPECT_EQ(d.presenter.clocks()[0].key, 1);
  EXPECT_EQ(d.presenter.clocks()[0].start_frame, 10u);

  // Both: drawn by anchor, the clock of player 2 keeps running.
  d.update_actor_animations({p1, p2}, 40);
  ASSERT_EQ(d.presenter.actors().size(), 2u);
  EXPECT_EQ(d.presenter.actors()[0].clip, 0u);
  EXPECT_EQ(d.presenter.actors()[1].clip, 1u);
  EXPECT_EQ(d.presenter.actors()[1].flip, 0);
  EXPECT_EQ(d.presenter.clocks()[0].start_frame, 10u);
  // Neither.
  d.update_actor_animations({std::nullopt, std::nullopt}, 41);
  EXPECT_TRUE(d.presenter.actors().empty());
}

TEST(DisplayPresent, SceneOnlyWithALayeredPack) {
  TempDir layered, flat;
  layered.put("back.png", png(16, 16));
  layered.put("pack.json", R"({"version":1,"name":"L","scale":1,"layers":[{"file":"back.png"}]})");
  flat.put("pack.json", R"({"version":1,"name":"F","scale":1})");
  for (const auto* dir : {&layered, &flat}) {
    DisplaySettings s = plain();
    s.hd_pack = dir->dir.string();
    Display d = make(s);
    Game g = picture_game();
    g.ram[ram_map::kGameMode] = ram_map::mode::kSideView;
    g.ram[ram_map::kWorld] = 2, g.ram[ram_map::kRegion] = 1, g.ram[ram_map::kScene] = 7;
    const auto scene = g.sideview_scene();
    ASSERT_TRUE(scene.has_value());
    ASSERT_TRUE(d.present(g).has_value());
    if (dir == &flat) {
      EXPECT_FALSE(d.presenter.scene().has_value());
      continue;
    }
    EXPECT_EQ(d.presenter.scene(), (vl_render::compositor::SceneInfo{scene->camera_x, 2, 1, 7}));
    g.ram[ram_map::kGameMode] = ram_map::mode::kWorldChange;  // left the side view: the scene goes
    ASSERT_TRUE(d.present(g).has_value());
    EXPECT_FALSE(d.presenter.scene().has_value());
  }
}

// A session recorded into `folder` at the scale: the display (its create refuses nothing) and the
// game, three frames on.
std::pair<Display, Game> recording(const stdfs::path& folder, bool record = true, uint32_t scale = 1) {
  DisplaySettings s = plain(scale);
  s.hd_record = folder.string();
  Display d = make(s);
  Game g = picture_game(record);
  for (int i = 0; i < 3; ++i) {
    g.step(0);
    EXPECT_TRUE(d.present(g).has_value());
  }
  return std::pair{std::move(d), std::move(g)};
}

TEST(DisplayRecordedPack, WritesOnlyWhereItMay) {
  // No recorder: nothing to write, no message.
  {
    Display d = make(plain());
    auto r = d.write_recorded_pack({});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
  TempDir root;
  // Frames seen, none of them recorded: no tile.
  {
    auto [d, g] = recording(root.dir / "none", false);
    ASSERT_TRUE(d.recorder.has_value());
    auto r = d.write_recorded_pack(g.chr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              fmt::format("--hd-record {}: nothing was drawn, so there is no pack to write",
                          quoted_path(root.dir / "none")));
  }
  // Inside a git work tree: refused at the start, and at quit when the tree came there during the
  // session.
  {
    const stdfs::path out = root.dir / "repo" / "sub" / "out";
    const std::string refusal =
        fmt::format("--hd-record: refusing to write ROM-derived sheets into the git work tree at {} (LEGAL.md "
                    "§1) — pick a directory outside the repository",
                    quoted_path(root.dir / "repo"));
    auto [d, g] = recording(out);
    stdfs::create_directories(root.dir / "repo" / ".git");
    auto r = d.write_recorded_pack(g.chr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), refusal);
    EXPECT_FALSE(stdfs::exists(root.dir / "repo" / "sub"));
    DisplaySettings s = plain();
    s.hd_record = out.string();
    auto at_start = Display::create(s);
    ASSERT_FALSE(at_start.has_value());
    EXPECT_EQ(at_start.error().message(), refusal);
    EXPECT_FALSE(stdfs::exists(root.dir / "repo" / "sub"));
  }
  // A folder that holds a pack (an artist's, or the --hd-pack one) stays byte for byte as it was:
  // refused at the start, and at quit when the pack came there during the session.
  {
    TempDir art;
    auto [d, g] = recording(art.dir);
    art.put("pack.json", R"({"version":1,"name":"Mine","scale":1})");
    art.put("sheets/page00.png", png(128, 128));
    art.put("notes.txt", "painted by hand");
    const auto before = art.files();
    const std::string refusal = fmt::format(
        "--hd-record {}: the folder already holds a pack.json; refusing to overwrite it — pick an empty or new "
        "directory",
        quoted_path(art.dir));
    auto r = d.write_recorded_pack(g.chr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), refusal);
    DisplaySettings s = plain();
    s.hd_record = art.dir.string();
    auto at_start = Display::create(s);
    ASSERT_FALSE(at_start.has_value());
    EXPECT_EQ(at_start.error().message(), refusal);
    EXPECT_EQ(art.files(), before);
  }
  // A new folder and an empty one are written.
  stdfs::create_directories(root.dir / "empty");
  for (const char* name : {"new/deeper", "empty"}) {
    SCOPED_TRACE(name);
    auto [d, g] = recording(root.dir / name);
    auto r = d.write_recorded_pack(g.chr);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, root.dir / name);
    EXPECT_TRUE(stdfs::is_regular_file(root.dir / name / "pack.json"));
    EXPECT_TRUE(stdfs::is_regular_file(root.dir / name / "hdpack-seen.json"));
    EXPECT_TRUE(stdfs::is_regular_file(root.dir / name / "TEMPLATE-ROM-DERIVED.txt"));
    EXPECT_TRUE(stdfs::is_regular_file(root.dir / name / "sheets" / "page00.png"));
    // What it wrote loads as a pack.
    EXPECT_TRUE(vl_render::fs::load_pack_dir(root.dir / name).has_value());
  }
}

// A recording that fails at any of its files leaves the folder as it found it and never a
// pack.json: the next recording into it is not refused, and is written. One whose folder syncs
// fail has landed: every file is there, pack.json last, and the error says so.
TEST(DisplayRecordedPack, CutShortLeavesNoPack) {
  TempDir root;
  std::vector<std::string> names;  // in the order they are written: pack.json last
  {
    auto [d, g] = recording(root.dir / "probe");
    auto files = d.recorder->write_pack(g.chr, 1, kRecordedPackName);
    ASSERT_TRUE(files.has_value());
    for (const auto& f : *files)
      if (f.path != "pack.json") names.push_back(f.path);
    names.push_back("pack.json");
  }
  ASSERT_GE(names.size(), 4u);
  root.put("theirs/notes.txt", "the player's");
  for (const char* where : {"new", "theirs"}) {
    const stdfs::path folder = root.dir / where;
    const auto before = TempDir::files_under(folder);
    for (const std::string& name : names) {
      SCOPED_TRACE(fmt::format("{} {}", where, name));
      auto [d, g] = recording(folder);
      g_rename_fails_to = name;
      bool pack_json_there = false;
      g_on_failing = [&] { pack_json_there = stdfs::exists(folder / "pack.json"); };
      auto r = d.write_recorded_pack(g.chr);
      g_rename_fails_to.clear();
      g_on_failing = nullptr;
      ASSERT_FALSE(r.has_value());
      EXPECT_FALSE(pack_json_there);
      EXPECT_FALSE(r.error().landed);
      EXPECT_EQ(r.error().message(),
                fmt::format("--hd-record {}: write {}: Input/output error", quoted_path(folder),
                            quoted_path(folder / name)));
      const auto after = TempDir::files_under(folder);
      const auto names_of = [](const auto& files) {
        std::vector<std::string> out;
        if (files)
          for (const auto& [n, bytes] : *files) out.push_back(n);
        return out;
      };
      EXPECT_EQ(names_of(after), names_of(before));
      EXPECT_TRUE(after == before) << "the same files, other bytes";
    }
    auto [d, g] = recording(folder);
    auto r = d.write_recorded_pack(g.chr);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(vl_render::fs::load_pack_dir(folder).has_value());
  }
  const stdfs::path unsynced = root.dir / "unsynced";
  auto [d, g] = recording(unsynced);
  std::expected<std::optional<stdfs::path>, DisplayError> r;
  {
    vl_testkit::sync_fault::FailingFolderSyncs failing;
    r = d.write_recorded_pack(g.chr);
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().landed);
  EXPECT_TRUE(r.error().message().starts_with("sync \"" + unsynced.string())) << r.error().message();
  for (const std::string& name : names) EXPECT_TRUE(stdfs::is_regular_file(unsynced / name)) << name;
  EXPECT_TRUE(vl_render::fs::load_pack_dir(unsynced).has_value());
}

// `--hd-record DIR` in a folder not there yet: DIR, the folders on the way to it and its sheets
// folder are each synced into their parent before the pack counts as written.
TEST(DisplayRecordedPack, TheFoldersItMakesAreSyncedIntoTheirParents) {
  TempDir root;
  const stdfs::path folder = root.dir / "new" / "rec";
  auto [d, g] = recording(folder);
  vl_testkit::sync_fault::FolderSyncLog log;
  auto r = d.write_recorded_pack(g.chr);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<stdfs::path> made = {root.dir / "new", folder};
  for (const auto& e : stdfs::recursive_directory_iterator(folder))
    if (e.is_directory()) made.push_back(e.path());
  EXPECT_GT(made.size(), 2u) << "a pack with no folder of its own";
  for (const stdfs::path& m : made) EXPECT_TRUE(log.synced_into_parent(m)) << m;
}

TEST(DisplayRecordedPack, FullDiskLeavesNoPack) {
  TempDir root;
  const stdfs::path disk = root.dir / "disk";
  stdfs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no small filesystem can be mounted here: " << std::strerror(errno);
  struct Unmount {
    const stdfs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const stdfs::path folder = disk / "rec";
  {
    auto [d, g] = recording(folder, true, 8);
    auto r = d.write_recorded_pack(g.chr);
    ASSERT_FALSE(r.has_value()) << "the recording fits into 16 KiB";
    EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos) << r.error().message();
    EXPECT_TRUE(stdfs::is_empty(disk));
  }
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0) << std::strerror(errno);
  auto [d, g] = recording(folder, true, 8);
  auto r = d.write_recorded_pack(g.chr);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(vl_render::fs::load_pack_dir(folder).has_value());
}

}  // namespace
