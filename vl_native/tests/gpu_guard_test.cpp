// The crash guard file and the backend attempts around it (the presenter's construction faked,
// except where it fails before touching the GPU).
#include "vl_native/gpu_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "vl_base/file.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/gpu_present.hpp"

namespace fs = std::filesystem;
namespace guard = vl_native::gpu_guard;
namespace gp = vl_native::gpu_present;
using guard::GuardState;

namespace {

using vl_base::file::quoted_path;

// The process id in the name keeps parallel runs apart, and removing the folder first clears what
// an earlier process with the same id may have left. Callers that want the folder gone delete it
// themselves.
fs::path scratch(const std::string& name) {
  fs::path d = fs::temp_directory_path() / fmt::format("vl_guard_{}_{}", name, ::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// An unreadable file yields a marker instead of an empty string, so a comparison can tell a
// missing file from an empty one and a failed expectation shows which it was.
std::string slurp(const fs::path& p) {
  auto t = vl_base::file::read_text(p);
  return t ? *t : std::string("<missing>");
}

// The diagnostic log of these tests, opened once; the guard lives beside it. An earlier test of
// the same process may have opened one in a folder of its own, since removed.
const fs::path& log_folder() {
  static fs::path folder = [] {
    fs::path d = scratch("log");
    vl_native::diag::forget_log_for_tests();
    // A fatal gtest assertion cannot be used in a lambda that returns a value. Without the log the
    // guard tests have nothing to work on, so the process stops here.
    if (!vl_native::diag::init(d)) std::abort();
    return d;
  }();
  return folder;
}

// Calling this opens the log if that has not happened yet, so the path always lies in the folder
// the guard uses.
fs::path guard_file() { return log_folder() / guard::kFileName; }

// A new process as far as the guard is concerned, with `text` in the guard file (none: no file).
void fresh_guard(const char* text) {
  // The log must be open before the next attempt, because the guard takes its folder from it. The
  // in-memory guard is dropped next and the file replaced last. The next attempt then reads the
  // file as a new process would.
  log_folder();
  guard::reset_for_tests();
  fs::remove(guard_file());
  if (text) {
    // A fatal assertion here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(vl_base::file::write_file(guard_file(), std::string_view(text)));
  }
}

// The log lines written since it was made.
class LogSince {
 public:
  // Remembers the log's size in bytes, which works because the log only grows during a test.
  // Constructing it also opens the log if needed.
  LogSince() : start_(slurp(log_folder() / "vl-native.log").size()) {}
  std::string text() const { return slurp(log_folder() / "vl-native.log").substr(start_); }
  size_t count(std::string_view s) const {
    std::string t = text();
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would be counted as
    // well.
    for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) ++n;
    return n;
  }

 private:
  size_t start_;
};

// Sets a variable for one scope, then restores the old value, or unsets the variable if there was
// none. The name is kept as a bare pointer, so it must outlive the object; a literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// These values come back in the "using 'Fake' via GL" log line, so changing one means changing the
// expected text there.
gp::AdapterInfo fake_adapter() { return gp::AdapterInfo{"Fake", "GL", "Mesa", "4.5", "Cpu", 0x10de, 0x1b80, "Rgba8UnormSrgb"}; }

// Runs the production path from configured text through the environment override to the attempt
// loop, with only the build step replaced. The result is 0 when the first attempt succeeds. The
// fixed sizes appear in the expected log lines as surface 1280x720 and texture 256x240.
std::expected<size_t, std::string> attempt(std::string_view configured, const gp::BuildFn& build) {
  auto attempts = gp::backend_attempts(configured, gp::override_from_env());
  return gp::run_attempts(attempts, 256, 240, 1280, 720, build);
}

}  // namespace

TEST(GuardState, ParseAndRender) {
  // Each case gives the file text, the parsed state and the normal form it renders to. In the CR
  // LF case the second Vulkan line is dropped, the later "attempting auto" replaces GL, and
  // rendering puts the crashed lines first, in order of appearance, with the attempt last.
  struct Case {
    const char* what;
    const char* text;
    GuardState want;
    const char* rendered;
  } cases[] = {
      {"empty", "", {}, ""},
      {"CR LF, doubled crash, two attempting lines, unknown lines",
       "crashed Vulkan\r\ncrashed Vulkan\r\nattempting GL\r\nhello\r\nattempting auto\r\ncrashed GL\r\n",
       {{"Vulkan", "GL"}, "auto"},
       "crashed Vulkan\ncrashed GL\nattempting auto\n"},
      {"bare words and blanks change nothing", "crashed\nattempting\ncrashed \nattempting   \n\n", {}, ""},
      {"labels trimmed, last line without a line feed", "  crashed   DX12  \nattempting VL_GPU_BACKEND",
       {{"DX12"}, "VL_GPU_BACKEND"},
       "crashed DX12\nattempting VL_GPU_BACKEND\n"},
      {"keywords are exact", "Crashed GL\ncrashedGL\nattempting\tGL\nATTEMPTING auto\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GuardState st = GuardState::parse(c.text);
    EXPECT_EQ(st, c.want);
    EXPECT_EQ(st.render(), c.rendered);
    // Rendering must lose nothing: what the guard writes has to read back as the same state in the
    // next process.
    EXPECT_EQ(GuardState::parse(st.render()), st);
  }
}

TEST(GuardState, CrashAndSuccess) {
  GuardState st{{"Vulkan"}, "Vulkan"};
  // An attempt still marked when the state is examined counts as a crash: its label is returned,
  // added to the crashed list and removed as the attempt.
  EXPECT_EQ(st.take_crash(), "Vulkan");
  EXPECT_EQ(st, (GuardState{{"Vulkan"}, std::nullopt}));  // no duplicate
  EXPECT_EQ(st.take_crash(), std::nullopt);
  st = GuardState{{"GL", "auto"}, "auto"};
  EXPECT_EQ(st.take_crash(), "auto");
  // Success removes only the label that worked. GL leaves the list, while auto stays although it
  // may cover GL too.
  st.succeeded("GL");
  EXPECT_EQ(st, (GuardState{{"auto"}, std::nullopt}));
}

TEST(Guard, OpenRecordsAnUnfinishedAttemptAtOnce) {
  fs::path d = scratch("open");
  ASSERT_TRUE(vl_base::file::write_file(d / guard::kFileName, std::string_view("crashed GL\nattempting auto\n")));
  guard::Guard g = guard::Guard::open(d);
  // The file holds an attempt that was never finished, so opening reports it and rewrites the file
  // before any new attempt begins.
  EXPECT_EQ(g.last_crash, "auto");
  EXPECT_EQ(g.path, d / guard::kFileName);
  EXPECT_EQ(slurp(d / guard::kFileName), "crashed GL\ncrashed auto\n");

  // A finished state is read as it is and not written.
  ASSERT_TRUE(vl_base::file::write_file(d / guard::kFileName, std::string_view("crashed GL\r\n")));
  g = guard::Guard::open(d);
  EXPECT_EQ(g.last_crash, std::nullopt);
  // The surviving carriage return proves the file was not rewritten, since rendering ends lines
  // with a bare line feed.
  EXPECT_EQ(slurp(d / guard::kFileName), "crashed GL\r\n");

  // Missing file: empty state, nothing created. No folder: no file at all.
  fs::remove(d / guard::kFileName);
  g = guard::Guard::open(d);
  EXPECT_EQ(g.state, GuardState{});
  EXPECT_FALSE(fs::exists(d / guard::kFileName));
  g = guard::Guard::open(std::nullopt);
  EXPECT_EQ(g.path, std::nullopt);
  // With no path there is nowhere to write, so the call only has to return without trouble, even
  // with an attempt marked.
  g.state.attempting = "GL";
  g.write();
  fs::remove_all(d);
}

TEST(Guard, WritesWholeOrDeletes) {
  fs::path d = scratch("write");
  fs::path f = d / guard::kFileName;
  guard::Guard g = guard::Guard::open(d);
  g.state = GuardState{{"Vulkan"}, "GL"};
  g.write();
  EXPECT_EQ(slurp(f), "crashed Vulkan\nattempting GL\n");

  // The new text is written beside the old file and renamed over it, never truncated in place:
  // a second name of the old file keeps the old text.
  fs::create_hard_link(f, d / "witness");
  g.state.attempting.reset();
  g.write();
  EXPECT_EQ(slurp(f), "crashed Vulkan\n");
  EXPECT_EQ(slurp(d / "witness"), "crashed Vulkan\nattempting GL\n");

  // The attempt was reset above, so confirm has no label to act on and returns false.
  EXPECT_FALSE(g.confirm());  // nothing to confirm, nothing written
  g.state.attempting = "Vulkan";
  EXPECT_TRUE(g.confirm());  // the confirmed label leaves crashed: empty state, no file
  EXPECT_FALSE(fs::exists(f));
  g.write();  // deleting a missing file is not an error
  // A temporary file left over from the write and rename would raise this count.
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);  // the witness only
  fs::remove_all(d);
}

TEST(Guard, WriteFailureIsABreadcrumb) {
  fs::path d = scratch("fail");
  // The folder is not empty on purpose: a file can't be renamed over it, and a plain remove
  // refuses it too.
  fs::create_directories(d / guard::kFileName / "x");  // a folder where the file should be
  guard::Guard g = guard::Guard::open(d);              // unreadable: empty state
  EXPECT_EQ(g.state, GuardState{});
  // The first state has text, so the write fails; the second is empty, so the deletion fails. Both
  // must give the same message.
  struct Case {
    GuardState state;
  } cases[] = {{GuardState{{"GL"}, std::nullopt}}, {GuardState{}}};
  for (const auto& c : cases) {
    g.state = c.state;
    testing::internal::CaptureStderr();
    g.write();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with(fmt::format("[vl] gpu guard: could not write {}: ", quoted_path(d / guard::kFileName))))
        << err;
    // A failed write must leave the in-memory state alone, so the process can carry on with it.
    EXPECT_EQ(g.state, c.state);
  }
  fs::remove_all(d);
}

TEST(GuardRuns, AnAutoAttemptThatDiedIsRecordedRetriedAndCleared) {
  fresh_guard("attempting auto\n");
  LogSince log;
  std::string during;
  auto r = attempt("auto", [&](const gp::Attempt&) -> std::expected<gp::AdapterInfo, std::string> {
    // Reads the file from inside the build, where a driver crash would happen. The mark must
    // already be on disk then, or a death would leave no trace.
    during = slurp(guard_file());
    return fake_adapter();
  });
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(during, "crashed auto\nattempting auto\n");
  // The expected texts run from the end of the line's prefix to the line feed, so the whole
  // message is checked, not just a part.
  EXPECT_EQ(log.count("s] gpu: the last run died while starting graphics backend auto (a crash inside the graphics "
                      "driver)\n"),
            1u);
  EXPECT_EQ(log.count("s] gpu: trying auto again although it crashed last time (chosen explicitly, or every backend "
                      "has crashed before)\n"),
            1u);
  EXPECT_EQ(log.count("s] gpu: trying backend auto (Vulkan | GL | DX12 | Metal), surface 1280x720, texture 256x240\n"),
            1u);
  EXPECT_EQ(log.count("s] gpu: using 'Fake' via GL (driver 'Mesa 4.5', type Cpu, vendor 0x10de device 0x1b80), "
                      "surface format Rgba8UnormSrgb\n"),
            1u);
  // A successful build alone does not clear the mark; only confirm does.
  EXPECT_EQ(slurp(guard_file()), "crashed auto\nattempting auto\n");  // until the first frame
  guard::confirm();
  EXPECT_FALSE(fs::exists(guard_file()));
  EXPECT_EQ(log.count("s] gpu: backend confirmed working (crash guard cleared)\n"), 1u);
  guard::confirm();  // once cleared, a second confirm says nothing
  EXPECT_EQ(log.count("crash guard cleared"), 1u);
}

TEST(GuardRuns, AnotherBackendKeepsTheCrashedLine) {
  fresh_guard("crashed Vulkan\n");
  LogSince log;
  std::string during;
  // The configured text is trimmed and matched without regard to case, so " gl " becomes the label
  // GL.
  auto r = attempt(" gl ", [&](const gp::Attempt& a) -> std::expected<gp::AdapterInfo, std::string> {
    EXPECT_EQ(a, (gp::Attempt{"GL", gp::BackendSet::of(gp::Backend::GL)}));
    during = slurp(guard_file());
    return fake_adapter();
  });
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(during, "crashed Vulkan\nattempting GL\n");
  guard::confirm();
  // Confirming GL says nothing about Vulkan, so the older crash record has to survive.
  EXPECT_EQ(slurp(guard_file()), "crashed Vulkan\n");
  EXPECT_EQ(log.count("last run died"), 0u);
  // The guard opens once per process: a second surface says nothing about old crashes.
  fresh_guard("attempting Vulkan\n");
  // The first of these two calls opens the guard and reports the Vulkan crash; the second finds it
  // already open. Hence exactly one line in the count below.
  ASSERT_TRUE(attempt("gl", [](const gp::Attempt&) { return std::expected<gp::AdapterInfo, std::string>(fake_adapter()); }));
  ASSERT_TRUE(attempt("gl", [](const gp::Attempt&) { return std::expected<gp::AdapterInfo, std::string>(fake_adapter()); }));
  EXPECT_EQ(log.count("last run died while starting graphics backend Vulkan"), 1u);
  EXPECT_EQ(log.count("trying Vulkan again"), 0u);  // the attempt is GL
}

TEST(GuardRuns, AVulkanAttemptFailsInAnOrderlyWayAndNothingElseIsTried) {
  fresh_guard(nullptr);
  LogSince log;
  // The null window is never needed, since Vulkan is refused before a context would be made.
  auto r = gp::create_pixels(256, 240, 1280, 720, nullptr, "VULKAN");
  ASSERT_FALSE(r);
  const std::string why = "no graphics adapter for backends Vulkan: this build presents through GL only";
  EXPECT_EQ(r.error(), fmt::format("no usable graphics backend (Vulkan: {}); try setting \"gpu_backend\" in "
                                   "vl-native.json or VL_GPU_BACKEND=dx12|vulkan|gl",
                                   why));
  EXPECT_EQ(log.count("gpu: trying backend"), 1u);
  EXPECT_EQ(log.count(fmt::format("s] gpu: backend Vulkan failed: {}\n", why)), 1u);
  EXPECT_FALSE(fs::exists(guard_file()));  // the mark was set and cleared again

  // A failing "auto" attempt is the only one too, and the failure texts are joined.
  int calls = 0;
  auto one = attempt("auto", [&](const gp::Attempt&) -> std::expected<gp::AdapterInfo, std::string> {
    ++calls;
    return std::unexpected(std::string("no adapter"));
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().starts_with("no usable graphics backend (auto: no adapter); try setting")) << one.error();
  // The configured names used in these tests yield one attempt each, so a list of two is built by
  // hand to see the loop go on after a failure and join both texts with a semicolon.
  std::vector<gp::Attempt> two = {{"GL", gp::BackendSet::of(gp::Backend::GL)}, {"Metal", gp::BackendSet::of(gp::Backend::Metal)}};
  auto both = gp::run_attempts(two, 1, 1, 1, 1, [](const gp::Attempt& a) -> std::expected<gp::AdapterInfo, std::string> {
    return std::unexpected(a.label + " said no");
  });
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().starts_with("no usable graphics backend (GL: GL said no; Metal: Metal said no); ")) << both.error();
}

TEST(GuardRuns, TheOverrideVariableIsTheLabel) {
  // The list is trimmed and its unknown name dropped, which leaves Vulkan and Metal. The
  // configured "gl" below must have no effect.
  ScopedEnv env("VL_GPU_BACKEND", "vulkan, Metal,bogus");
  fresh_guard(nullptr);
  LogSince log;
  std::string during;
  auto r = attempt("gl", [&](const gp::Attempt& a) -> std::expected<gp::AdapterInfo, std::string> {
    EXPECT_EQ(a.backends, (gp::BackendSet{uint8_t(gp::Backend::Vulkan) | uint8_t(gp::Backend::Metal)}));
    during = slurp(guard_file());
    return std::unexpected(std::string("none"));
  });
  ASSERT_FALSE(r);
  // The guard records the variable's name, not the backends it selects, so a crash is charged to
  // the override as a whole.
  EXPECT_EQ(during, "attempting VL_GPU_BACKEND\n");
  EXPECT_EQ(log.count("s] gpu: trying backend VL_GPU_BACKEND (Vulkan | Metal), surface 1280x720, texture 256x240\n"), 1u);
  EXPECT_FALSE(fs::exists(guard_file()));
  // create_pixels reads the override itself. If it followed the configured "gl", it would not fail
  // with the message expected below.
  auto real = gp::create_pixels(256, 240, 1280, 720, nullptr, "gl");
  ASSERT_FALSE(real);
  EXPECT_TRUE(real.error().starts_with(
      "no usable graphics backend (VL_GPU_BACKEND: no graphics adapter for backends Vulkan | Metal: "))
      << real.error();
}

TEST(GuardRuns, AnExceptionFromTheBuildIsAPanickedAttempt) {
  fresh_guard(nullptr);
  LogSince log;
  // The exception must not escape the attempt loop. It is logged and turned into an ordinary
  // failure with the text "panicked".
  auto r = attempt("auto", [](const gp::Attempt&) -> std::expected<gp::AdapterInfo, std::string> {
    throw std::runtime_error("driver table corrupt");
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no usable graphics backend (auto: panicked); ")) << r.error();
  EXPECT_EQ(log.count("s] PANIC on thread 'main': driver table corrupt\nbacktrace:\n"), 1u);
  EXPECT_EQ(log.count("s] gpu: backend auto panicked (see above)\n"), 1u);
  // The process survived the exception, so the mark is cleared and the next run will not report a
  // crash.
  EXPECT_FALSE(fs::exists(guard_file()));
}

TEST(GuardRuns, WithoutALogNoGuardFileIsReadOrWritten) {
  // The threadsafe style starts the test binary anew for the child, so the log opened by other
  // tests of this process is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no log open
  fs::path d = scratch("nolog");
  // A bait for a guard that falls back to the current folder: the child changes into the folder
  // holding this file before its attempt.
  ASSERT_TRUE(vl_base::file::write_file(d / guard::kFileName, std::string_view("attempting auto\n")));
  // Each failing check leaves with its own code: 3 for an open log, 4 for chdir, 5 for a failed
  // attempt, 6 for a guard with a path or leftover state. The pattern is matched against the
  // child's stderr, so the attempt must be reported there when no log is open.
  EXPECT_EXIT(
      {
        if (vl_native::diag::log_path()) std::_Exit(3);
        if (::chdir(d.c_str()) != 0) std::_Exit(4);
        auto r = attempt("auto", [](const gp::Attempt&) { return std::expected<gp::AdapterInfo, std::string>(fake_adapter()); });
        if (!r) std::_Exit(5);
        guard::confirm();  // the in-memory mark is cleared all the same
        if (guard::with_guard([](guard::Guard& g) { return g.path.has_value() || g.state != GuardState{}; })) std::_Exit(6);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "gpu: trying backend auto");
  EXPECT_EQ(slurp(d / guard::kFileName), "attempting auto\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
  fs::remove_all(d);
}

TEST(Backends, NamesAndAttempts) {
  struct Case {
    const char* text;
    // Empty when the text names no single backend. That includes lists and names with an inner
    // space, which then fall back to the automatic attempt.
    std::optional<gp::Attempt> named;
  } cases[] = {
      {" VULKAN ", gp::Attempt{"Vulkan", gp::BackendSet::of(gp::Backend::Vulkan)}},
      {"vk", gp::Attempt{"Vulkan", gp::BackendSet::of(gp::Backend::Vulkan)}},
      {"gl", gp::Attempt{"GL", gp::BackendSet::of(gp::Backend::GL)}},
      {"GLES", gp::Attempt{"GL", gp::BackendSet::of(gp::Backend::GL)}},
      {"\tOpenGL\n", gp::Attempt{"GL", gp::BackendSet::of(gp::Backend::GL)}},
      {"dx12", gp::Attempt{"DX12", gp::BackendSet::of(gp::Backend::DX12)}},
      {"d3d12", gp::Attempt{"DX12", gp::BackendSet::of(gp::Backend::DX12)}},
      {"DirectX", gp::Attempt{"DX12", gp::BackendSet::of(gp::Backend::DX12)}},
      {"metal", gp::Attempt{"Metal", gp::BackendSet::of(gp::Backend::Metal)}},
      {"auto", std::nullopt},
      {"", std::nullopt},
      {"open gl", std::nullopt},
      {"vulkan,gl", std::nullopt},
  };
  // Automatic choice is one attempt over the whole set, not one attempt per backend.
  const std::vector<gp::Attempt> automatic = {{"auto", gp::BackendSet::all()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gp::named_backend(c.text), c.named);
    EXPECT_EQ(gp::backend_attempts(c.text, std::nullopt), c.named ? std::vector{*c.named} : automatic);
    // The override wins over any configured text.
    EXPECT_EQ(gp::backend_attempts(c.text, gp::BackendSet{}),
              (std::vector<gp::Attempt>{{"VL_GPU_BACKEND", gp::BackendSet{}}}));
  }
  EXPECT_EQ(gp::parse_backend_list("gl"), gp::BackendSet::of(gp::Backend::GL));
  // Blanks around items are trimmed, while unknown and empty items are skipped without spoiling
  // the rest of the list.
  EXPECT_EQ(gp::parse_backend_list("dx12, vk ,nope,,"),
            (gp::BackendSet{uint8_t(gp::Backend::DX12) | uint8_t(gp::Backend::Vulkan)}));
  EXPECT_EQ(gp::parse_backend_list(""), gp::BackendSet{});
  EXPECT_EQ(gp::BackendSet::all().text(), "Vulkan | GL | DX12 | Metal");
  EXPECT_EQ(gp::BackendSet{}.text(), "none");
}
