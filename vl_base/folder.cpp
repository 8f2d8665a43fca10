#include "vl_base/folder.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <utility>

#include "vl_base/file.hpp"

namespace vl_base::folder {
namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Causes that are no errno.
constexpr int kTooManySteps = -1;
constexpr int kChanged = -2;
// Folder descriptors kept open besides the folder's own and the root's; the others are opened
// again from the nearest one kept when needed.
constexpr size_t kHeld = 64;

FileId id_of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

std::string cause_of(int err) {
  if (err == kTooManySteps) return fmt::format("name too deep (more than {} parts with its links followed)", kMaxSteps);
  if (err == kChanged) return "changed while it was read";
  return std::strerror(err);
}

// A folder met while resolving names. Each is reached from an earlier one, by a name in it or by
// "..", so it can be opened again from there; the folder itself and the root are kept open.
struct Node {
  FileId id;
  uint32_t from = kNone;
  std::string name;
  uint32_t parent = kNone;  // its "..", once known
  bool inside = false;      // below the folder
  int fd = -1;
};

// One name in one folder, as lstat saw it.
struct Entry {
  enum class Type : uint8_t { Dir, File, Link, Other, Error } type = Type::Error;
  uint32_t node = 0;   // Dir
  FileId id;           // File
  std::string target;  // Link
  int err = 0;         // Error
};

enum class Kind : uint8_t { Dir, File, Other, Error };

// Where a path leads (a folder, or the entry `leaf` of a folder, or an error) and what it took.
// A walk given up only because links nested too deeply for any name (`cut`) is not the path's own
// outcome, so it is never kept for reuse.
struct Walk {
  Kind kind = Kind::Dir;
  int err = 0;
  uint32_t node = 0;
  std::string leaf;
  FileId id;
  unsigned links = 0;
  unsigned steps = 0;
  bool cut = false;
};

// Keys of one name in one folder, looked up without copying the name.
struct ByFolderAndName {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.first != b.first ? a.first < b.first : std::string_view(a.second) < std::string_view(b.second);
  }
};
template <class V>
using PerName = std::map<std::pair<uint32_t, std::string>, V, ByFolderAndName>;

struct Located {
  uint32_t node = 0;
  std::string leaf;
  FileId id;
};

}  // namespace

std::optional<std::string> past_bounds(std::string_view rel) {
  if (rel.size() > kMaxNameBytes) return fmt::format("name too long ({} bytes, at most {})", rel.size(), kMaxNameBytes);
  size_t parts = 0;
  for (size_t pos = 0; pos <= rel.size();) {
    const size_t end = std::min(rel.find('/', pos), rel.size());
    const std::string_view part = rel.substr(pos, end - pos);
    if (!part.empty() && part != ".") ++parts;
    pos = end + 1;
  }
  if (parts > kMaxNameParts) return fmt::format("name too deep ({} parts, at most {})", parts, kMaxNameParts);
  return std::nullopt;
}

struct Folder::Impl {
  std::string outside;
  std::string unopened;  // why the folder could not be opened
  std::vector<Node> nodes;  // 0 is the folder
  uint32_t slash = kNone;   // the root, "/"
  int slash_err = 0;
  std::vector<uint32_t> held;  // nodes whose descriptor is open, oldest at next_held
  size_t next_held = 0;
  PerName<Entry> entries;
  PerName<std::optional<Walk>> links;  // by the folder a link is in and its target; none while walked
  std::map<std::string, std::expected<Located, std::string>, std::less<>> names;
  std::vector<char> link_buf = std::vector<char>(PATH_MAX);

  ~Impl() {
    for (const Node& n : nodes)
      if (n.fd >= 0) ::close(n.fd);
  }

  uint32_t add_node(FileId id, uint32_t from, std::string name, uint32_t parent, bool inside) {
    if (!nodes.empty() && id == nodes[0].id) return 0;
    if (slash != kNone && id == nodes[slash].id) return slash;
    nodes.push_back(Node{id, from, std::move(name), parent, inside, -1});
    return uint32_t(nodes.size() - 1);
  }

  void hold(uint32_t n, int fd) {
    if (held.size() < kHeld) {
      held.push_back(n);
    } else {
      Node& old = nodes[held[next_held]];
      ::close(old.fd);
      old.fd = -1;
      held[next_held] = n;
      next_held = (next_held + 1) % kHeld;
    }
    nodes[n].fd = fd;
  }

  // An open descriptor of the node, valid until the next call; reopened from the nearest open
  // node it was reached from, each step checked to be the folder first met there.
  std::expected<int, int> fd_of(uint32_t n) {
    std::vector<uint32_t> chain;
    uint32_t at = n;
    for (; nodes[at].fd < 0; at = nodes[at].from) chain.push_back(at);
    int fd = nodes[at].fd;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const int next = ::openat(fd, nodes[*it].name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return std::unexpected(errno);
      struct stat st{};
      if (::fstat(next, &st) != 0 || id_of(st) != nodes[*it].id) {
        ::close(next);
        return std::unexpected(kChanged);
      }
      hold(*it, next);
      fd = next;
    }
    return fd;
  }

  std::expected<uint32_t, int> parent(uint32_t n) {
    if (nodes[n].parent != kNone) return nodes[n].parent;
    const auto fd = fd_of(n);
    if (!fd) return std::unexpected(fd.error());
    const int up = ::openat(*fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return std::unexpected(errno);
    struct stat st{};
    if (::fstat(up, &st) != 0) {
      const int e = errno;
      ::close(up);
      return std::unexpected(e);
    }
    uint32_t p = n;  // the top: its ".." is itself
    if (id_of(st) == nodes[n].id) {
      ::close(up);
    } else {
      p = add_node(id_of(st), n, "..", kNone, false);
      if (nodes[p].fd < 0)
        hold(p, up);
      else
        ::close(up);
    }
    nodes[n].parent = p;
    return p;
  }

  const Entry& entry(uint32_t n, std::string_view name) {
    if (auto it = entries.find(std::pair(n, name)); it != entries.end()) return it->second;
    Entry e;
    const std::string text(name);
    if (const auto fd = fd_of(n); !fd) {
      e.err = fd.error();
    } else if (struct stat st{}; ::fstatat(*fd, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      e.err = errno;
    } else if (S_ISLNK(st.st_mode)) {
      const ssize_t got = ::readlinkat(*fd, text.c_str(), link_buf.data(), link_buf.size());
      if (got < 0) {
        e.err = errno;
      } else if (size_t(got) == link_buf.size()) {
        e.err = ENAMETOOLONG;
      } else {
        e.type = Entry::Type::Link;
        e.target.assign(link_buf.data(), size_t(got));
      }
    } else if (S_ISDIR(st.st_mode)) {
      e.type = Entry::Type::Dir;
      e.node = add_node(id_of(st), n, text, n, n == 0 || nodes[n].inside);
    } else {
      e.type = S_ISREG(st.st_mode) ? Entry::Type::File : Entry::Type::Other;
      e.id = id_of(st);
    }
    return entries.emplace(std::pair(n, text), std::move(e)).first->second;
  }

  // Follows `text` from folder `start`, as the system would: links in every part are followed,
  // an absolute one from the root; counts what it takes.
  Walk resolve(uint32_t start, std::string_view text, unsigned nesting) {
    Walk at;
    at.node = start;
    const auto fail = [&](int err) {
      at.kind = Kind::Error;
      at.err = err;
      return at;
    };
    if (text.empty()) return fail(ENOENT);
    size_t pos = 0;
    if (text.front() == '/') {
      if (slash == kNone) return fail(slash_err);
      at.node = slash;
      pos = 1;
    }
    while (pos <= text.size()) {
      const size_t end = std::min(text.find('/', pos), text.size());
      const std::string_view part = text.substr(pos, end - pos);
      pos = end + 1;
      if (at.kind != Kind::Dir) return fail(ENOTDIR);
      if (part.empty() || part == ".") continue;
      if (++at.steps > kMaxSteps) return fail(kTooManySteps);
      if (part == "..") {
        const auto up = parent(at.node);
        if (!up) return fail(up.error());
        at.node = *up;
        continue;
      }
      const Entry& e = entry(at.node, part);
      switch (e.type) {
        case Entry::Type::Error: return fail(e.err);
        case Entry::Type::Dir: at.node = e.node; break;
        case Entry::Type::File:
        case Entry::Type::Other:
          at.kind = e.type == Entry::Type::File ? Kind::File : Kind::Other;
          at.leaf = part;
          at.id = e.id;
          break;
        case Entry::Type::Link: {
          const Walk w = expand(at.node, e.target, nesting + 1);
          at.links += 1 + w.links;
          at.steps += w.steps;
          at.cut = at.cut || w.cut;
          if (w.kind == Kind::Error) return fail(w.err);
          if (at.links > kMaxLinks) return fail(ELOOP);
          if (at.steps > kMaxSteps) return fail(kTooManySteps);
          at.kind = w.kind;
          at.node = w.node;
          at.leaf = w.leaf;
          at.id = w.id;
          break;
        }
      }
    }
    return at;
  }

  // A link's target followed from the folder the link is in, once for each such pair.
  Walk expand(uint32_t from, const std::string& target, unsigned nesting) {
    Walk loop;
    loop.kind = Kind::Error;
    loop.err = ELOOP;
    if (nesting > kMaxLinks) {
      loop.cut = true;
      return loop;
    }
    auto it = links.find(std::pair(from, std::string_view(target)));
    if (it != links.end()) return it->second ? *it->second : loop;  // none: the link leads back to itself
    it = links.emplace(std::pair(from, target), std::nullopt).first;
    Walk w = resolve(from, target, nesting);
    if (w.cut)
      links.erase(it);
    else
      it->second = w;
    return w;
  }

  std::expected<Located, std::string> locate(std::string_view rel) {
    if (auto past = past_bounds(rel)) return std::unexpected(std::move(*past));
    const Walk w = resolve(0, rel, 0);
    if (w.kind == Kind::Error) return std::unexpected(cause_of(w.err));
    // A folder is judged by itself, an entry by the folder that holds it.
    const bool within = w.kind == Kind::Dir ? w.node != 0 && nodes[w.node].inside : w.node == 0 || nodes[w.node].inside;
    if (!within) return std::unexpected(outside);
    if (w.kind != Kind::File) return std::unexpected(std::string("not a regular file"));
    return Located{w.node, w.leaf, w.id};
  }

  std::expected<FileId, std::string> folder_for(std::string_view rel) {
    if (!unopened.empty()) return std::unexpected(unopened);
    if (auto past = past_bounds(rel)) return std::unexpected(std::move(*past));
    const size_t slash = rel.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return std::unexpected(std::string("not a regular file"));
    // With its slash, so that a folder on the way that is a file is refused as it is.
    const Walk w = resolve(0, slash == std::string_view::npos ? "." : rel.substr(0, slash + 1), 0);
    if (w.kind == Kind::Error) return std::unexpected(cause_of(w.err));
    if (w.steps + 1 > kMaxSteps) return std::unexpected(cause_of(kTooManySteps));
    const Entry& e = entry(w.node, leaf);
    if (e.type != Entry::Type::Error) return std::unexpected(cause_of(EEXIST));
    if (e.err != ENOENT) return std::unexpected(cause_of(e.err));
    return nodes[w.node].id;
  }

  const std::expected<Located, std::string>& located(std::string_view rel) {
    if (auto it = names.find(rel); it != names.end()) return it->second;
    if (!unopened.empty()) return names.emplace(std::string(rel), std::unexpected(unopened)).first->second;
    return names.emplace(std::string(rel), locate(rel)).first->second;
  }
};

Folder::Folder(const std::filesystem::path& path, std::string outside) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.outside = std::move(outside);
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    m.unopened = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  m.nodes.push_back(Node{id_of(st), kNone, "", kNone, false, fd});
  const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 || ::fstat(root, &st) != 0) {
    m.slash_err = errno;
    if (root >= 0) ::close(root);
  } else if (id_of(st) == m.nodes[0].id) {
    ::close(root);
    m.slash = 0;
  } else {
    m.nodes.push_back(Node{id_of(st), kNone, "/", 1, false, root});
    m.slash = 1;
  }
}

Folder::~Folder() = default;

std::expected<FileId, std::string> Folder::locate(std::string_view rel) {
  const auto& at = impl_->located(rel);
  if (!at) return std::unexpected(at.error());
  return at->id;
}

std::expected<FileId, std::string> Folder::folder_for(std::string_view rel) { return impl_->folder_for(rel); }

std::expected<std::vector<uint8_t>, std::string> Folder::read(std::string_view rel, uint64_t cap) {
  Impl& m = *impl_;
  const auto& at = m.located(rel);
  if (!at) return std::unexpected(at.error());
  const auto dir = m.fd_of(at->node);
  if (!dir) return std::unexpected(cause_of(dir.error()));
  // O_NONBLOCK so that a FIFO put in its place cannot hang the open.
  const int fd = ::openat(*dir, at->leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(cause_of(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(cause_of(errno));
  if (id_of(st) != at->id) return std::unexpected(cause_of(kChanged));
  auto bytes = file::read_descriptor(fd, std::string(rel), cap);
  if (!bytes) return std::unexpected(std::move(bytes.error().cause));
  return std::move(*bytes);
}

}  // namespace vl_base::folder
