#pragma once
// The game program's online link as its event loop drives it: a NetDriver over a lockstep or a
// rollback link, and the link's creation from the command line before the window opens
// (open_net_driver, declared in net_driver.hpp, is create_net_driver with the WebRTC link).
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vl_native/app/handler.hpp"
#include "vl_native/app/net_driver.hpp"
#include "vl_native/args.hpp"
#include "vl_native/netplay.hpp"

namespace vl_native::app {

// The tick's driving of a link (lockstep_tick or rollback_step with the player-1 pad and the
// milliseconds since the loop's clock origin), its goodbye, its title text and whether its session
// is over.
std::unique_ptr<NetDriver> net_driver(netplay::Link link);

// With --coop-host or --coop-join, the link for the running machine (its lines on standard
// error); none without. Errors are "netplay: {}".
std::expected<std::unique_ptr<NetDriver>, std::string> create_net_driver(
    const NativeArgs& args, const config::NativeConfig& cfg, const Emu& emu,
    const netplay::ConnectFn& connect = netplay::rtc_connect());

}  // namespace vl_native::app
