#pragma once
// The quality gates behind the review screen's saves: every gate after an edit, the sponsorship
// pair after the notice changed. The owner's learned style is read afresh on each check, since
// learning may have run since the last one.
#include <string>

#include "api/app.hpp"
#include "generate/gates/run.hpp"

namespace vl::style {
class ProfileFile;
}

namespace vl::api {

class GatedPostChecks final : public PostChecks {
 public:
  GatedPostChecks(generate::gates::GateTools tools, const style::ProfileFile& style)
      : tools_(tools), style_(style) {}

  void run(db::Db& db, const std::string& post_id) override;
  void recheck_sponsor(db::Db& db, const std::string& post_id) override;

 private:
  generate::gates::GateTools tools_;
  const style::ProfileFile& style_;
};

// The voice and the samples of a learned style profile; nothing for a profile that is not usable.
generate::gates::LearnedStyle learned_style(const style::ProfileFile& file);

}  // namespace vl::api
