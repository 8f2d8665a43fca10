#pragma once
// A folder's sync that fails, for the tests of a write that landed but could not be made durable:
// this object replaces the C library's fsync in the test binary it is linked into, and fails the
// sync of every folder with EIO while a `FailingFolderSyncs` lives. Files sync as before.

namespace vl_testkit::sync_fault {

struct FailingFolderSyncs {
  FailingFolderSyncs();
  ~FailingFolderSyncs();
  FailingFolderSyncs(const FailingFolderSyncs&) = delete;
  FailingFolderSyncs& operator=(const FailingFolderSyncs&) = delete;
};

}  // namespace vl_testkit::sync_fault
