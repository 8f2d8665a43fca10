#pragma once
// Whole-file reads with a size cap, whole-file writes through a temporary file and a rename, and
// the data folder that the game program and the launcher share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace vl_base::file {

inline constexpr uint64_t kDefaultCap = 64ull << 20;  // 64 MiB

// A path as a message or a log line shows it: in double quotes, every byte of its name that would
// act on a terminal or a title escaped, at most text::kPathChars characters.
std::string quoted_path(const std::filesystem::path& path);

struct Error {
  std::string op;     // "read", "write", "create", "keep", "sync" (a written file's folder)
  std::string path;
  std::string cause;  // the system's text, or "file too large (N bytes, at most M)"
  int code = 0;       // errno, 0 when the error is not the system's

  // "{op} {path}: {cause}", the path as `quoted_path` shows it
  std::string message() const;
  bool not_found() const;
  // A write that landed: only the folder's sync after it failed.
  bool landed() const { return op == "sync"; }
};

// Reads a regular file whole; refuses anything larger than `cap` bytes before allocating.
std::expected<std::vector<uint8_t>, Error> read_file(const std::filesystem::path& path,
                                                      uint64_t cap = kDefaultCap);
std::expected<std::string, Error> read_text(const std::filesystem::path& path, uint64_t cap = kDefaultCap);
// Reads the open file `fd` whole as read_file does (`path` names it in errors); leaves it open.
std::expected<std::vector<uint8_t>, Error> read_descriptor(int fd, const std::filesystem::path& path, uint64_t cap);
// Reads `folder / rel` whole when, with the links of both resolved, it is a regular file inside
// the folder; else the cause: the system's text, `outside`, "not a regular file", the cap's or a
// name's bound (vl_base::folder::Folder, which reads many names of one folder).
std::expected<std::vector<uint8_t>, std::string> read_inside(const std::filesystem::path& folder,
                                                              const std::filesystem::path& rel, uint64_t cap,
                                                              std::string_view outside);

// Writes the file whole: a temporary file beside the target (a symbolic link's target, so the
// link stays), flushed, renamed over it, the folder synced. A file or folder that is read-only
// (its owner-write bit off, or not writable by this user) is refused with "Permission denied";
// a target that is there but not a regular file (a device, a FIFO, a socket) with "not a regular
// file". The write has landed when the folder's sync fails: that error's op is "sync" and its
// path the folder. A folder that cannot be opened for the sync is not synced.
// The temporary file is "<target>.vorlen-tmp-<pid>-<n>", locked while it is written. After a
// successful write, such files beside the target that no writer holds (crashed runs') are removed.
// `mode` applies to a newly created file (before the umask); 0600 for files holding secrets.
std::expected<void, Error> write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                      unsigned mode = 0666);
std::expected<void, Error> write_file(const std::filesystem::path& path, std::string_view text,
                                      unsigned mode = 0666);

// The player's read-only mark (the owner-write bit, which holds even for root) or no write
// permission for this user: 0 when the existing file or folder may be written (or is not
// there), else errno.
int write_refused(const std::filesystem::path& path);
// Makes the folder `dir` and every missing folder on the way to it, each one made synced into its
// parent before the next is made, so none is lost after the write that follows counts as done.
// A folder that could not be made: op "create" and `dir`. All made, one parent's sync failed:
// op "sync" and that parent (the folders are there, as with a write that landed).
std::expected<void, Error> make_folders(const std::filesystem::path& dir);
// write_file after make_folders of the file's folder: a folder that could not be made is that
// error; a write that landed after a made folder's sync failed has that sync's error.
std::expected<void, Error> write_with_folders(const std::filesystem::path& path, std::string_view text,
                                              unsigned mode = 0666);

// The file a write to `path` replaces: the end of its chain of symbolic links (which may not
// exist yet), else `path` itself.
std::expected<std::filesystem::path, Error> write_target(const std::filesystem::path& path);
// `path` absolute, its folders' links resolved as far as they exist, the rest lexically normal.
std::filesystem::path normalised(const std::filesystem::path& path);

// Removes the temporary files of writes to `name` in the folder open in `dir` that no writer
// holds (left by runs that crashed), as a successful write does beside its target.
void remove_stale_temporaries(int dir, std::string_view name);

// Moves `from` (a path, relative to the folder open in `dir` or to the working folder with
// AT_FDCWD) to the first of `name(first)`, `name(first + 1)`, … `name(last)` that nothing holds:
// the number it took, or errno (EEXIST when every name is taken). Nothing is ever replaced, not
// even an empty folder, also where the filesystem takes no rename flags (NFS, ecryptfs).
std::expected<unsigned, int> move_to_free_name(int dir, const std::filesystem::path& from, unsigned first,
                                               unsigned last,
                                               const std::function<std::filesystem::path(unsigned)>& name);

// Where a file that could not be read is kept: "<path>.bad" for the first copy (n = 1), then
// "<path>.2.bad", "<path>.3.bad", … beside it, so an older copy is never replaced.
std::filesystem::path bad_path(const std::filesystem::path& path, unsigned n = 1);
// Whether the file name `name` is one of the kept copies' names of a file named `original`.
bool is_bad_name_of(std::string_view original, std::string_view name);
// Where an unreadable file at `path` will be kept, for a line said before the set-aside picks the
// name: "{T}.bad or the next free {T}.N.bad", T the end of `path`'s links, each name `quoted_path`.
std::string kept_copy_names(const std::filesystem::path& path);

// A player's files that were there but could not be read (a settings file that does not parse, a
// battery file of the wrong length). None is overwritten: before the first write to its path the
// very file that was refused is moved whole to the first free name of its `bad_path` family, so
// no kept copy is replaced.
class Unreadable {
 public:
  // Reads a listed file again by the rules it was first read by; true when it reads now.
  using Reread = std::function<bool(const std::filesystem::path&)>;

  // Only a regular file is listed: nothing is there to keep otherwise. Its device, inode, size,
  // modification time and change time are taken now, right after the refused read (the change
  // time moves with any write, even one that puts back the old size and modification time).
  void add(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& path) const;
  // Before a write to `path`: the listed file moves aside (a link's target, beside it) and leaves
  // the list; the path it went to. A file that changed since it was listed is read again with
  // `reread` first: when it reads now it stays in place. None when nothing was listed, the file
  // has gone or it reads now, and when something other than a regular file is in its place (a
  // folder, a device, a FIFO: looked at without opening it, left where it is, and refused by the
  // write that follows; the listing stays). An error when it could not be moved: the write must
  // not happen.
  std::expected<std::optional<std::filesystem::path>, Error> set_aside(const std::filesystem::path& path,
                                                                       const Reread& reread);

 private:
  // Which file a path named when it was refused.
  struct Identity {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Listed {
    std::filesystem::path path;
    Identity id;
  };
  static Identity identity_of(const struct ::stat& st);
  std::vector<Listed> files_;
};

// `vorlen` under XDG_DATA_HOME, else HOME/.local/share/vorlen (each variable only when set, valid
// UTF-8 and not empty), else the relative `.vorlen-data`. Creates nothing.
std::filesystem::path data_dir();

}  // namespace vl_base::file
