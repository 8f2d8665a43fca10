/*
 * Lets tests have python3 build a zip in a temporary folder, load the result as bytes and patch
 * chosen fields in it. The folder lives as long as its ScratchDir, so files must be read before
 * that object goes away. A spawn or script that fails shows up as false or as an empty vector. The
 * integer helpers work little-endian at byte offsets the caller must keep inside the buffer.
 */
#pragma once
// Test helpers: a scratch folder and the archive tools run without a shell.
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace vl_verify::testing_zip {

class ScratchDir {
public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vl_verify_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer. On failure
    // path_ stays empty and the destructor removes nothing.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Two copies would both delete the same folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Runs argv[0] (found on PATH) in `cwd` with its output discarded; true when it exits with 0.
inline bool run(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<char*> argv;
  // These pointers borrow from args, which outlives the spawn.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The error code is the return value, and pid is only usable when it is 0.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal has no exit code and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_tool(const std::string& name) {
  ScratchDir d;
  return run({"sh", "-c", "command -v " + name}, d.path());
}

inline void write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::vector<uint8_t> read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a python3 program in `dir`; it should write "out.zip" there.
inline std::vector<uint8_t> python_zip(const ScratchDir& dir, const std::string& program) {
  if (!run({"python3", "-c", "import zipfile, os, sys\n" + program}, dir.path())) return {};
  return read(dir.path() / "out.zip");
}

inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Offset of the last end-of-central-directory signature.
inline size_t eocd_of(const std::vector<uint8_t>& b) {
  // The record is at least 22 bytes long, so a 100-byte buffer is searched from offset 78 down to
  // 0.
  for (size_t p = b.size() - 22;; --p) {
    if (get32(b, p) == 0x06054b50) return p;
    if (p == 0) return SIZE_MAX;
  }
}
inline size_t central_of(const std::vector<uint8_t>& b) { return get32(b, eocd_of(b) + 16); }

}  // namespace vl_verify::testing_zip
