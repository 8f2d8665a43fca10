// Stands in for the windowed game until it is built.
#include "vl_native/windowed.hpp"

namespace vl_native {

std::expected<void, std::string> run_windowed(const vl_native::NativeArgs&) {
  return std::unexpected(std::string("the windowed game is not built yet"));
}

}  // namespace vl_native
