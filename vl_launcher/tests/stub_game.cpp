// A stand-in for the game program, started for real by the launcher's tests.
//
// With VL_STUB_RECORD set it first writes to that file: "cwd PATH", one "arg TEXT" per argument,
// "stdin null|other", "fds N N..." (open descriptors from 3 up), "sigign HEX" and "sigblk HEX".
// Then it carries out its arguments in order:
//   o=TEXT   write TEXT to standard output   (escapes \n \r \\ \xHH)
//   e=TEXT   write TEXT to standard error
//   n=N      write "line 1" ... "line N", one a line, to standard output
//   exit=N   end with exit status N
//   kill=N   end by signal N
//   wait=PATH  wait until the file PATH exists (at most five minutes)
//   pid=PATH   write its process id to the file PATH
//   exitfrom=PATH  end with the exit status written in the file PATH (0 when it cannot be read)
//   log=DIR  open DIR/vl-native.log as the game opens its log (the one there moved to
//            DIR/vl-native.prev.log), kept open to the end; "log=" alone: the game's data folder
//            (XDG_DATA_HOME/vorlen, else HOME/.local/share/vorlen)
//   l=TEXT   write TEXT to that log
//   crumb    write the game's first line once its log is open to standard error:
//            [vl] vl-native 0.1.0 on linux x86_64 (log: "DIR/vl-native.log")
// then those of VL_STUB_STEPS (blank-separated; for a launcher that chooses the arguments itself),
// and ends with status 0.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

int g_log = -1;  // the log of log=
std::string g_log_path;

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 'x' && i + 2 < s.size()) {
      out += char(std::strtoul(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(size_t(n));
  }
}

std::string status_field(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return "?";
  char line[256];
  std::string out = "?";
  size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      out = line + n + 1;
      out.erase(0, out.find_first_not_of(" \t"));
      while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    }
  std::fclose(f);
  return out;
}

void record(const char* path, int argc, char** argv) {
  std::string text;
  char cwd[4096];
  text += std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  struct stat in{}, null{};
  bool is_null = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
                 in.st_rdev == null.st_rdev;
  text += std::string("stdin ") + (is_null ? "null" : "other") + "\n";
  text += "fds";
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd >= 3 && fd != own) text += " " + std::to_string(fd);
    }
    ::closedir(d);
  }
  text += "\nsigign " + status_field("SigIgn") + "\nsigblk " + status_field("SigBlk") + "\n";
  if (FILE* f = std::fopen(path, "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

// Carries out one step; the exit status when it ends the program.
std::optional<int> step(std::string_view a) {
  if (a.starts_with("o=")) {
    write_all(1, unescape(a.substr(2)));
  } else if (a.starts_with("e=")) {
    write_all(2, unescape(a.substr(2)));
  } else if (a.starts_with("n=")) {
    int n = std::atoi(std::string(a.substr(2)).c_str());
    for (int k = 1; k <= n; ++k) write_all(1, "line " + std::to_string(k) + "\n");
  } else if (a.starts_with("exit=")) {
    return std::atoi(std::string(a.substr(5)).c_str());
  } else if (a.starts_with("kill=")) {
    ::raise(std::atoi(std::string(a.substr(5)).c_str()));
    ::pause();
  } else if (a.starts_with("pid=")) {
    if (FILE* f = std::fopen(std::string(a.substr(4)).c_str(), "w")) {
      std::fprintf(f, "%d\n", int(::getpid()));
      std::fclose(f);
    }
  } else if (a.starts_with("exitfrom=")) {
    int status = 0;
    if (FILE* f = std::fopen(std::string(a.substr(9)).c_str(), "r")) {
      if (std::fscanf(f, "%d", &status) != 1) status = 0;
      std::fclose(f);
    }
    return status;
  } else if (a.starts_with("log=")) {
    std::string dir(a.substr(4));
    if (dir.empty()) {
      const char* xdg = std::getenv("XDG_DATA_HOME");
      const char* home = std::getenv("HOME");
      dir = xdg && *xdg ? std::string(xdg) + "/vorlen" : std::string(home ? home : "") + "/.local/share/vorlen";
    }
    std::rename((dir + "/vl-native.log").c_str(), (dir + "/vl-native.prev.log").c_str());
    g_log_path = dir + "/vl-native.log";
    g_log = ::open(g_log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } else if (a == "crumb") {
    write_all(2, "[vl] vl-native 0.1.0 on linux x86_64 (log: \"" + g_log_path + "\")\n");
  } else if (a.starts_with("l=")) {
    write_all(g_log, unescape(a.substr(2)));
  } else if (a.starts_with("wait=")) {
    std::string path(a.substr(5));
    struct stat st{};
    for (int i = 0; i < 3000 && ::stat(path.c_str(), &st) != 0; ++i) ::usleep(100000);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("VL_STUB_RECORD")) record(path, argc, argv);
  for (int i = 1; i < argc; ++i)
    if (auto status = step(argv[i])) return *status;
  if (const char* steps = std::getenv("VL_STUB_STEPS")) {
    std::string_view rest = steps;
    while (!rest.empty()) {
      size_t end = rest.find(' ');
      if (end != 0)
        if (auto status = step(rest.substr(0, end))) return *status;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return 0;
}
