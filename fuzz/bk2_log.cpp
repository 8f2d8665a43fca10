// BizHawk "Input Log.txt" and "Header.txt" texts.
#include <cstdint>
#include <string_view>

#include "vl_verify/movie_bk2.hpp"

using namespace vl_verify::movie_bk2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Bk2Movie movie;
  movie.header = parse_header_txt(text);
  if (auto log = parse_input_log(text)) {
    for (const auto& f : log->frames) {
      if (f.pads.empty() || f.pad1 != f.pads.front() || f.line == 0) __builtin_trap();
    }
    movie.input = std::move(*log);
  }
  (void)movie.warnings();
  return 0;
}
