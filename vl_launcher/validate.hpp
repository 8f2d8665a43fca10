#pragma once
// The checks the launcher runs before starting the game (and on every drawn frame): a list of
// problems, each one sentence naming the file or value; an empty list lets the game start.
// Nothing is cached and the settings are never changed.
#include <string>
#include <string_view>
#include <vector>

#include "vl_launcher/settings.hpp"

namespace vl_launcher::settings {

inline constexpr uint32_t kMaxWindowScale = 6;
inline constexpr uint32_t kMaxHdScale = 8;
inline constexpr size_t kMaxRoomLength = 32;
inline constexpr uint8_t kMaxRollbackDelay = 3;
inline constexpr uint8_t kMaxLockstepDelay = 8;
// A ROM body without its iNES header, which the game takes as it is.
inline constexpr uint64_t kHeaderlessRomSize = 262144;

// The problems of the whole record, in check order; the randomizer's come last.
std::vector<std::string> validate(const Settings& s);
// The randomizer's problems; none while it is off.
std::vector<std::string> validate_rando(const RandoSettings& r);
// "ws://" or "wss://", then a host (any port after a colon), with no path, query or fragment.
bool signal_url_valid(std::string_view url);

}  // namespace vl_launcher::settings
