/*
 * Turns an owner's recent posts into a style profile with one model call, and later ranks stored
 * samples for a new post. The run function puts the output of format_posts into the prompt,
 * records the cost of the reply, refuses a truncated one and hands the text to to_profile. There
 * the voice fields come from the model's answer, while the layout and the samples are taken from
 * the posts themselves. The relevant function stands apart from that path and works on samples
 * already learnt. Nothing is kept between calls.
 */
#include "style/analysis.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>

#include "contracts/parse_json.hpp"
#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/repo/ai_usage.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "style/layout.hpp"
#include "style/outline.hpp"
#include "text/find.hpp"
#include "text/join.hpp"
#include "text/number.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::style {
namespace {

constexpr log::Logger analysis_log("vellora.style.analysis");

constexpr const char* kBadResponseMessage =
    "블로그 말투를 정리하지 못했습니다. 잠시 뒤 다시 시도해 주세요.";
constexpr const char* kTruncatedMessage =
    "블로그 문체를 정리하다 응답이 잘렸습니다. 다시 시도해 주세요.";

std::string text_field(const contract::Json& answer, const char* key) {
  return text::collapse_space(contract::string_member(answer, key));
}

// Only the string elements: anything else printed as text would leak into prompts.
std::vector<std::string> list_field(const contract::Json& answer, const char* key,
                                    std::size_t most) {
  // The limit counts values kept, not elements read: with most at 2, ["a", 3, "", "b", "c"] gives
  // "a" and "b". A missing key or a member that is not an array gives an empty list.
  std::vector<std::string> out;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (out.size() >= most) break;
    if (!item.is_string()) continue;
    auto value = text::collapse_space(item.get_ref<const std::string&>());
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

// Filling in a stance the model did not give would hide that it was not learnt.
std::string stance_field(const contract::Json& answer) {
  // Letter case and surrounding space are forgiven. Any other word counts as no stance, so callers
  // see kStanceOwner, kStanceVisitor or an empty string.
  const auto value = ascii_lower(text::trim(text_field(answer, "stance")));
  return value == kStanceOwner || value == kStanceVisitor ? value : std::string();
}

// Looks at the first kLayoutPosts posts only. A post without a photo count is left out of the
// photo figure rather than counted as zero, since its body was read as plain text and the number
// is unknown.
StyleLayout measure_layout(const std::vector<BlogPost>& posts) {
  std::vector<layout::Body> plains;
  std::vector<std::string> marked;
  std::vector<int> photos;
  for (std::size_t i = 0; i < posts.size() && i < kLayoutPosts; ++i) {
    // Heading and photo lines would inflate the short-line ratio. A clipped body's length and
    // lines are those of the whole post, as the crawl counted them.
    plains.push_back({outline::plain(posts[i].body), posts[i].chars, posts[i].lines});
    // The outline measure needs the heading and photo markers that outline::plain takes out, so it
    // gets the body as it is.
    marked.push_back(posts[i].body);
    if (posts[i].photos) photos.push_back(*posts[i].photos);
  }
  auto lines = layout::measure_posts(plains);
  if (!photos.empty()) {
    std::sort(photos.begin(), photos.end());
    // The upper median: counts 2, 5 and 9 give 5, and an even number of counts such as 4 and 10
    // gives 10.
    lines.photos_per_post = photos[photos.size() / 2];
  }
  return layout_of(lines, outline::measure(marked));
}

StyleSample sample_of(const BlogPost& post) {
  StyleSample s;
  s.title = post.title;
  s.excerpt = std::string(text::cp_cut(post.body, kSampleChars));
  // The smaller of the two sizes keeps the end iterator inside the list when a post has fewer than
  // kSampleTags tags.
  s.tags.assign(post.tags.begin(), post.tags.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                           post.tags.size(), kSampleTags)));
  s.url = post.url;
  s.ending = ending_of(post.body);
  return s;
}

}  // namespace

StyleProfile to_profile(std::string_view text, const std::string& blog_id,
                        const std::string& blog_url, const std::vector<BlogPost>& posts,
                        const std::string& model, double cost_usd) {
  const auto answer = contract::parse_json(text);
  // An empty profile saved in silence would make the next posts flat for no visible reason.
  if (!answer) {
    throw EngineError("style.bad_response", kBadResponseMessage, 400,
                      "JSONDecodeError: " + contract::json_error_reason(text));
  }
  if (!answer->is_object()) throw EngineError("style.bad_response", kBadResponseMessage, 400);

  StyleProfile p;
  p.blog_id = blog_id;
  p.blog_url = blog_url;
  // Counts all posts passed in, although the layout and the samples each stop at their own limit.
  p.post_count = static_cast<int>(posts.size());
  p.speech_level = text_field(*answer, "speech_level");
  p.sentence_note = text_field(*answer, "sentence_note");
  p.endings = list_field(*answer, "endings", kMaxEndings);
  p.signature_phrases = list_field(*answer, "signature_phrases", kMaxSignaturePhrases);
  p.emoji_usage = text_field(*answer, "emoji_usage");
  p.emojis = list_field(*answer, "emojis", kMaxEmojis);
  p.structure = list_field(*answer, "structure", kMaxStructure);
  p.caption_style = text_field(*answer, "caption_style");
  p.topics = list_field(*answer, "topics", kMaxTopics);
  p.stance = stance_field(*answer);
  p.hashtag_pattern = text_field(*answer, "hashtag_pattern");
  p.hashtag_examples = list_field(*answer, "hashtag_examples", kMaxHashtagExamples);
  p.layout = measure_layout(posts);
  for (std::size_t i = 0; i < posts.size() && i < kMaxPostsToLearn; ++i) {
    p.samples.push_back(sample_of(posts[i]));
  }
  p.analyzed_at = utc_now();
  p.model = model;
  p.cost_usd = cost_usd;
  p.format = kProfileFormat;
  return p;
}

// A post cut in the middle would end on one sentence and distort the style, so only whole posts
// go in.
std::string format_posts(const std::vector<BlogPost>& posts, std::size_t limit) {
  std::vector<std::string> blocks;
  std::size_t total = 0;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const auto& post = posts[i];
    auto block = "── 글 " + std::to_string(i + 1) + " ──\n제목: " + post.title + "\n" + post.body +
                 "\n태그: " + text::join(post.tags, " ");
    // Counted in characters like the limit; bytes would count each Hangul syllable three times.
    const auto length = text::cp_len(block);
    // The first block is taken even when it is over the limit, so the prompt is never left without
    // a post. Stopping here, instead of trying shorter posts further on, keeps an unbroken run
    // from the start of the list.
    if (!blocks.empty() && total + length > limit) break;
    total += length;
    blocks.push_back(std::move(block));
  }
  // The cut bounds a single oversized first block. It also covers the separators, which the total
  // leaves out: blocks of 60 and 40 under a limit of 100 join to 102 characters.
  return std::string(text::cp_cut(text::join(blocks, "\n\n"), limit));
}

// Owners put location, check-in and hashtags after their summing-up: the last characters alone
// would be thirty hashtags and cut the summing-up again.
std::string ending_of(std::string_view body) {
  auto lines = text::split_lines(body);
  while (!lines.empty() &&
         (text::is_blank(lines.back()) || layout::is_hashtag_line(lines.back()))) {
    lines.pop_back();
  }
  const auto rest = text::join(lines, "\n");
  const auto length = text::cp_len(rest);
  // The excerpt already shows a text this short in full.
  if (length <= kSampleChars) return {};

  // The last heading wins, because each one found overwrites the one before. Offsets are in
  // characters, with one added per line for the newline that the join above put back.
  std::optional<std::size_t> heading_at;
  std::size_t offset = 0;
  for (const auto line : lines) {
    if (text::trim_left(line).starts_with(outline::kHeadingMarker)) heading_at = offset;
    offset += text::cp_len(line) + 1;
  }
  std::size_t from = length > kEndingChars ? length - kEndingChars : 0;
  // Prefers to start at the closing section's heading when that section is short enough. With 3000
  // characters, a heading at 2200 leaves 800 and moves the start there from 2400; a heading at
  // 1500 leaves 1500, so the start stays at 2400.
  if (heading_at && length - *heading_at <= kEndingFromHeadingChars) from = *heading_at;
  // Never repeat what the excerpt shows.
  from = std::max(from, kSampleChars);
  return std::string(text::trim(text::cp_substr(rest, from)));
}

// Title and tags name a post's subject; a word that only brushes past in the body must not win.
std::vector<StyleSample> relevant(const std::vector<StyleSample>& samples,
                                  const std::vector<std::string>& terms, std::size_t limit) {
  std::vector<std::string> wanted;
  for (const auto& term : terms) {
    // Very short terms are dropped because they would match inside unrelated words. When no term
    // is left, all scores are 0 and the first samples in stored order are returned.
    auto t = text::to_lower(text::trim(term));
    if (text::cp_len(t) >= kMinTermLength) wanted.push_back(std::move(t));
  }
  std::vector<int> scores;
  for (const auto& s : samples) {
    const auto title = text::to_lower(s.title);
    const auto tags = text::to_lower(text::join(s.tags, " "));
    const auto body = text::to_lower(s.excerpt + " " + s.ending);
    int score = 0;
    for (const auto& t : wanted) {
      // A term found in the title, in a tag and five times in the body scores 5 + 4 + 3 = 12. The
      // cap on body hits keeps one term's body score at 3, below a single tag match.
      if (title.find(t) != std::string::npos) score += kTitleWeight;
      if (tags.find(t) != std::string::npos) score += kTagWeight;
      score +=
          static_cast<int>(std::min<std::size_t>(text::count_occurrences(body, t), kMaxBodyHits)) *
          kBodyWeight;
    }
    scores.push_back(score);
  }
  // Positions are sorted rather than the samples, so that scores still lines up with samples
  // during the sort.
  std::vector<std::size_t> order(samples.size());
  std::iota(order.begin(), order.end(), 0);
  // Ties keep the stored order: the blog's list order, newest first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  std::vector<StyleSample> out;
  for (std::size_t i = 0; i < order.size() && i < limit; ++i) out.push_back(samples[order[i]]);
  return out;
}

StyleProfile run(StyleTools tools, db::Db& conn, const std::vector<BlogPost>& posts,
                 const std::string& blog_id, const std::string& blog_url, const std::string& model,
                 const std::vector<std::string>& fallbacks) {
  const auto messages = tools.prompts.load("style-analyze")
                            .render({{"blog_id", blog_id},
                                     {"post_count", std::to_string(posts.size())},
                                     {"posts", format_posts(posts)}});
  llm::CompleteOptions options;
  options.fallbacks = fallbacks;
  options.temperature = kAnalyzeTemperature;
  options.json_mode = true;
  options.max_tokens = kMaxOutputTokens;
  options.reasoning_effort = std::string(kReasoningEffort);
  options.timeout = kAnalyzeTimeout;
  options.patience = llm::kPatience;
  const auto reply = tools.gateway.complete(messages, model, options);
  db::repo::ai_usage::record(conn, reply.model, db::UsagePurpose::other, reply.input_tokens,
                             reply.output_tokens, reply.cost_usd);
  // Checked before parsing: a cut-off answer is often broken JSON too, and would then be reported
  // as a bad response instead of a truncated one.
  if (reply.truncated()) {
    throw EngineError("style.response_truncated", kTruncatedMessage, 400,
                      "output_tokens=" + std::to_string(reply.output_tokens));
  }
  // The profile names the model given in the reply, not the one asked for, as a fallback may have
  // answered.
  auto profile = to_profile(reply.text, blog_id, blog_url, posts, reply.model, reply.cost_usd);
  analysis_log.info("문체 분석", {{"blogId", blog_id},
                                  {"posts", static_cast<std::int64_t>(posts.size())},
                                  {"usable", profile.usable()},
                                  {"costUsd", text::round_half_even(reply.cost_usd, 6)}});
  return profile;
}

}  // namespace vl::style
