#include "vl_base/json.hpp"
