// Command lines of vl-native: the input split at NUL bytes into arguments, read by the windowed
// and the headless parsers. Every refusal ends with its usage text; arguments naming files
// ("@PATH", and --config, which a turn: URL without its login reads) are left out, and the data
// folder's configuration is one that does not exist, so that runs do not depend on the machine's
// files.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_native/args.hpp"
#include "vl_native/headless.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool no_data_folder = ::setenv("XDG_DATA_HOME", "/nonexistent/vl-fuzz", 1) == 0;
  (void)no_data_folder;
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    std::string_view arg = rest.substr(0, nul);
    if (!arg.starts_with('@') && arg != "--config") args.emplace_back(arg);
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }

  auto windowed = vl_native::parse_native_args(args);
  if (!windowed) {
    const std::string& e = windowed.error();
    const std::string usage(vl_native::usage());
    if (e != usage && !e.ends_with("\n" + usage)) __builtin_trap();
  }

  args.insert(args.begin(), {"vl-native", "--headless"});
  auto headless = vl_native::headless::parse_headless_args(args);
  if (std::holds_alternative<vl_native::headless::NotHeadless>(headless)) __builtin_trap();
  if (const auto* e = std::get_if<vl_native::headless::ParseError>(&headless); e && e->text.empty()) __builtin_trap();
  if (const auto* a = std::get_if<vl_native::headless::HeadlessArgs>(&headless)) {
    if (a->wide_tiles() > 20) __builtin_trap();
    if (a->dump_at) (void)vl_native::headless::parse_dump_at(*a->dump_at);
  }
  return 0;
}
