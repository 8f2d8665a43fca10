#pragma once
// A budget for events that outside input can cause at will (log lines, notes): a burst at once,
// then one more each `every_ms`, on a clock the caller gives.
#include <algorithm>
#include <cstdint>

namespace vl_base::rate {

class Budget {
public:
  constexpr Budget(uint64_t burst, uint64_t every_ms) : every_ms_(every_ms), full_ms_(burst * every_ms) {}

  // Whether one more event fits at `now_ms`; it is counted when it does.
  bool take(uint64_t now_ms) {
    if (!started_) {
      started_ = true;
      credit_ms_ = full_ms_;
    } else if (now_ms > last_ms_) {
      credit_ms_ = std::min(full_ms_, credit_ms_ + (now_ms - last_ms_));
    }
    last_ms_ = std::max(last_ms_, now_ms);
    if (credit_ms_ < every_ms_) return false;
    credit_ms_ -= every_ms_;
    return true;
  }

private:
  uint64_t every_ms_, full_ms_;
  uint64_t credit_ms_ = 0, last_ms_ = 0;
  bool started_ = false;
};

}  // namespace vl_base::rate
