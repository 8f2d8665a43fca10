#include "vl_launcher/packs.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "vl_launcher/tests/check_gate.hpp"
#include "vl_launcher/tests/scratch.hpp"

namespace vl_launcher::settings {
namespace {

namespace fs = std::filesystem;
using vl_launcher::testing::CheckGate;
using vl_launcher::testing::Scratch;
using Answer = std::optional<std::optional<std::string>>;

TEST(Packs, ScanFixture) {
  Scratch t;
  const fs::path p = t / "packs";
  t.put("packs/A/pack.json", "{}");
  t.put("packs/B/B-1.0/pack.json", "{}");
  t.put("packs/C/x/pack.json", "{}");
  t.put("packs/C/y/pack.json", "{}");
  t.put("packs/D/e/f/pack.json", "{}");
  t.put("packs/archive.zip", "PK");
  t.put("packs/Own/pack.json", "{}");
  t.put("packs/Own/sub/pack.json", "{}");
  t.put("packs/Own/sub2/pack.json", "{}");
  t.put("packs/Empty/readme.txt", "");
  std::vector<PackEntry> want = {
      {"A", p / "A"}, {"B", p / "B" / "B-1.0"}, {"Own", p / "Own"}};
  EXPECT_EQ(scan_packs(p), want);
  EXPECT_EQ(scan_packs(t / "missing"), std::vector<PackEntry>{});
  EXPECT_EQ(find_pack_root(p / "C"), std::nullopt);
  EXPECT_EQ(find_pack_root(p / "archive.zip"), std::nullopt);
  EXPECT_EQ(find_pack_root(p / "B"), p / "B" / "B-1.0");
}

TEST(Packs, SortOrder) {
  Scratch t;
  for (const char* n : {"beta", "Alpha", "alpha2"}) t.put(std::string("packs/") + n + "/pack.json", "{}");
  std::vector<std::string> names;
  for (const PackEntry& e : scan_packs(t / "packs")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
}

TEST(Packs, StableByFullLowercase) {
  // "İ" lowercases fully to "i" and U+0307, which sorts after "i~"; a simple mapping gives "i".
  EXPECT_EQ(pack_sort_key("İ"), "i\xCC\x87");
  EXPECT_EQ(pack_sort_key("ÀB"), "àb");
  std::vector<PackEntry> packs = {{"İ", "1"}, {"Case", "2"}, {"i~", "3"}, {"case", "4"}, {"CASE", "5"}};
  sort_packs(packs);
  std::vector<std::string> names;
  for (const PackEntry& e : packs) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Case", "case", "CASE", "i~", "İ"}));
}

TEST(Packs, InvalidNameBytesShowAsReplacement) {
  Scratch t;
  t.put(std::string("packs/a\xFF") + "/pack.json", "{}");
  auto packs = scan_packs(t / "packs");
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].name, "a\uFFFD");
  EXPECT_EQ(packs[0].root, t / "packs" / "a\xFF");
}

// A FolderWarnings over a gated check; its checks are let go before it goes, also when a test
// fails half-way.
struct Gated {
  CheckGate gate;
  FolderWarnings w{gate.check()};
  Gated() { w.on_answer(gate.counter()); }
  ~Gated() { gate.release_all(); }
};

// A folder edited while its check runs, then forgotten (Refresh) before the second question was
// taken: the waiting question is dropped, not checked for a folder no longer chosen.
TEST(FolderWarnings, ForgetWhileAQuestionWaits) {
  Gated g;
  auto& [gate, w] = g;
  EXPECT_EQ(w.ask("A"), Answer{});
  ASSERT_TRUE(gate.wait_started(1));
  EXPECT_EQ(w.ask("B"), Answer{});  // waits behind A
  w.forget();
  gate.release(1);
  ASSERT_TRUE(gate.wait_answers(1));
  EXPECT_EQ(w.ask("C"), Answer{});  // A's answer is no answer for C
  gate.release(2);
  ASSERT_TRUE(gate.wait_answers(2));
  EXPECT_EQ(w.ask("C"), Answer{"C#2"});
  EXPECT_EQ(gate.started(), (std::vector<std::string>{"A", "C"}));
}

// Refresh pressed once or many times while the folder's check runs: the folder is checked once
// more, after the last press, and only that answer is given.
TEST(FolderWarnings, ForgetThenTheSameFolderIsCheckedAgain) {
  for (int presses : {1, 5}) {
    Gated g;
    auto& [gate, w] = g;
    EXPECT_EQ(w.ask("A"), Answer{}) << presses;
    ASSERT_TRUE(gate.wait_started(1)) << presses;
    for (int i = 0; i < presses; ++i) {
      w.forget();
      EXPECT_EQ(w.ask("A"), Answer{}) << presses;
    }
    gate.release(1);
    ASSERT_TRUE(gate.wait_started(2)) << presses;
    EXPECT_EQ(w.ask("A"), Answer{}) << presses;  // "A#1" came, but was asked before the press
    gate.release(2);
    ASSERT_TRUE(gate.wait_answers(2)) << presses;
    EXPECT_EQ(w.ask("A"), Answer{"A#2"}) << presses;
    EXPECT_EQ(gate.started(), (std::vector<std::string>{"A", "A"})) << presses;
  }
}

// The owner going away (the launcher quitting, or a new FolderWarnings put in its place) does not
// wait for the check that runs; the check's state lives until it ends, and no answer is announced
// to the owner that has gone.
TEST(FolderWarnings, GoingAwayDoesNotWaitForACheck) {
  for (const bool replaced : {false, true}) {
    CheckGate gate;
    std::optional<FolderWarnings> w(std::in_place, gate.check());
    w->on_answer(gate.counter());
    EXPECT_EQ(w->ask("A"), Answer{});
    ASSERT_TRUE(gate.wait_started(1));
    auto done = std::async(std::launch::async, [&] {
      if (replaced)
        *w = FolderWarnings([](const fs::path&) { return std::optional<std::string>(); });
      else
        w.reset();
    });
    const bool returned = done.wait_for(CheckGate::kDeadline) == std::future_status::ready;
    gate.release(1);  // lets a waiting owner go on too
    EXPECT_TRUE(returned) << "replaced " << replaced;
    EXPECT_TRUE(gate.wait_gone()) << "replaced " << replaced;
    EXPECT_EQ(gate.answers(), 0u) << "replaced " << replaced;
  }
}

// The process ends cleanly while a check runs, with its FolderWarnings gone or still there.
TEST(FolderWarnings, ProcessExitDuringACheck) {
  for (const bool owner_gone : {false, true}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CheckGate gate;  // never released
      std::optional<FolderWarnings> w(std::in_place, gate.check());
      w->on_answer(gate.counter());
      (void)w->ask("A");
      if (!gate.wait_started(1)) std::_Exit(3);
      if (owner_gone) w.reset();
      std::exit(0);  // static destructors run while the check blocks
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + CheckGate::kDeadline;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the process did not end; owner gone " << owner_gone;
      continue;
    }
    ASSERT_EQ(ended, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "owner gone " << owner_gone << ", status " << status;
  }
}

}  // namespace
}  // namespace vl_launcher::settings
