#pragma once
// Strict JSON kit (in progress).
namespace vl_base::json {}
