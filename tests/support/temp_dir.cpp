/*
 * Gives each test a folder of its own and moves file contents in binary mode, so no bytes are
 * translated.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <sstream>

#include "core/ids.hpp"

namespace vl::test {

TempDir::TempDir(const std::string& tag) {
  // Random hex digits keep tests that run side by side with the same tag apart.
  path_ = std::filesystem::temp_directory_path() / (tag + "-" + random_uuid_hex().substr(0, 12));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // a destructor would end the process.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& content) const {
  auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vl::test
