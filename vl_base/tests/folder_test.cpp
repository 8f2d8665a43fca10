#include "vl_base/folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vl_base/file.hpp"

namespace fs = std::filesystem;
using vl_base::folder::Folder;

namespace {

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "vl_base_folder_XXXXXX").string();
    dir = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path operator/(const std::string& rel) const { return dir / rel; }
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
  void link(const std::string& target, const std::string& rel) const {
    fs::create_directories((dir / rel).parent_path());
    fs::create_symlink(target, dir / rel);
  }
};

// "d/d/…/d" of n parts.
std::string parts(size_t n, const std::string& part = "d") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? "/" : "") + part;
  return s;
}

// What the whole-path resolution (the system's canonical form of both paths) says of a name.
std::string by_canonical_paths(const fs::path& folder, const std::string& rel) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return ec.message();
  const fs::path real = fs::canonical(folder / rel, ec);
  if (ec) return ec.message();
  auto [r, q] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (r != root.end() || q == real.end()) return "outside";
  if (!fs::is_regular_file(real, ec)) return "not a regular file";
  std::ifstream in(real, std::ios::binary);
  return "read " + std::string(std::istreambuf_iterator<char>(in), {});
}

std::string by_folder(Folder& f, const std::string& rel) {
  const auto id = f.locate(rel);
  const auto bytes = f.read(rel, 1 << 20);
  if (id.has_value() != bytes.has_value()) return "locate and read disagree";
  if (!bytes) return bytes.error();
  return "read " + std::string(bytes->begin(), bytes->end());
}

// A folder with links in, out and back, through folders and loops.
void make_pack(const Scratch& t) {
  t.put("pack/a.png", "A");
  t.put("pack/sub/b.png", "B");
  t.put("pack/sub/deeper/c.png", "C");
  t.put("outside.png", "O");
  t.put("other/x.png", "X");
  t.link("a.png", "pack/linkin");
  t.link((t / "pack/a.png").string(), "pack/abs");
  t.link("sub", "pack/sublink");
  t.link("../pack/a.png", "pack/up");
  t.link("../outside.png", "pack/out");
  t.link((t / "outside.png").string(), "pack/absout");
  t.link("nothing.png", "pack/dangling");
  t.link("loop2", "pack/loop1");
  t.link("loop1", "pack/loop2");
  t.link("self", "pack/self");
  t.link("..", "pack/sub/dotdot");
  t.link("../..", "pack/sub/top");
  t.link("../other", "pack/otherlink");
  t.link(".", "pack/here");
  t.link("sub/../a.png", "pack/through");
  t.link("deeper/c.png", "pack/sub/chained");
  t.link("sub/chained", "pack/twice");
  t.link("a.png/", "pack/trail");
  t.link("sub/", "pack/subslash");
  ASSERT_EQ(::mkfifo((t / "pack/fifo").c_str(), 0600), 0);
  t.link("pack", "packlink");
}

const std::vector<std::string> kNames = {
    "a.png", "sub/b.png", "sub/deeper/c.png", "linkin", "abs", "sublink/b.png", "sublink/deeper/c.png", "up",
    "out", "absout", "dangling", "loop1", "self", "fifo", "sub", "here", "here/a.png", "here/here/sub/b.png",
    "sub/dotdot/a.png", "sub/top/outside.png", "sub/top/pack/a.png", "otherlink/x.png", "through", "twice", "trail", "subslash/b.png",
    "a.png/x", "missing.png", "sub/missing/x.png", "../outside.png", "../pack/a.png",
};

// The part-by-part resolution says what the whole-path one said, whatever the order of the
// names and whatever the folder is named by.
TEST(Folder, SaysWhatWholePathResolutionSays) {
  Scratch t;
  make_pack(t);
  const std::vector<std::string> reversed(kNames.rbegin(), kNames.rend());
  for (const char* folder : {"pack", "packlink", "nope", "outside.png"}) {
    for (const std::vector<std::string>* names : {&kNames, &reversed}) {
      Folder f(t / folder, "outside");
      for (const std::string& rel : *names) {
        SCOPED_TRACE(std::string(folder) + " " + rel);
        EXPECT_EQ(by_folder(f, rel), by_canonical_paths(t / folder, rel));
      }
    }
  }
  // read_inside is one folder's one read.
  const auto bytes = vl_base::file::read_inside(t / "packlink", "sublink/deeper/c.png", 1, "outside");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::vector<uint8_t>{'C'});
  EXPECT_EQ(vl_base::file::read_inside(t / "pack", "a.png", 0, "outside").error(), "file too large (1 bytes, at most 0)");
}

// What one name may cost: its length, its parts, the links it follows and the parts it walks
// with them; each bound reached loads, one past it is refused, and the answer does not depend on
// what was resolved before.
TEST(Folder, BoundsOfOneName) {
  Scratch t;
  t.put("pack/a.png", "A");
  const std::string long_part(255, 'n');
  const std::string at_length = parts(3, long_part) + "/" + std::string(254, 'n') + "/f";  // 1024 bytes
  ASSERT_EQ(at_length.size(), vl_base::folder::kMaxNameBytes);
  t.put("pack/" + at_length, "L");
  t.put("pack/" + parts(31) + "/f", "P");
  // A chain of 50 links, l1 to l50, the last to a.png: from lN, 51 - N links.
  for (int n = 1; n <= 50; ++n) t.link(n == 50 ? "a.png" : "l" + std::to_string(n + 1), "pack/l" + std::to_string(n));
  t.link(".", "pack/here");
  // A name through "deep" walks 1 + the target's parts + 1.
  for (size_t n : {253, 254, 255}) t.put("pack/" + parts(n) + "/f", "D");
  t.link(parts(253), "pack/deep253");
  t.link(parts(254), "pack/deep254");
  t.link(parts(255), "pack/deep255");
  // A link that is the name's last part: 1 + the target's parts.
  t.link(parts(254) + "/f", "pack/file255");
  t.link(parts(255) + "/f", "pack/file256");
  const std::string too_deep = "name too deep (more than 256 parts with its links followed)";
  const std::string loop = "Too many levels of symbolic links";
  struct Case {
    std::string rel;
    std::string want;
  };
  const std::vector<Case> cases = {
      {at_length, "read L"},
      {at_length + "x", "name too long (1025 bytes, at most 1024)"},
      {parts(31) + "/f", "read P"},
      {parts(32) + "/f", "name too deep (33 parts, at most 32)"},
      {"l11", "read A"},             // 40 links
      {"here/l12", "read A"},        // 1 and 39
      {"here/l11", loop},            // 1 and 40
      {"l10", loop},                 // 41
      {"l1", loop},                  // 50
      {"l45", "read A"},             // 6, after l1 gave up deep inside the chain
      {"deep254/f", "read D"},
      {"deep255/f", too_deep},
      {"here/deep253/f", "read D"},
      {"here/deep254/f", too_deep},  // a link is a part walked
      {"d/../deep253/f", too_deep},  // and so is ".."
      {"file255", "read D"},
      {"file256", too_deep},  // no part after the link to count it
  };
  for (bool backwards : {false, true}) {
    Folder f(t / "pack", "outside");
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[backwards ? cases.size() - 1 - i : i];
      SCOPED_TRACE(c.rel.substr(0, 40));
      EXPECT_EQ(by_folder(f, c.rel), c.want);
    }
  }
  // The system agrees on links: 40 are followed, 41 are not.
  EXPECT_TRUE(fs::is_regular_file(t / "pack/l11"));
  std::error_code ec;
  EXPECT_EQ(fs::status(t / "pack/l10", ec).type(), fs::file_type::none);
  EXPECT_EQ(ec.message(), loop);
}

// Where a name not there yet would be made: its folder, reached through links as a lookup
// reaches it (out of the folder too), or why not: its last part is there, it is past a bound (its
// last part counted), or a folder on the way is not one.
TEST(Folder, TheFolderANameNotThereYetWouldBeMadeIn) {
  Scratch t;
  make_pack(t);
  t.put("pack/" + parts(255) + "/f", "D");
  t.link(parts(253), "pack/deep253");
  t.link(parts(254), "pack/deep254");
  t.link(parts(255), "pack/deep255");
  t.put("pack/" + parts(31) + "/f", "P");
  const std::string too_deep = "name too deep (more than 256 parts with its links followed)";
  const std::string there = "File exists";
  struct Case {
    std::string rel;
    std::string want;  // "in F", F relative to the scratch folder, or the cause
  };
  const std::vector<Case> cases = {
      {"new.png", "in pack"},
      {"./sub//new.png", "in pack/sub"},
      {"sublink/deeper/new.png", "in pack/sub/deeper"},
      {"sub/dotdot/new.png", "in pack"},
      {"sub/top/new.png", "in ."},  // out of the folder: still where it would be made
      {"otherlink/new.png", "in other"},
      {"here/here/new.png", "in pack"},
      {parts(31) + "/new.png", "in pack/" + parts(31)},
      {"deep253/new.png", "in pack/" + parts(253)},  // 255 parts walked
      {"deep254/new.png", "in pack/" + parts(254)},  // 256
      {"deep255/new.png", too_deep},
      {"here/deep254/new.png", too_deep},  // the last part counted
      {parts(32) + "/new.png", "name too deep (33 parts, at most 32)"},
      {std::string(1021, 'n') + "/new", "name too long (1025 bytes, at most 1024)"},
      {"loop1/new.png", "Too many levels of symbolic links"},
      {"a.png", there},
      {"sub/b.png", there},
      {"sublink", there},
      {"dangling", there},  // a link: what it leads to is not made in this folder
      {"fifo", there},
      {"sub/", "not a regular file"},
      {"sub/..", "not a regular file"},
      {"missing/new.png", "No such file or directory"},
      {"a.png/new.png", "Not a directory"},
      {"linkin/new.png", "Not a directory"},
  };
  auto answer = [&](Folder& f, const std::string& rel) -> std::string {
    const auto at = f.folder_for(rel);
    if (!at) return at.error();
    for (const Case& c : cases) {
      if (!c.want.starts_with("in ")) continue;
      struct stat st{};
      if (::stat((t / c.want.substr(3)).c_str(), &st) == 0 && vl_base::folder::FileId{st.st_dev, st.st_ino} == *at)
        return c.want;
    }
    return "in a folder of no case";
  };
  for (bool backwards : {false, true}) {
    Folder f(t / "pack", "outside");
    // What was located first changes nothing.
    if (backwards)
      for (const std::string& rel : kNames) (void)f.locate(rel);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[backwards ? cases.size() - 1 - i : i];
      SCOPED_TRACE(c.rel.substr(0, 40));
      EXPECT_EQ(answer(f, c.rel), c.want);
      // A name with a folder is one locate says is not there.
      if (c.want.starts_with("in ")) {
        EXPECT_EQ(f.locate(c.rel).error(), "No such file or directory");
      }
    }
  }
  Folder none(t / "nope", "outside");
  EXPECT_EQ(none.folder_for("new.png").error(), "No such file or directory");
}

// A folder is opened again from the one it was met in when its descriptor was let go (more
// folders were met than are kept open). One that has gone since fails every name below it, one
// located before included, and is never answered from the folder it was met in.
TEST(Folder, AFolderThatCannotBeOpenedAgainFailsTheNamesBelowIt) {
  Scratch t;
  t.put("pack/sub/seen.png", "S");
  t.put("pack/seen.png", "top S");
  t.put("pack/new.png", "top N");
  for (int i = 0; i < 80; ++i) t.put("pack/f" + std::to_string(i) + "/x.png", "F");
  Folder f(t / "pack", "outside");
  ASSERT_EQ(by_folder(f, "sub/seen.png"), "read S");
  for (int i = 0; i < 80; ++i) ASSERT_EQ(by_folder(f, "f" + std::to_string(i) + "/x.png"), "read F");
  fs::rename(t / "pack/sub", t / "moved");
  const std::string gone = "No such file or directory";
  const auto seen = f.read("sub/seen.png", 1 << 20);
  EXPECT_EQ(seen ? "read " + std::string(seen->begin(), seen->end()) : seen.error(), gone);
  EXPECT_EQ(by_folder(f, "sub/new.png"), gone);
  EXPECT_EQ(by_folder(f, "f0/x.png"), "read F");  // the others are opened again as they were
}

}  // namespace
