/*
 * Writes to a sibling ".part" first and renames it onto the target only once the closed stream
 * reports no error.
 */
#include "platform/whole_file.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/system.hpp"

namespace vl::platform {

void write_whole_file(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path part = target;
  part += ".part";
  try {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot open " + path_to_utf8(part.filename()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // only at the flush.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path_to_utf8(part.filename()));
    std::filesystem::rename(part, target);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    throw;
  }
}

}  // namespace vl::platform
