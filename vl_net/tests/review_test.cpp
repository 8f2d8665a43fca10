#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vl_net/rollback.hpp"
#include "vl_net/session.hpp"
#include "vl_testkit/pair_transport.hpp"

namespace vl_net {
namespace {

using session::SessionConfig;
using vl_testkit::PairTransport;
using wire::Role;

SessionConfig host_config() {
  SessionConfig c;
  c.role = Role::Host;
  c.coop_flags = 1;
  c.rom_crc = 0x12345678;
  c.feature_id = 0xABCDEF;
  c.input_delay = 0;
  return c;
}

wire::Hello guest_hello(uint16_t proto) {
  return {proto, Role::Guest, 0x12345678, 0xABCDEF, 3, 0, 60};
}

// The channels of the Inputs packets a side handed over, in send order.
std::string inputs_channels(const PairTransport& net, int side) {
  std::string out;
  for (const auto& p : net.sent(side)) {
    auto m = wire::Message::decode(p.bytes);
    if (m && std::holds_alternative<wire::Inputs>(m->body())) out += char('0' + p.channel);
  }
  return out;
}

// An unacknowledged pad goes out on channel 1 every step; once the acknowledgement is stuck for
// 200 ms the same bytes follow on channel 0, after the unreliable copy.
TEST(InputsResend, UnreliableCopyFirstThenReliable) {
  struct Case {
    std::string name;
    std::function<void(PairTransport&)> run;  // starts a host, latches one pad, waits 200 ms
  };
  const Case cases[] = {
      {"lockstep",
       [](PairTransport& net) {
         auto s = *session::Session::create(host_config());
         net.inject(0, transport::kReliable, wire::Message(guest_hello(wire::kProtoLockstep)).encode());
         s.update(net.now(), net.end(0));
         ASSERT_TRUE(s.running());
         ASSERT_TRUE(s.latch_local(7));
         s.update(net.now(), net.end(0));
         net.clear_sent();
         net.advance(200);
         s.update(net.now(), net.end(0));
       }},
      {"rollback",
       [](PairTransport& net) {
         auto s = *rollback::RollbackSession::create(host_config(), net.end(0));
         net.inject(0, transport::kReliable, wire::Message(guest_hello(wire::kProtoRollback)).encode());
         s.pump(net.now());
         ASSERT_TRUE(s.running());
         s.add_local_input(7);
         s.queue_inputs();
         s.flush();
         net.clear_sent();
         net.advance(200);
         s.pump(net.now());
         s.queue_inputs();
         s.flush();
       }},
  };
  for (const auto& c : cases) {
    PairTransport net;
    c.run(net);
    EXPECT_EQ(inputs_channels(net, 0), "10") << c.name;
  }
}

}  // namespace
}  // namespace vl_net
