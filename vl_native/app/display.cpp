/*
 * Joins the settings, the presenter, the recorder and the display effects into the picture of each
 * frame. Settings are resolved from the command line and the configuration, may then lose a
 * configured recording folder, and go to Display::create, which loads the pack and starts the
 * recorder. Each present call feeds margins, scene and actors to the presenter before it draws,
 * and shows the frame's record to the recorder on the way. What the recorder gathered is put in a
 * folder by write_recorded_pack, under the same refusals create applied.
 */
#include "vl_native/app/display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_native/args.hpp"
#include "vl_ppu/wide.hpp"
#include "vl_render/fs.hpp"

namespace vl_native::app {

namespace stdfs = std::filesystem;
using vl_base::file::quoted_path;
using vl_core::game::Game;
using vl_render::presenter::ActorRequest;

namespace {

// The trimmed text, none when that is empty.
std::optional<std::string> folder_of(std::string_view text) {
  const std::string_view t = vl_base::text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Anything named pack.json in the folder, a link or a folder included.
bool has_pack_json(const std::string& folder) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link named pack.json counts too.
  return stdfs::symlink_status(stdfs::path(folder) / "pack.json", ec).type() != stdfs::file_type::not_found && !ec;
}

// An artist's pack (or the --hd-pack folder) would lose its painted sheets to the template.
std::optional<DisplayError> holds_a_pack(const std::string& folder) {
  if (!has_pack_json(folder)) return std::nullopt;
  return DisplayError{fmt::format(
      "--hd-record {}: the folder already holds a pack.json; refusing to overwrite it — pick an empty or new "
      "directory",
      quoted_path(folder))};
}

// ROM-derived sheets stay out of a repository.
std::optional<DisplayError> in_a_git_tree(const std::string& folder) {
  const auto tree = vl_render::fs::enclosing_git_worktree(folder);
  if (!tree) return std::nullopt;
  return DisplayError{fmt::format(
      "--hd-record: refusing to write ROM-derived sheets into the git work tree at {} (LEGAL.md §1) — pick a "
      "directory outside the repository",
      quoted_path(*tree))};
}

}  // namespace

std::expected<DisplaySettings, DisplayError> resolve_display(const DisplayArgs& args, const config::NativeConfig& cfg) {
  DisplaySettings s;
  if (args.widescreen) {
    const auto tiles = vl_ppu::wide::preset_tiles(*args.widescreen);
    if (!tiles) {
      return std::unexpected(DisplayError{fmt::format(
          "--widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got {}",
          quoted_arg(*args.widescreen))});
    }
    s.margin_columns = *tiles;
  } else {
    s.margin_columns = vl_ppu::wide::preset_tiles(cfg.widescreen).value_or(0);
  }
  // Out-of-range scales are pulled in, not refused: 0 becomes 1 and 12 becomes 8.
  s.hd_scale = std::clamp<uint32_t>(args.hd_scale.value_or(cfg.hd_scale), 1, kMaxHdScale);
  s.fill_left_clip = args.fill_left_clip.value_or(cfg.widescreen_fill_left_clip);
  s.fill_right_clip = args.fill_right_clip.value_or(cfg.widescreen_fill_right_clip);
  s.margin_sprites = args.margin_sprites.value_or(cfg.widescreen_margin_sprites);
  // A given option decides even when it is empty: an empty --hd-pack switches a configured pack off.
  const auto folder = [](const std::optional<std::string>& arg, const std::optional<std::string>& configured) {
    if (arg) return folder_of(*arg);
    return configured ? folder_of(*configured) : std::nullopt;
  };
  s.hd_pack = folder(args.hd_pack, cfg.hd_pack);
  s.hd_record = folder(args.hd_record, cfg.hd_record);
  // Clamps whichever source won, as the field promises clamped values.
  s.display_enh = args.display_enh.value_or(cfg.display_enh).clamped();
  return s;
}

// Belongs between resolve_display and Display::create: it applies create's two tests early, so
// that a folder left in the configuration costs the recording and not the whole start. The git
// test comes first, as in create, and so gives the reason when both apply.
std::optional<std::string> skip_configured_recording(DisplaySettings& settings, const DisplayArgs& args,
                                                     const stdfs::path& config_file) {
  if (args.hd_record || !settings.hd_record) return std::nullopt;
  // A copy, since reset() below destroys the string in the settings and the message still quotes
  // it.
  const std::string folder = *settings.hd_record;
  std::string why;
  if (const auto tree = vl_render::fs::enclosing_git_worktree(folder))
    why = fmt::format("inside the git work tree at {}, where ROM-derived sheets are not written (LEGAL.md §1); name a "
                      "folder outside the repository to record",
                      quoted_path(*tree));
  else if (has_pack_json(folder))
    why = fmt::format("and {} is there already (an earlier recording, kept as it is); empty the folder or name a new "
                      "one to record again",
                      quoted_path(stdfs::path(folder) / "pack.json"));
  else
    return std::nullopt;
  settings.hd_record.reset();
  return fmt::format("HD recording off for this session: \"hd_record\" in {} names {}, {}", quoted_path(config_file),
                     quoted_path(folder), why);
}

std::expected<Display, DisplayError> Display::create(DisplaySettings settings) {
  // Guards settings that did not pass through resolve_display: a scale of 0 would make the
  // remainder against the pack's scale below a division by zero.
  const uint32_t scale = std::max<uint32_t>(settings.hd_scale, 1);
  auto presenter = vl_render::presenter::Presenter::create(scale, settings.margin_columns, settings.fill_left_clip,
                                                           settings.fill_right_clip);
  if (!presenter) return std::unexpected(DisplayError{fmt::format("display: {}", presenter.error().message())});
  Display d(std::move(*presenter));
  if (settings.hd_pack) {
    const std::string& folder = *settings.hd_pack;
    auto pack = vl_render::fs::load_pack_dir(folder);
    if (!pack)
      return std::unexpected(DisplayError{fmt::format("HD pack {}: {}", quoted_path(folder), pack.error().message())});
    // A 4x pack at scale 2 leaves no remainder and needs no warning; at scale 3 the remainder is
    // 1, so the pack's own 4x is used and the user is told.
    if (pack->scale % scale != 0) {
      fmt::print(stderr, "HD pack: --hd-scale {} does not divide the pack's {}x art; presenting at {}x\n", scale,
                 pack->scale, pack->scale);
    }
    // Built here because set_pack below moves the pack away.
    d.pack_description = fmt::format("{} {}x, {} tiles ({} palette variants), {} actor clips from {}",
                                     vl_base::text::quote_bounded(pack->name, "'"), pack->scale, pack->tile_count,
                                     pack->variant_count, pack->clips.size(), quoted_path(folder));
    std::error_code ec;
    if (pack->clips.empty() && stdfs::is_directory(stdfs::path(folder) / "actors", ec)) {
      fmt::print(stderr,
                 "HD pack: {} has an actors folder but its pack.json lists no actor_clips, so Hero is drawn from "
                 "the sheets. The pack.json is probably from an older pack: unzip the new pack into an empty "
                 "folder.\n",
                 quoted_path(folder));
    }
    if (auto r = d.presenter.set_pack(std::move(*pack)); !r) {
      return std::unexpected(DisplayError{fmt::format("HD pack {}: {}", quoted_path(folder), r.error().message())});
    }
  }
  if (settings.hd_record) {
    // Refused now, not after the whole session was recorded.
    if (auto refused = in_a_git_tree(*settings.hd_record)) return std::unexpected(std::move(*refused));
    if (auto refused = holds_a_pack(*settings.hd_record)) return std::unexpected(std::move(*refused));
    d.recorder.emplace();
  }
  // present falls back on this record when the game's unit has none, so it must exist before the
  // Display is handed out.
  d.empty_record = std::make_unique<vl_ppu::record::FrameRecord>();
  d.settings = std::move(settings);
  return d;
}

void Display::update_actor_animations(const Game& game) {
  update_actor_animations(game.player_visuals(), game.frame_counter);
}

void Display::update_actor_animations(const vl_core::player_visual::PlayerVisuals& visuals, uint64_t frame_counter) {
  // Absent players are skipped and the rest close up: with only the second one drawn, n is 1 and
  // that request sits at index 0. The key still carries the slot, so it can be told from player
  // one's.
  std::array<ActorRequest, 2> requests;
  size_t n = 0;
  for (const auto& v : visuals) {
    if (!v) continue;
    requests[n++] = ActorRequest{.character = v->character,
                                 .clip = v->action,
                                 .x = v->x,
                                 .y = v->y,
                                 .oam_mask = v->sprite_mask,
                                 .key = v->slot,
                                 .anchor = v->draw_key,
                                 .flip = uint8_t(v->flip ? 1 : 0)};
  }
  presenter.set_actors(frame_counter, std::span<const ActorRequest>(requests.data(), n), kFrameRate);
}

// The order matters: margins, scene and actors are set on the presenter before it composes, or the
// picture would use the previous frame's. The recorder sees the game's own record, before any
// display effect replaces the inputs.
std::expected<std::span<const uint8_t>, DisplayError> Display::present(Game& game) {
  const uint8_t columns = std::min(settings.margin_columns, vl_ppu::wide::kMaxTiles);
  if (columns > 0) {
    vl_ppu::wide::Margins& margins = presenter.margins();
    margins.fill_left = settings.fill_left_clip;
    margins.fill_right = settings.fill_right_clip;
    margins.margin_sprites = settings.margin_sprites;
    // Without a record the game fills nothing: drop the last recorded frame's margins.
    if (!game.wide_margins(columns, margins)) {
      for (vl_ppu::wide::MarginRow& row : margins.rows) row.valid = 0;
    }
  }
  // Scenes serve the pack's layers, so they are looked up only when it has some. Without a side
  // view `scene` stays empty and is set all the same, so that an earlier frame's scene is not
  // kept.
  const auto& pack = presenter.pack();
  if (pack && !pack->layers.empty()) {
    std::optional<vl_render::compositor::SceneInfo> scene;
    if (const auto s = game.sideview_scene()) {
      scene = vl_render::compositor::SceneInfo{
          .camera_x = s->camera_x, .world = s->world, .region = s->overworld, .scene = s->scene};
    }
    presenter.set_scene(scene);
  }
  update_actor_animations(game);
  const vl_ppu::record::FrameRecord& record = game.ppu.unit.last_record ? *game.ppu.unit.last_record : *empty_record;
  if (recorder) recorder->observe(record);
  const auto failed = [](const vl_render::compositor::ComposeError& e) {
    return std::unexpected(DisplayError{fmt::format("present: {}", e.message())});
  };
  const vl_core::enh::display::DisplayEnh& options = settings.display_enh;
  // With the options at their defaults the game's frame goes straight to the presenter and fx is
  // left alone.
  if (options.is_default()) {
    auto out = presenter.present(game.frame, record, game.chr);
    if (!out) return failed(out.error());
    return *out;
  }
  // Effects work on both sides of the presenter: observe first, then frame_inputs chooses the
  // picture and record to compose, and finish works on the composed result. The margin is passed
  // in NES pixels, 8 a column, so 4 columns give 32.
  fx.observe(game, options);
  const auto [picture, used] = fx.frame_inputs(game, record);
  auto out = presenter.present(picture, *used, game.chr);
  if (!out) return failed(out.error());
  return fx.finish(*out, width(), height(), output_scale(), int32_t(columns) * 8, game, options);
}

std::expected<std::optional<stdfs::path>, DisplayError> Display::write_recorded_pack(std::span<const uint8_t> chr) {
  if (!recorder || !settings.hd_record) return std::nullopt;
  const std::string& folder = *settings.hd_record;
  const auto fail = [](std::string text) { return std::unexpected(DisplayError{std::move(text)}); };
  if (recorder->empty())
    return fail(fmt::format("--hd-record {}: nothing was drawn, so there is no pack to write", quoted_path(folder)));
  // Both refusals are asked again, since the folder may have become part of a work tree or gained
  // a pack.json during the session.
  if (auto refused = in_a_git_tree(folder)) return std::unexpected(std::move(*refused));
  if (auto refused = holds_a_pack(folder)) return std::unexpected(std::move(*refused));
  auto files = recorder->write_pack(chr, std::max<uint32_t>(settings.hd_scale, 1), kRecordedPackName);
  if (!files) return fail(fmt::format("--hd-record: {}", files.error().message()));
  // `landed` separates files that were written but not synced from a failed write; that error's
  // text already names the folder, so it goes out without the option's prefix.
  if (auto written = vl_render::fs::write_files(folder, *files); !written && written.error().landed) {
    return std::unexpected(DisplayError{written.error().message(), true});
  } else if (!written) {
    return fail(fmt::format("--hd-record {}: {}", quoted_path(folder), written.error().message()));
  }
  return stdfs::path(folder);
}

}  // namespace vl_native::app
