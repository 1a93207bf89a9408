#include "api/post_checks.hpp"

#include "style/profile_file.hpp"

namespace vl::api {

generate::gates::LearnedStyle learned_style(const style::ProfileFile& file) {
  generate::gates::LearnedStyle out;
  const auto profile = file.read();
  if (!profile) return out;
  for (const auto& s : profile->samples) out.samples.push_back(s.excerpt + "\n" + s.ending);
  if (profile->usable()) {
    out.voice =
        generate::gates::Voice{profile->speech_level, profile->endings, profile->signature_phrases};
  }
  return out;
}

void GatedPostChecks::run(db::Db& db, const std::string& post_id) {
  generate::gates::run(db, tools_, post_id, learned_style(style_));
}

void GatedPostChecks::recheck_sponsor(db::Db& db, const std::string& post_id) {
  generate::gates::recheck_sponsor(db, tools_.profiles, post_id);
}

}  // namespace vl::api
