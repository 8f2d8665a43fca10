/*
 * Decides line by line whether a kind may still be logged, and tallies what it holds back until a
 * summary reports it. take spends the kind's budget or adds to its counters; due and held both go
 * through summaries, which formats the counters and clears them; next_due tells the caller when to
 * come back. The clock is the caller's now_ms, and there is no lock here, so calls on one object
 * must not overlap.
 */
#include "vl_signal/log_rate.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vl_signal {

namespace {

// What a summary counts, in the plural.
constexpr std::array<std::string_view, kSaidKinds> kNouns = {
    "admissions",
    "refusals",
    "peers connected",
    "identifiers assigned to connections whose admission had gone",
    "peers disconnected",
    "rooms closed",
    "failed upgrades",
    "peers closed",
    "connections closed with no request, their places given to new ones",
    "failed connections",
};

}  // namespace

LogRate::LogRate(Bounds bounds)
    : bounds_(bounds), kinds_(kSaidKinds, Kind(vl_base::rate::Budget(bounds.burst, bounds.every_ms))) {}

bool LogRate::take(Said kind, const boost::asio::ip::address& from, uint64_t now_ms) {
  Kind& k = kinds_[static_cast<size_t>(kind)];
  if (k.budget.take(now_ms)) return true;
  // Only the first line held back sets the start of the span. With the default bounds, one counted
  // at 5000 makes the summary due at 6000, however many follow.
  if (k.counted++ == 0) k.since_ms = now_ms;
  // An address already in the map keeps its own count even when the map is full; only new ones
  // fall into untracked. This bounds the memory, and counted stays the sum of both.
  if (auto it = k.by_address.find(from); it != k.by_address.end())
    ++it->second;
  else if (k.by_address.size() < bounds_.tracked)
    k.by_address.emplace(from, 1);
  else
    ++k.untracked;
  return false;
}

std::string LogRate::summary(Said kind, Kind& k, uint64_t now_ms) const {
  std::vector<std::pair<boost::asio::ip::address, uint64_t>> most(k.by_address.begin(), k.by_address.end());
  // Equal counts keep the map's address order, so the same tallies give the same text.
  std::stable_sort(most.begin(), most.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text = fmt::format("in the last {:.1f} s, {} more {}, not logged one by one:",
                                 static_cast<double>(now_ms - k.since_ms) / 1000.0, k.counted,
                                 kNouns[static_cast<size_t>(kind)]);
  uint64_t rest = k.untracked;
  for (size_t i = 0; i < most.size(); ++i) {
    // With named at 8 and ten addresses tracked, the two with the lowest counts join the untracked
    // lines in rest.
    if (i >= bounds_.named) {
      rest += most[i].second;
      continue;
    }
    text += fmt::format("{} {} from {}", i == 0 ? "" : ",", most[i].second, most[i].first.to_string());
  }
  if (rest > 0) text += fmt::format("{} {} from other addresses", most.empty() ? "" : ", and", rest);
  return text;
}

std::vector<std::string> LogRate::summaries(uint64_t now_ms, bool all) {
  std::vector<std::string> out;
  for (size_t i = 0; i < kSaidKinds; ++i) {
    Kind& k = kinds_[i];
    if (k.counted == 0 || (!all && now_ms < k.since_ms + bounds_.summary_ms)) continue;
    out.push_back(summary(static_cast<Said>(i), k, now_ms));
    // since_ms may stay stale, because take sets it again once counted is 0.
    k.counted = 0;
    k.untracked = 0;
    k.by_address.clear();
  }
  return out;
}

std::vector<std::string> LogRate::due(uint64_t now_ms) { return summaries(now_ms, false); }

std::vector<std::string> LogRate::held(uint64_t now_ms) { return summaries(now_ms, true); }

std::optional<uint64_t> LogRate::next_due() const {
  std::optional<uint64_t> next;
  // Uses the same sum as the test in summaries, so calling due at the returned time yields that
  // summary.
  for (const Kind& k : kinds_)
    if (k.counted > 0) next = std::min(next.value_or(UINT64_MAX), k.since_ms + bounds_.summary_ms);
  return next;
}

}  // namespace vl_signal
