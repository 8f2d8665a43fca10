#include "vl_net/rollback.hpp"

#include <gtest/gtest.h>

namespace vl_net::rollback {
namespace {}
}  // namespace vl_net::rollback
