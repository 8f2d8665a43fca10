#pragma once
// A folder check for FolderWarnings that blocks until the test lets it go. It records the folders
// it was called for, in order, and its n-th call answers "{folder}#{n}". Its state is shared with
// the checking thread, which may outlive the FolderWarnings and the gate.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vl_launcher/packs.hpp"

namespace vl_launcher::testing {

class CheckGate {
 public:
  static constexpr auto kDeadline = std::chrono::seconds(20);

  CheckGate() = default;
  CheckGate(const CheckGate&) = delete;
  CheckGate& operator=(const CheckGate&) = delete;
  ~CheckGate() { release_all(); }  // a failed test leaves no check blocked

  // One check per gate.
  settings::FolderWarnings::Check check() const {
    return [s = state_, held = std::make_shared<Held>(state_)](const std::filesystem::path& folder) {
      std::unique_lock lock(s->mutex);
      const size_t n = s->started.size();
      s->started.push_back(folder.string());
      s->changed.notify_all();
      s->changed.wait(lock, [&] { return s->released > n; });
      ++s->finished;
      s->changed.notify_all();
      return std::optional<std::string>(folder.string() + "#" + std::to_string(n + 1));
    };
  }
  // For FolderWarnings::on_answer: counts the answers.
  std::function<void()> counter() const {
    return [s = state_] {
      std::lock_guard lock(s->mutex);
      ++s->answers;
      s->changed.notify_all();
    };
  }

  // Lets the first n calls end.
  void release(size_t n) {
    std::lock_guard lock(state_->mutex);
    state_->released = n;
    state_->changed.notify_all();
  }
  void release_all() { release(std::numeric_limits<size_t>::max()); }
  bool wait_started(size_t n) const { return wait([&] { return state_->started.size() >= n; }); }
  bool wait_finished(size_t n) const { return wait([&] { return state_->finished >= n; }); }
  bool wait_answers(size_t n) const { return wait([&] { return state_->answers >= n; }); }
  // Until every copy of the check has been destroyed: the checking thread has ended.
  bool wait_gone() const { return wait([&] { return state_->gone; }); }

  std::vector<std::string> started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }
  size_t answers() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    size_t released = 0;
    size_t finished = 0;
    size_t answers = 0;
    bool gone = false;
  };
  // Held by the check and its copies; its end marks the check's.
  struct Held {
    std::shared_ptr<State> s;
    explicit Held(std::shared_ptr<State> state) : s(std::move(state)) {}
    ~Held() {
      std::lock_guard lock(s->mutex);
      s->gone = true;
      s->changed.notify_all();
    }
  };

  template <class Pred>
  bool wait(Pred pred) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kDeadline, pred);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vl_launcher::testing
