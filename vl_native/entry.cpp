/*
 * Chooses between the headless and the windowed run and turns the outcome into the exit status;
 * the headless runner's own status is passed on unchanged.
 */
#include "vl_native/entry.hpp"

#include <fmt/format.h>

#include "vl_native/args.hpp"
#include "vl_native/headless.hpp"
#include "vl_native/windowed.hpp"

namespace vl_native {

int native_main(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (headless::is_headless(args)) return headless::run_argv(args, out, err);
  auto parsed = parse_native_args(args.empty() ? args : args.subspan(1));
  if (!parsed) {
    // The parser reports help as an error too, told apart only by its "usage:" start; another
    // prefix would send help to `err` with status 2.
    const bool help = parsed.error().starts_with("usage:");
    fmt::print(help ? out : err, "{}\n", parsed.error());
    return help ? 0 : 2;
  }
  if (auto ran = run_windowed(*parsed); !ran) {
    fmt::print(err, "vl-native: {}\n", ran.error());
    return 1;
  }
  return 0;
}

}  // namespace vl_native
