#pragma once
// A private folder for one test, removed at its end, with helpers to fill it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vl_launcher::testing {

class Scratch {
 public:
  Scratch() {
    std::string templ = (std::filesystem::temp_directory_path() / "vl-launcher-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
  // A file (its folders created) holding the bytes.
  std::filesystem::path put(std::string_view name, std::string_view bytes) const {
    std::filesystem::path p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path folder(std::string_view name) const {
    std::filesystem::path p = dir_ / name;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace vl_launcher::testing
