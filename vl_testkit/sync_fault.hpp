#pragma once
// Folder syncs for the tests of writes: this object replaces the C library's fsync in the test
// binary it is linked into. While a `FailingFolderSyncs` lives the sync of every folder fails with
// EIO (a write that landed but could not be made durable); files sync as before. While a
// `FolderSyncLog` lives every folder sync is recorded with what the folder held at that moment,
// so a test can tell that a folder made was synced into its parent after it was made.
#include <filesystem>
#include <string>
#include <vector>

namespace vl_testkit::sync_fault {

struct FailingFolderSyncs {
  FailingFolderSyncs();
  ~FailingFolderSyncs();
  FailingFolderSyncs(const FailingFolderSyncs&) = delete;
  FailingFolderSyncs& operator=(const FailingFolderSyncs&) = delete;
};

struct FolderSync {
  std::filesystem::path folder;       // as the system names the open folder (links resolved)
  std::vector<std::string> subfolders;  // the names of the folders inside it, sorted
  bool ok = true;                     // the sync succeeded
};

class FolderSyncLog {
 public:
  FolderSyncLog();
  ~FolderSyncLog();
  FolderSyncLog(const FolderSyncLog&) = delete;
  FolderSyncLog& operator=(const FolderSyncLog&) = delete;

  // The syncs so far, in order.
  std::vector<FolderSync> syncs() const;
  // Whether `folder` (made by the test; its parent's links resolved here) was synced into its
  // parent: a successful sync of the parent that already held it.
  bool synced_into_parent(const std::filesystem::path& folder) const;
};

}  // namespace vl_testkit::sync_fault
