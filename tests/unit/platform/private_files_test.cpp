/*
 * Checks on a real temporary folder that private files and folders end up open to their owner
 * alone. The two table tests first create the path, then tighten it with make_owner_only and
 * compare the final mode as octal text. The rest cover missing paths, a file in a folder's place,
 * folders that refuse new files, and the process-wide restriction, which is tried in a forked
 * child.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/private_files.hpp"
#include "support/temp_dir.hpp"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

// "0700" and the like, so a failure reads as the mode it is.
std::string octal_mode(const fs::path& p) {
  // fs::perms is a scoped enum and does not convert by itself, so it is cast before going to %o.
  const auto bits = static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
  char out[8];
  std::snprintf(out, sizeof out, "%04o", bits);
  return out;
}

struct ModeCase {
  const char* label;
  std::optional<fs::perms> existing;  // nullopt: missing before the call
  // Expected return value of make_owner_only: true when it had to take permissions away, false
  // when the mode was already narrow enough.
  bool tightened;
  const char* after;
};

// Tightening removes group and other bits but never adds owner bits: 0501 becomes 0500, not 0700.
// A missing folder is created at 0700, so the second call finds nothing to change.
TEST(PrivateFiles, FolderIsMadeOwnerOnlyAndAnOpenOneIsTightened) {
  using P = fs::perms;
  const ModeCase cases[] = {
      {"missing", std::nullopt, false, "0700"},
      {"open to all",
       P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec, true,
       "0700"},
      {"open to the group", P::owner_all | P::group_all, true, "0700"},
      {"owner only", P::owner_all, false, "0700"},
      {"owner may only read", P::owner_read | P::owner_exec | P::others_exec, true, "0500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir tmp("vl-private");
    // Neither level exists in the "missing" case, so create_private_folder has to make the parent
    // as well.
    const fs::path folder = tmp / "parent/data";
    if (c.existing) {
      fs::create_directories(folder);
      fs::permissions(folder, *c.existing);
    }
    std::error_code ec;
    create_private_folder(folder, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(make_owner_only(folder, ec), c.tightened);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(octal_mode(folder), c.after);
    fs::permissions(folder, P::owner_all);  // so the temp folder can be removed
  }
}

// create_private_file must accept an existing file and leave its content alone. A file at 0444
// ends at 0400, since a file the owner made read-only must not become writable.
TEST(PrivateFiles, FileIsMadeOwnerOnlyKeptAsItIsAndNeverMadeWritable) {
  using P = fs::perms;
  const ModeCase cases[] = {
      {"missing", std::nullopt, false, "0600"},
      {"open to all", P::owner_read | P::owner_write | P::group_read | P::others_read, true,
       "0600"},
      {"owner only", P::owner_read | P::owner_write, false, "0600"},
      {"read-only for all", P::owner_read | P::group_read | P::others_read, true, "0400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir tmp("vl-private");
    const fs::path file = tmp / "vellora.sqlite3";
    if (c.existing) {
      tmp.write("vellora.sqlite3", "content");
      // Set after writing, because the read-only case could not be written otherwise.
      fs::permissions(file, *c.existing);
    }
    std::error_code ec;
    create_private_file(file, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(make_owner_only(file, ec), c.tightened);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(octal_mode(file), c.after);
    EXPECT_EQ(test::read_file(file), c.existing ? "content" : "");
  }
}

// False with a clear error code means nothing needed doing, so a caller need not test for
// existence first.
TEST(PrivateFiles, MissingPathIsNeitherCreatedNorAnError) {
  test::TempDir tmp("vl-private");
  std::error_code ec;
  EXPECT_FALSE(make_owner_only(tmp / "missing", ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(PrivateFiles, FolderWhereAFileIsIsAnError) {
  test::TempDir tmp("vl-private");
  tmp.write("data", "");
  std::error_code ec;
  create_private_folder(tmp / "data", ec);
  EXPECT_EQ(ec, std::errc::not_a_directory);
  // Here the parent is a file. Some error is required, but which one is left open.
  create_private_folder(tmp / "data/inner", ec);
  EXPECT_TRUE(ec);
}

TEST(PrivateFiles, FolderWriteRefusalNamesWhyFilesCannotBeMadeThere) {
  test::TempDir tmp("vl-private");
  // A default error_code means that files can be made in the folder.
  EXPECT_EQ(folder_write_refusal(tmp.path()), std::error_code());
  EXPECT_EQ(folder_write_refusal(tmp / "missing"), std::errc::no_such_file_or_directory);
  const fs::path locked = tmp / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root may create files there all the same, and the answer says so.
  const bool made = std::ofstream(locked / "probe").is_open();
  EXPECT_EQ(folder_write_refusal(locked) == std::error_code(), made);
  if (!made) {
    EXPECT_EQ(folder_write_refusal(locked), std::errc::permission_denied);
  }
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(PrivateFiles, EverythingMadeAfterRestrictingIsTheOwnersOnly) {
  test::TempDir tmp("vl-private");
  const fs::path file = tmp / "made-by-child";
  const fs::path folder = tmp / "folder-by-child";
  // In a child, so this test program keeps its own mask.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status, since a failed expectation there would not reach
  // the parent's results. _exit also keeps it from running exit handlers or flushing buffers
  // copied from the parent.
  if (pid == 0) {
    restrict_new_files();
    // Asks for 0666, and 0777 for the folder, so the narrow modes checked below can come only from
    // the mask: 0666 without the group and other bits is 0600.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0666);
    const int made = ::mkdir(folder.c_str(), 0777);
    ::_exit(fd >= 0 && made == 0 ? 0 : 1);
  }
  int status = 0;
  // Waiting also guarantees that both paths exist before their modes are read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(octal_mode(file), "0600");
  EXPECT_EQ(octal_mode(folder), "0700");
}

}  // namespace
}  // namespace vl::platform
