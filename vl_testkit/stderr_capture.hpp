#pragma once
// What a piece of code writes to standard error (descriptor 2), through a temporary file.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vl_testkit::stderr_capture {

template <class F>
std::string stderr_of(F&& f) {
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  int saved = ::dup(2);
  ::dup2(::fileno(tmp), 2);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;) out.push_back(char(c));
  std::fclose(tmp);
  return out;
}

}  // namespace vl_testkit::stderr_capture
