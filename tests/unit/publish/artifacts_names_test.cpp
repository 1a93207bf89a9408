// Job ids and steps as file-system names, and the short error type names written into traces.
#include "publish/artifacts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "browser/errors.hpp"
#include "core/errors.hpp"

namespace vl::publish::artifacts {
namespace {

namespace fs = std::filesystem;

TEST(ArtifactNames, PlainNamesStayAndHostileOnesStayOneLevelDown) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      // Ids and labels the engine uses are the folder names the storage view matches.
      {"0f3a9c2e41d84b6f", "0f3a9c2e41d84b6f"},
      {"place-search", "place-search"},
      {"draft_list.v2", "draft_list.v2"},
      {"초안 목록", "초안 목록"},
      // Separators and parent steps.
      {"../x", ".._x"},
      {"..", "__"},
      {".", "_"},
      {"", "_"},
      {"a/../../b", "a_.._.._b"},
      {"..\\..\\win", ".._.._win"},
      {"/etc/passwd", "_etc_passwd"},
      {"C:\\Windows", "C__Windows"},
      // Characters Windows refuses, control characters, trailing dots and blanks.
      {"a*b?c|d<e>f\"g", "a_b_c_d_e_f_g"},
      {"line\nbreak\x7f", "line_break_"},
      {"name. .", "name___"},
      // Device names, in any case and with an extension.
      {"con", "_con"},
      {"LPT1.html", "_LPT1.html"},
      {"nul.", "nul_"},
      {"CONSOLE", "CONSOLE"},
      {"COM", "COM"},
      // Bytes that are not UTF-8: stray, overlong, surrogate, cut short.
      {"\xff\xfeok", "__ok"},
      {"\xc0\xaf", "__"},
      {"\xed\xa0\x80", "___"},
      {"ab\xea\xb0", "ab__"},
      // Cut to 80 bytes on a character boundary.
      {std::string(200, 'a'), std::string(80, 'a')},
  };
  const fs::path base = "/data/publish-artifacts";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string name = path_component(c.in);
    EXPECT_EQ(name, c.out);
    EXPECT_EQ((base / name).lexically_normal().parent_path(), base);
  }
  std::string korean;
  for (int i = 0; i < 27; ++i) korean += "가";  // 81 bytes
  EXPECT_EQ(path_component(korean), korean.substr(0, 78));
}

TEST(ArtifactNames, ErrorTypesAreShortTypeNames) {
  EXPECT_EQ(error_type(browser::TargetClosedError()), "TargetClosedError");
  EXPECT_EQ(error_type(browser::TimeoutError("late")), "TimeoutError");
  EXPECT_EQ(error_type(browser::ContextLostError("gone")), "ContextLostError");
  EXPECT_EQ(error_type(EngineError("x.y", "z")), "EngineError");
  EXPECT_EQ(error_type(std::runtime_error("x")), "runtime_error");
}

}  // namespace
}  // namespace vl::publish::artifacts
