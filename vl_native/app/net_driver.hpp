#pragma once
// Where the event loop gets its online link: created before the window opens when the command
// line has --coop-host or --coop-join, then driven by the tick (NetDriver::step).
#include <expected>
#include <memory>
#include <string>

#include "vl_native/app/handler.hpp"
#include "vl_native/args.hpp"

namespace vl_native::app {

// The link for the command line's room, from the handler as the loop built it (configuration,
// machine, audio queue); its error ends the start-up before the window opens.
std::expected<std::unique_ptr<NetDriver>, std::string> open_net_driver(const NativeArgs& args, Handler& h);

}  // namespace vl_native::app
