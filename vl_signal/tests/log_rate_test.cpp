#include "vl_signal/log_rate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace vl_signal {
namespace {

boost::asio::ip::address ip(int n) { return boost::asio::ip::make_address(fmt::format("127.0.1.{}", n)); }

// A burst is written whole; past it one line each `every_ms`; the rest are counted and said once
// their span has ended, the addresses that caused most first.
TEST(LogRate, ABurstIsWrittenThenASteadyFewAndTheRestSaidTogether) {
  LogRate rate;
  std::vector<bool> taken;
  for (int i = 0; i < 12; ++i) taken.push_back(rate.take(Said::GaveWay, ip(1 + i % 2), 0));
  EXPECT_EQ(taken, std::vector<bool>({true, true, true, true, true, true, true, true, true, true, false, false}));
  EXPECT_EQ(rate.next_due(), 1000u);
  EXPECT_FALSE(rate.take(Said::GaveWay, ip(3), 199));
  EXPECT_TRUE(rate.take(Said::GaveWay, ip(3), 200));   // one line's worth again
  EXPECT_FALSE(rate.take(Said::GaveWay, ip(2), 200));
  EXPECT_EQ(rate.due(999), std::vector<std::string>{});
  EXPECT_EQ(rate.due(1000), std::vector<std::string>{
                                "in the last 1.0 s, 4 more connections closed with no request, their places given to "
                                "new ones, not logged one by one: 2 from 127.0.1.2, 1 from 127.0.1.1, 1 from 127.0.1.3"});
  EXPECT_EQ(rate.next_due(), std::nullopt);
  EXPECT_EQ(rate.due(5000), std::vector<std::string>{});
  // A quiet spell fills the budget again, up to the burst and no further.
  int whole = 0;
  for (int i = 0; i < 30; ++i) whole += rate.take(Said::GaveWay, ip(1), 60'000) ? 1 : 0;
  EXPECT_EQ(whole, 10);
}

// A flood of one kind spends no other kind's budget, and each kind is said on its own line.
TEST(LogRate, KindsKeepTheirOwnBudgets) {
  LogRate rate;
  for (int i = 0; i < 1000; ++i) rate.take(Said::Reject, ip(1), i);
  EXPECT_TRUE(rate.take(Said::Admit, ip(9), 999));
  for (int i = 0; i < 10; ++i) rate.take(Said::Closing, ip(2), 999);
  EXPECT_FALSE(rate.take(Said::Closing, ip(2), 999));
  const auto lines = rate.due(2000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("in the last 2.0 s, 986 more refusals, not logged one by one: 986 from 127.0.1.1"))
      << lines[0];
  EXPECT_EQ(lines[1], "in the last 1.0 s, 1 more peers closed, not logged one by one: 1 from 127.0.1.2");
}

// Many addresses: the first `named` by count are named, the rest counted together, tracked or not.
TEST(LogRate, ManyAddressesAreNamedUpToTheBound) {
  LogRate rate(LogRate::Bounds{.burst = 0, .named = 2, .tracked = 3});
  for (int n = 1; n <= 5; ++n)
    for (int i = 0; i < n; ++i) EXPECT_FALSE(rate.take(Said::Disconnected, ip(n), 0));
  EXPECT_EQ(rate.due(1000), std::vector<std::string>{
                                "in the last 1.0 s, 15 more peers disconnected, not logged one by one: 3 from "
                                "127.0.1.3, 2 from 127.0.1.2, and 10 from other addresses"});
}

}  // namespace
}  // namespace vl_signal
