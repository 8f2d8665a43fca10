// The file URI a file-chooser portal answers with: any bytes. A decoded path is absolute and
// never longer than the URI.
#include <cstdint>
#include <string_view>

#include "vl_launcher/dialog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view uri(reinterpret_cast<const char*>(data), size);
  auto path = vl_launcher::dialog::file_uri_path(uri);
  if (path && (path->empty() || path->front() != '/' || path->size() > uri.size())) __builtin_trap();
  return 0;
}
