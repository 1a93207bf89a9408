/*
 * Logs a debug line with the folder's id and does nothing else, so the folder keeps its status.
 */
#include "folders/schedule.hpp"

#include "core/log.hpp"

namespace vl::folders {

namespace {
constexpr log::Logger logger("vellora.folders");
}  // namespace

void pipeline_not_wired(const std::string& folder_id) {
  logger.debug("글쓰기 실행이 아직 연결되지 않아 폴더는 준비 상태로 남는다",
               {{"folder_id", folder_id}});
}

}  // namespace vl::folders
