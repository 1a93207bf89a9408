#pragma once
// Files and folders only their owner may open: the data folder holds the database and the browser
// profile with the owner's blog login.
//
// POSIX: folders 0700, files 0600; tightening takes group and other bits away and keeps the
// owner's (a read-only file stays read-only).
// Windows: restrict_new_files and make_owner_only do nothing and the create functions only create.
// The data folder lies in the user's own profile (LOCALAPPDATA), whose inherited access rules
// already keep other users out; rewriting ACLs would only risk locking out the owner's backup and
// security tools.
#include <filesystem>
#include <system_error>

namespace vl::platform {

// Everything this process and its children create from now on is the owner's only (umask 077),
// the browser profile Chromium writes as our child included. Called first thing in main.
void restrict_new_files();

// Creates `folder` and its missing parents, the folder itself owner-only; an existing folder is
// left as it is. Fails (ec) when the folder cannot be made or the path is not a folder.
void create_private_folder(const std::filesystem::path& folder, std::error_code& ec);

// Creates a missing file empty and owner-only (its folder must exist); an existing one is left as
// it is.
void create_private_file(const std::filesystem::path& file, std::error_code& ec);

// Why this process may not create files in `folder` (its mode, a read-only mount); empty when it
// may. Windows (to add): create and delete a probe file, the only check that honours every ACL.
std::error_code folder_write_refusal(const std::filesystem::path& folder);

// Takes group and other access away from an existing file or folder; true when it had some. A
// missing path is neither created nor an error.
bool make_owner_only(const std::filesystem::path& path, std::error_code& ec);

}  // namespace vl::platform
