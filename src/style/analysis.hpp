#pragma once
// Learning an owner's style: one model call describes their voice from their recent posts, code
// measures the shape of those posts, and a few excerpts are kept as examples; and, for each new
// post, the learnt examples closest to what is being written.
#include <chrono>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "style/blog_post.hpp"
#include "style/profile.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::generate::prompts {
class Library;
}

namespace vl::style {

inline constexpr std::size_t kLayoutPosts = 20;
inline constexpr std::size_t kPostsChars = 24000;
inline constexpr std::size_t kEndingFromHeadingChars = 1000;
inline constexpr std::size_t kEndingChars = 600;
inline constexpr int kMaxOutputTokens = 2000;
inline constexpr std::string_view kReasoningEffort = "low";
inline constexpr std::chrono::milliseconds kAnalyzeTimeout{45000};
inline constexpr double kAnalyzeTemperature = 0.2;

inline constexpr std::size_t kMinTermLength = 2;
inline constexpr int kTitleWeight = 5;
inline constexpr int kTagWeight = 4;
inline constexpr int kBodyWeight = 1;
inline constexpr int kMaxBodyHits = 3;

// What the analysis call needs, made at start and handed down.
struct StyleTools {
  llm::Gateway& gateway;
  generate::prompts::Library& prompts;
};

// One model call over the posts (newest first) and the profile built from its answer. The call's
// cost is written to the ledger on `conn` as soon as it is answered, whatever the answer holds:
// it was paid for. Fails with style.response_truncated when the answer hit the token limit,
// style.bad_response when it is not one JSON object, or the gateway's error.
StyleProfile run(StyleTools tools, db::Db& conn, const std::vector<BlogPost>& posts,
                 const std::string& blog_id, const std::string& blog_url, const std::string& model,
                 const std::vector<std::string>& fallbacks = {});

// The profile from the model's answer; every field sanitised, the layout measured by code.
StyleProfile to_profile(std::string_view text, const std::string& blog_id,
                        const std::string& blog_url, const std::vector<BlogPost>& posts,
                        const std::string& model, double cost_usd);

// The posts block of the analysis prompt: whole posts only, within `limit` characters.
std::string format_posts(const std::vector<BlogPost>& posts, std::size_t limit = kPostsChars);

// The closing part of a body that the excerpt does not show; empty when it shows it all.
std::string ending_of(std::string_view body);

// The samples closest to the terms, best first; never empty while there are samples.
std::vector<StyleSample> relevant(const std::vector<StyleSample>& samples,
                                  const std::vector<std::string>& terms, std::size_t limit = 3);

}  // namespace vl::style
