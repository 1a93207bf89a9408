#include "db/values.hpp"

#include "core/log.hpp"
#include "text/utf8.hpp"

namespace vl::db {

namespace {
constexpr log::Logger values_log("vellora.db");
}  // namespace

std::optional<PostVisibility> visibility_read_back(std::string_view text) {
  if (auto v = from_text<PostVisibility>(text)) return v;
  // Page text: cut so that an odd element cannot flood the log.
  values_log.warning("확인한 공개 범위가 목록에 없어 비워 둔다",
                     {{"value", text::cp_cut(text, 40)}});
  return std::nullopt;
}

}  // namespace vl::db
