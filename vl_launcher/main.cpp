// vl-launcher: the settings window from which the game is started. No command-line options.
#include <signal.h>

#include <cstdio>

#include "vl_launcher/app.hpp"

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);  // a write past the file-size limit fails with EFBIG instead
  auto ran = vl_launcher::app::run();
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
