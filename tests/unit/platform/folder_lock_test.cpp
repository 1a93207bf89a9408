#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/folder_lock.hpp"
#include "support/temp_dir.hpp"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

// The kind of the refusal a second lock of `folder` meets; nullopt when it is granted.
std::optional<FolderLockFailure> second_lock_refusal(const fs::path& folder) {
  try {
    FolderLock second(folder);
    return std::nullopt;
  } catch (const FolderLockError& e) {
    return e.kind;
  }
}

TEST(FolderLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  test::TempDir tmp("vl-folder-lock");
  {
    FolderLock first(tmp.path());
    EXPECT_EQ(first.file(), tmp / "engine.lock");
    EXPECT_EQ(second_lock_refusal(tmp.path()), FolderLockFailure::held);
    // Moving the owner keeps the lock.
    FolderLock moved = std::move(first);
    EXPECT_EQ(second_lock_refusal(tmp.path()), FolderLockFailure::held);
  }
  EXPECT_EQ(second_lock_refusal(tmp.path()), std::nullopt);
  // The file stays behind; a later holder takes it over without cleanup.
  EXPECT_TRUE(fs::exists(tmp / "engine.lock"));
  EXPECT_EQ(second_lock_refusal(tmp.path()), std::nullopt);
}

TEST(FolderLock, MissingFolderIsUnavailableNotHeld) {
  test::TempDir tmp("vl-folder-lock");
  EXPECT_EQ(second_lock_refusal(tmp / "missing"), FolderLockFailure::unavailable);
}

TEST(FolderLock, LockFileIsTheOwnersOnlyAndNoChildInheritsIt) {
  test::TempDir tmp("vl-folder-lock");
  FolderLock lock(tmp.path());
  EXPECT_EQ(fs::status(lock.file()).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  // std::system hands every descriptor not marked close-on-exec to the shell and on to ls.
  const fs::path listing = tmp / "descriptors.txt";
  ASSERT_EQ(std::system(("ls -l /proc/self/fd/ > '" + listing.string() + "'").c_str()), 0);
  const std::string seen = test::read_file(listing);
  ASSERT_NE(seen.find("descriptors.txt"), std::string::npos) << seen;  // the listing works
  EXPECT_EQ(seen.find("engine.lock"), std::string::npos) << seen;
}

}  // namespace
}  // namespace vl::platform
