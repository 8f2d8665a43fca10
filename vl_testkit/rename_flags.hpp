#pragma once
// Renames as a filesystem that takes no rename flags answers them (NFS, ecryptfs): renameat2 with
// any flag fails with EINVAL, a plain rename goes through. Linked whole into a test binary (this
// object replaces the C library's renameat2), flags are refused while a `RefusedRenameFlags`
// lives; loaded into a program by LD_PRELOAD (vl_testkit_rename_flags_preload), always.
namespace vl_testkit::rename_flags {

class RefusedRenameFlags {
 public:
  RefusedRenameFlags();
  ~RefusedRenameFlags();
  RefusedRenameFlags(const RefusedRenameFlags&) = delete;
  RefusedRenameFlags& operator=(const RefusedRenameFlags&) = delete;

  // The renames refused since this one began.
  int refused() const;

 private:
  int before_ = 0;
};

}  // namespace vl_testkit::rename_flags
