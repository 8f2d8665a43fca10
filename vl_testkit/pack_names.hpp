#pragma once
// Texts for HD packs whose names go deep, shared by the pack tests and benchmarks: a chain of
// folders and the frames of a clip as pack.json lists them.
#include <string>
#include <vector>

namespace vl_testkit::pack_names {

// "d/d/…/d/" of `depth` folders.
inline std::string folders(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "d/";
  return s;
}

// The frames of a clip naming these files, each with the pivot [0, 0], joined by commas.
inline std::string frames_json(const std::vector<std::string>& files) {
  std::string s;
  for (const std::string& f : files) s += (s.empty() ? "" : ",") + ("{\"file\":\"" + f + "\",\"pivot\":[0,0]}");
  return s;
}

}  // namespace vl_testkit::pack_names
