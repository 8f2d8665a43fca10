// The mark inside a folder of crash copies, which anyone may have changed: any bytes at all. A
// text that reads names only plain files in that folder, and what is written reads back the same.
#include <cstdint>
#include <string_view>

#include "vl_launcher/crash_files.hpp"

using vl_launcher::crash_files::Mark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto mark = Mark::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!mark) return 0;
  for (const Mark::Copy& c : mark->copies)
    if (c.name.empty() || c.name == "." || c.name == ".." || c.name.find('/') != std::string::npos) __builtin_trap();
  if (Mark::parse(mark->render()) != mark) __builtin_trap();
  return 0;
}
