// The picture unit: registers and catch-up (state), the sprite renderer
// (render) and the frame record (record).
#pragma once

#include "vl_ppu/record.hpp"
#include "vl_ppu/render.hpp"
#include "vl_ppu/state.hpp"
