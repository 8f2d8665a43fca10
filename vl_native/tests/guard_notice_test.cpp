// The graphics crash guard across runs of the windowed start-up on a fake window layer, with the
// backend attempts for real and their presenter faked: a run that ends by its own path before
// its first frame leaves no mark of a crash, as the next start and the launcher read the file
// and the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_launcher/game.hpp"
#include "vl_native/app/startup.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/gpu_guard.hpp"
#include "vl_native/gpu_present.hpp"
#include "vl_native/tests/fake_layer.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_testkit/stderr_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = vl_native::app;
namespace fl = vl_native::fake_layer;
namespace gp = vl_native::gpu_present;
namespace wl = vl_native::window_layer;
using vl_testkit::stderr_capture::stderr_of;

using Stop = std::function<std::expected<void, std::string>(wl::Application&, fl::FakeLoop&)>;

// Resumes (the window, then the backend's attempt) and ends as `stop` says, before any redraw.
struct StoppingLoop final : wl::EventLoop {
  void set_control_flow(wl::ControlFlow f) override { active.flow = f; }
  std::expected<void, std::string> run(wl::Application& a) override {
    a.resumed(active);
    if (active.exited) return {};
    return stop(a, active);
  }
  fl::FakeLoop active;
  Stop stop;
};

// The fake surface behind the real attempt list and guard marks.
app::Platform attempting_platform(fl::FakeClock& clock) {
  app::Platform p = fl::platform(clock);
  p.make_surface = [&clock](wl::Window&, uint32_t bw, uint32_t bh, uint32_t sw, uint32_t sh,
                            std::string_view backend) -> std::expected<std::unique_ptr<app::Surface>, std::string> {
    auto attempts = gp::backend_attempts(backend, std::nullopt);
    auto built = gp::run_attempts(attempts, bw, bh, sw, sh, [](const gp::Attempt&) {
      return std::expected<gp::AdapterInfo, std::string>(
          gp::AdapterInfo{"Fake", "GL", "Mesa", "4.5", "Cpu", 0x10de, 0x1b80, "Rgba8UnormSrgb"});
    });
    if (!built) return std::unexpected(built.error());
    return std::make_unique<fl::FakeSurface>(bw, bh, clock);
  };
  return p;
}

struct Runs {
  Runs() { ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1); }
  ~Runs() { ::unsetenv("XDG_DATA_HOME"); }

  // One start of the program, as a new process: its own log and guard. Its log text.
  std::string start(const Stop& stop, std::optional<std::string> window_error = std::nullopt) {
    vl_native::diag::forget_log_for_tests();
    vl_native::gpu_guard::reset_for_tests();
    StoppingLoop loop;
    loop.stop = stop;
    loop.active.window_error = std::move(window_error);
    std::vector<std::string> raw;
    (void)stderr_of([&] { (void)app::run_windowed_with(vl_native::NativeArgs{}, raw, loop, attempting_platform(clock)); });
    folder = vl_native::diag::log_path()->parent_path();
    auto log = vl_base::file::read_text(folder / std::string(vl_native::diag::kLogFile));
    return log ? *log : "";
  }
  std::optional<std::string> guard_text() const {
    auto t = vl_base::file::read_text(folder / std::string(vl_native::gpu_guard::kFileName));
    return t ? std::optional(*t) : std::nullopt;
  }

  vl_native::scratch::ScratchDir dir;
  fl::FakeClock clock;
  fs::path folder;
};

std::expected<void, std::string> close_window(wl::Application& a, fl::FakeLoop& l) {
  a.window_event(l, 1, fl::event(fl::Kind::CloseRequested));
  return {};
}

TEST(CrashGuard, ARunEndedByItsOwnPathBeforeItsFirstFrameIsNoCrash) {
  struct Case {
    const char* name;
    Stop stop;
  };
  const Case cases[] = {
      // SDL turns a stop signal into this close request too.
      {"the window closed", close_window},
      {"a tick, then the window closed",
       [](wl::Application& a, fl::FakeLoop& l) {
         a.about_to_wait(l);
         return close_window(a, l);
       }},
      {"Escape",
       [](wl::Application& a, fl::FakeLoop& l) -> std::expected<void, std::string> {
         a.window_event(l, 1, fl::key(SDL_SCANCODE_ESCAPE));
         EXPECT_TRUE(l.exited);
         return {};
       }},
      {"the window layer failing",
       [](wl::Application&, fl::FakeLoop&) -> std::expected<void, std::string> {
         return std::unexpected("the display went away");
       }},
  };
  // None before, or a crash of an earlier run that this one neither repeated nor cured.
  for (const char* before : {static_cast<const char*>(nullptr), "crashed auto\n"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (before ? ", after an earlier crash" : ""));
      Runs runs;
      if (before) {
        runs.start(close_window);  // the folder
        ASSERT_TRUE(vl_base::file::write_file(runs.folder / std::string(vl_native::gpu_guard::kFileName),
                                              std::string_view(before)));
      }
      std::string log = runs.start(c.stop);
      ASSERT_NE(log.find("gpu: trying backend auto"), std::string::npos) << log;
      EXPECT_EQ(log.find("gpu: first frame presented"), std::string::npos) << log;
      EXPECT_NE(log.find("gpu: the run ended before its first frame (crash guard cleared)"), std::string::npos)
          << log;
      EXPECT_EQ(runs.guard_text(), before ? std::optional<std::string>(before) : std::nullopt);
      // The launcher's reading of the log, as after a failed exit, hints at no crash either.
      EXPECT_EQ(vl_launcher::game::gpu_crash_hint(log), std::nullopt);
      const std::optional<std::string> notice = vl_launcher::game::read_guard_notice(runs.folder);
      if (before) {
        ASSERT_TRUE(notice.has_value());
        EXPECT_TRUE(notice->starts_with("Graphics backend auto crashed the game before")) << *notice;
      } else {
        EXPECT_EQ(notice, std::nullopt);
      }

      log = runs.start(close_window);
      EXPECT_EQ(log.find("gpu: the last run died"), std::string::npos) << log;
      EXPECT_EQ(log.find("again although it crashed"), std::string::npos) << log;
    }
  }
}

// A run that never got to try a backend leaves an earlier run's unfinished attempt for the next
// start to find.
TEST(CrashGuard, ARunThatTriedNoBackendLeavesTheFileAsItWas) {
  Runs runs;
  runs.start(close_window);  // the folder
  const fs::path file = runs.folder / std::string(vl_native::gpu_guard::kFileName);
  ASSERT_TRUE(vl_base::file::write_file(file, std::string_view("attempting GL\n")));
  std::string log = runs.start(close_window, "no display here");
  ASSERT_NE(log.find("create window failed: no display here"), std::string::npos) << log;
  EXPECT_EQ(runs.guard_text(), "attempting GL\n");
  log = runs.start(close_window);
  EXPECT_NE(log.find("gpu: the last run died while starting graphics backend GL"), std::string::npos) << log;
  EXPECT_EQ(runs.guard_text(), "crashed GL\n");
}

}  // namespace
