// SDL's video without a desktop display: which drivers are tried, in SDL's words or in ours.
#include "vl_enh_ui/desktop_video.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace dv = vl_enh_ui::desktop_video;

// Wayland is tried wherever a socket of its can be named: by an absolute WAYLAND_DISPLAY, which
// needs no XDG_RUNTIME_DIR, or by a name in XDG_RUNTIME_DIR. X11 has no display in any row.
TEST(DesktopVideo, WaylandIsTriedWhereItsSocketCanBeNamed) {
  const std::string runtime = std::filesystem::temp_directory_path().string();  // no Wayland socket in it
  const std::string not_named = "wayland: XDG_RUNTIME_DIR is not set";
  const struct {
    const char* name;
    std::optional<std::string> wayland_display, xdg_runtime_dir;
    bool tried;
  } rows[] = {
      {"an absolute socket, no runtime folder", "/nonexistent/wayland-97", std::nullopt, true},
      {"an absolute socket, an empty runtime folder", "/nonexistent/wayland-97", "", true},
      {"a name, no runtime folder", "wayland-97", std::nullopt, false},
      {"a name, an empty runtime folder", "wayland-97", "", false},
      {"a name in the runtime folder", "wayland-97", runtime, true},
      {"no name, no runtime folder", std::nullopt, std::nullopt, false},
      {"no name, the runtime folder", std::nullopt, runtime, true},
  };
  ::unsetenv("DISPLAY");
  ::unsetenv("SDL_VIDEODRIVER");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [name, value] : {std::pair{"WAYLAND_DISPLAY", row.wayland_display},
                                      std::pair{"XDG_RUNTIME_DIR", row.xdg_runtime_dir}}) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
    const auto started = dv::start(nullptr);
    SDL_Quit();
    ASSERT_FALSE(started) << "a video driver started";
    EXPECT_EQ(started.error().step, dv::Failure::Step::Desktop);
    const std::string& text = started.error().text;
    EXPECT_TRUE(text.starts_with("x11: ")) << text;
    const size_t wayland = text.find("; wayland: ");
    ASSERT_NE(wayland, std::string::npos) << text;
    if (row.tried)
      EXPECT_NE(text.substr(wayland + 2), not_named) << "Wayland was not tried";
    else
      EXPECT_EQ(text.substr(wayland + 2), not_named);
  }
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
