// Stands in for the online link until it is built.
#include "vl_native/app/net_driver.hpp"

namespace vl_native::app {

std::expected<std::unique_ptr<NetDriver>, std::string> open_net_driver(const NativeArgs&, Handler&) {
  return std::unexpected(std::string("netplay: online play is not built yet"));
}

}  // namespace vl_native::app
