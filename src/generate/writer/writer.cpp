/*
 * Writes one blog post with a language model. write plans the beats, renders the "blog-post"
 * prompt from prompt_values, parses the answer and assembles it into Markdown, with a learnt place
 * block set in where there is one. When the blog's length has been learnt and the result misses
 * the target band, it asks for refits and keeps those that come closer. Tokens and cost add up in
 * the draft, and the tags and a title not given by the owner are read from the answer that was
 * kept.
 */
#include "generate/writer/writer.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "core/log.hpp"
#include "folders/intake.hpp"
#include "generate/form/answer.hpp"
#include "generate/form/assemble.hpp"
#include "generate/form/shape.hpp"
#include "generate/gates/checks.hpp"
#include "generate/length_fit.hpp"
#include "generate/prompts.hpp"
#include "generate/writer/notes.hpp"
#include "llm/gateway.hpp"
#include "style/layout.hpp"
#include "text/join.hpp"
#include "text/number.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::writer {
namespace {

using nlohmann::json;

constexpr log::Logger writer_log("vellora.write");
constexpr std::string_view kNotCollected = "(수집되지 않음)";

std::string or_marker(std::string_view value, std::string_view marker) {
  const auto t = text::trim(value);
  return t.empty() ? std::string(marker) : std::string(t);
}

// Text from the place page reaches the model only as a quotation; a missing value stays a bare
// marker.
std::string quoted_or_marker(std::string_view label, std::string_view value) {
  const auto t = text::trim(value);
  return t.empty() ? std::string(kNotCollected) : form::quoted(label, t);
}

std::string cut(std::string_view value, std::size_t limit) {
  const auto t = text::trim(value);
  // Trimmed again because the cut may leave a space at the end.
  return std::string(text::trim(text::cp_cut(t, limit)));
}

// A snapshot with a blank name counts as no place, which keeps it out of the example terms and the
// learnt place block.
bool has_place(const WriteInput& in) {
  return in.place && !text::is_blank(in.place->place_name);
}

std::string hours_text(const contract::PlaceSnapshot& p) {
  std::vector<std::string> items;
  for (const auto& h : p.business_hours) {
    auto item = text::collapse_space(h.day + " " + h.hours);
    if (!item.empty()) items.push_back(std::move(item));
  }
  // prompt_values compares the result with this marker to tell whether the hours are known, so an
  // empty list has to return exactly this constant.
  return items.empty() ? std::string(kNotCollected) : text::join(items, " / ");
}

std::string menus_text(const contract::PlaceSnapshot& p) {
  std::vector<std::string> lines;
  for (const auto& m : p.menus) {
    const auto name = text::collapse_space(m.name);
    // An item without a name is skipped even if it has a price; one without a price keeps its line
    // and says so.
    if (name.empty()) continue;
    const auto price = text::collapse_space(m.price);
    lines.push_back("- " + name + ": " + (price.empty() ? std::string("가격 미표기") : price));
  }
  return lines.empty() ? std::string(kNotCollected) : text::join(lines, "\n");
}

// Asks the snapshot rather than menus_text, whose lines carry a marker where the price is blank: a
// menu of names alone still counts as having no known prices.
bool any_price(const contract::PlaceSnapshot& p) {
  for (const auto& m : p.menus) {
    if (!text::is_blank(m.price)) return true;
  }
  return false;
}

int video_count(const std::vector<form::PhotoNote>& photos) {
  int n = 0;
  for (const auto& p : photos) n += p.video ? 1 : 0;
  return n;
}

prompts::Values prompt_values(const WriteInput& in, const form::BeatPlan& plan) {
  // An empty snapshot stands in when there is no place, so the fields below need no branch of
  // their own. p refers to it, so it has to live as long.
  const contract::PlaceSnapshot none;
  const auto& p = in.place ? *in.place : none;
  const int learned = in.style ? in.style->layout.body_chars : 0;
  // Without a style the learnt length is 0. The result decides whether layout_notes below is given
  // the target length, or 0 to let the learnt one stand.
  const bool changed = form::chosen(in.target_chars, learned);
  std::vector<std::string> keywords;
  for (const auto& k : p.review_keywords) {
    auto c = text::collapse_space(k);
    if (!c.empty()) keywords.push_back(std::move(c));
  }
  const auto hours = hours_text(p);
  const auto menus = menus_text(p);
  const auto min_chars =
      gates::from_target(in.target_chars, static_cast<int>(in.photos.size())).min_chars;
  // The keys must cover the variables the template declares: render throws missing_value for an
  // absent one and ignores extras, so a variable added to the template needs an entry here.
  return {
      {"stance_notes", form::stance_notes(in.profile.id)},
      {"place_name", text::collapse_space(p.place_name)},
      {"owner_keyword", form::or_none(text::collapse_space(in.keyword))},
      {"category", quoted_or_marker("업종", p.category)},
      {"address", text::collapse_space(p.address)},
      {"phone", or_marker(p.phone, kNotCollected)},
      {"directions", quoted_or_marker("찾아오는 길", p.directions)},
      {"hours", hours},
      {"menus", menus == kNotCollected ? menus : form::quoted("메뉴", menus)},
      {"owner_intro", form::quoted("가게 소개", cut(p.description, kOwnerIntroLimit))},
      {"keywords", form::quoted("방문자 키워드", text::join(keywords, ", "))},
      {"owner_facts", form::or_none(cut(in.facts_memo, kOwnerIntroLimit))},
      {"reference_notes", form::quoted("참고 자료", in.reference_notes)},
      {"unknown_facts", form::unknown_facts({.directions = !text::is_blank(p.directions),
                                             .hours = hours != kNotCollected,
                                             .prices = any_price(p)})},
      {"photo_notes", form::photo_notes(in.photos)},
      {"owner_headings", form::heading_notes(in.headings)},
      {"owner_title", form::title_notes(in.title)},
      {"topic_notes", form::topic_notes(in.keyword, form::topic_given(in.keyword, has_place(in),
                                                                      p.place_name, p.address))},
      {"business_notes", form::business::notes(in.business)},
      {"sponsor_notes", form::sponsor::notes(in.sponsor)},
      {"banned_terms", form::joined_or_none(in.profile.banned_terms)},
      {"style_notes", style_notes(in.style, in.blog_topic)},
      {"layout_notes", layout_notes(in.style, changed ? in.target_chars : 0)},
      {"beat_notes", form::beat_notes(plan)},
      {"length_notes", form::notes(in.target_chars, learned, plan.beats)},
      {"outline_notes", outline_notes(in.style, in.headings)},
      {"style_examples",
       style_examples(in.style ? in.style->samples : std::vector<style::StyleSample>{},
                      example_terms(has_place(in) ? in.place : std::nullopt, in.keyword))},
      {"target_chars", text::format_thousands(in.target_chars)},
      {"min_chars", text::format_thousands(min_chars)},
  };
}

// The place block learnt from the owner's posts, filled with this place's facts; empty when the
// facts are not from the place page or no frame was learnt.
std::string learned_info_block(const WriteInput& in) {
  // has_place comes first because it also guards the dereference of in.place further along the
  // condition.
  if (!has_place(in) || !in.style || in.place->source != db::PlaceSource::naver_place) return {};
  std::vector<std::string> bodies;
  for (const auto& s : in.style->samples) bodies.push_back(s.excerpt);
  const auto frame = form::learn(bodies);
  if (!frame) return {};
  const auto& p = *in.place;
  form::InfoFacts facts{p.place_name, p.category, p.address, p.phone, p.directions, {}};
  for (const auto& h : p.business_hours) facts.business_hours.push_back({h.day, h.hours});
  return form::fill(*frame, facts, in.keyword);
}

// One assembled state of the post. The refit loop replaces it whole, so the text, the photos used
// and the length stay matched.
struct Built {
  std::string markdown;
  std::vector<std::string> used;
  std::size_t count = 0;  // the body without the notice, as the length was learnt
};

// Called for the first answer and for each refit, even one whose text is then discarded, so the
// draft carries the usage of the whole run.
void add_usage(ReviewDraft& draft, std::int64_t in, std::int64_t out, double cost) {
  draft.input_tokens += in;
  draft.output_tokens += out;
  draft.cost_usd += cost;
}

// Non-strings and blanks are skipped before counting, so they do not use up places under kMaxTags.
// A missing "tags", or one that is no array, gives an empty list.
std::vector<std::string> tags_of(const json& payload) {
  std::vector<std::string> out;
  const auto it = payload.find("tags");
  if (it == payload.end() || !it->is_array()) return out;
  for (const auto& t : *it) {
    if (!t.is_string()) continue;
    const auto trimmed = text::trim(t.get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    out.emplace_back(trimmed);
    if (out.size() == form::sponsor::kMaxTags) break;
  }
  return out;
}

}  // namespace

// Gives one note per photo in the given order; absent optional fields become empty strings, and
// the file name decides whether it is a video.
std::vector<form::PhotoNote> photo_notes_of(const std::vector<contract::FolderPhoto>& photos) {
  std::vector<form::PhotoNote> out;
  out.reserve(photos.size());
  for (const auto& p : photos) {
    form::PostPhoto photo{p.file_name,
                          p.category ? std::string(vl::to_text(*p.category)) : std::string(),
                          p.photo_group.value_or(""), p.caption.value_or("")};
    out.push_back({std::move(photo), folders::is_video(p.file_name)});
  }
  return out;
}

ReviewDraft write(WriteTools tools, const WriteInput& in) {
  // Videos stay in the photo notes and in the assembly but do not count toward the beat plan.
  const int still_photos = static_cast<int>(in.photos.size()) - video_count(in.photos);
  const auto* learned = in.style ? &in.style->layout : nullptr;
  const auto plan =
      form::beat_plan(still_photos, learned ? learned->photos_per_post : 0.0, in.target_chars);

  llm::CompleteOptions options;
  options.fallbacks = in.fallbacks;
  options.temperature = kWriteTemperature;
  options.json_mode = true;
  options.patience = llm::kPatience;
  const auto reply = tools.gateway.complete(
      tools.prompts.load("blog-post").render(prompt_values(in, plan)), in.model, options);
  ReviewDraft draft;
  draft.model = reply.model;
  add_usage(draft, reply.input_tokens, reply.output_tokens, reply.cost_usd);
  auto payload = form::parse_sections(reply.text);

  // A learnt block replaces whatever the answer holds under this key. It goes in before the first
  // build, so refits start from a payload that has it too.
  if (auto block = learned_info_block(in); !block.empty()) payload["info_block"] = std::move(block);

  const auto lines = learned ? style::line_shape_of(*learned) : style::layout::LayoutProfile{};
  std::optional<form::HeadingSkeleton> skeleton;
  if (learned) {
    skeleton = form::HeadingSkeleton{learned->headings_per_post, learned->map_share,
                                     learned->closing_heading, learned->heading_samples};
  }
  const form::AssembleLayout layout{
      .breath = lines.breath(),
      .wrap_at = lines.wrap_at(),
      .headings = in.headings,
      .heading_budget = form::budget(skeleton ? skeleton->headings_per_post : 0,
                                     skeleton ? skeleton->closing_heading : std::string(),
                                     form::heading_free(skeleton)),
      .closing_heading = skeleton ? skeleton->closing_heading : std::string(),
      .max_run = plan.max_run};
  std::vector<form::PostPhoto> photos;
  photos.reserve(in.photos.size());
  for (const auto& p : in.photos) photos.push_back(p.photo);

  // Serves the first answer and the refits alike, so the lengths compared below are measured in
  // the same way.
  const auto build = [&](const json& answer) {
    auto assembled = form::assemble(answer, photos, layout);
    Built b;
    // The notice goes last so that it stays the first block whatever the rest did.
    b.markdown =
        form::sponsor::ensure(form::business::link_in(assembled.markdown, in.business), in.sponsor);
    b.used = std::move(assembled.used);
    b.count = form::count(form::sponsor::body(b.markdown));
    return b;
  };
  auto built = build(payload);

  // Without a learnt length the first build stands, whatever its size.
  if (learned && learned->body_chars > 0) {
    const auto band = form::band(in.target_chars);
    const auto distance = [&](std::size_t n) {
      // Cast before subtracting because an unsigned difference would wrap: 900 against a target of
      // 1000 gives -100, hence a distance of 100.
      return std::llabs(static_cast<long long>(n) - band.target);
    };
    std::vector<std::string> chain{in.model};
    chain.insert(chain.end(), in.fallbacks.begin(), in.fallbacks.end());
    for (int pass = 0; pass < form::kMaxFitPasses && !band.holds(built.count); ++pass) {
      json refitted;
      const auto r = fit::refit({tools.gateway, tools.prompts}, payload, refitted, photos,
                                built.count, in.target_chars, in.facts_memo, in.reference_notes,
                                chain, in.profile.banned_terms);
      if (!r.model.empty()) ++draft.refits;
      add_usage(draft, r.input_tokens, r.output_tokens, r.cost_usd);
      if (r.changed == 0) break;
      auto rebuilt = build(refitted);
      // A refit must be strictly closer to be kept. With a target of 1500 and no count inside the
      // band, going from 1100 to 1800 cuts the distance from 400 to 300 and is kept; a following
      // 1200 is also 300 away, so the loop ends and 1800 stands.
      if (distance(rebuilt.count) >= distance(built.count)) break;
      // Replaced together, so that the tags and title read below come from the same answer as the
      // Markdown.
      payload = std::move(refitted);
      built = std::move(rebuilt);
    }
  }

  draft.tags = tags_of(payload);
  draft.markdown = std::move(built.markdown);
  draft.used_photos = std::move(built.used);
  // The logged chars cover the whole Markdown, notice included, so they can differ from the count
  // used for fitting.
  writer_log.info("블로그 글 생성",
                  {{"place", in.place ? text::collapse_space(in.place->place_name) : std::string()},
                   {"photos", static_cast<std::int64_t>(draft.used_photos.size())},
                   {"chars", static_cast<std::int64_t>(text::cp_len(draft.markdown))},
                   {"styled", in.style && in.style->usable()},
                   {"costUsd", text::round_half_even(draft.cost_usd, 6)}});
  // The owner's title wins and has only its spacing tidied; keyed_title, which also takes the
  // keyword, is applied to the model's title alone.
  const auto owner_title = text::collapse_space(in.title);
  if (!owner_title.empty()) {
    draft.title = owner_title;
  } else {
    const auto it = payload.find("title");
    draft.title = form::keyed_title(it->get_ref<const std::string&>(), in.keyword);
  }
  return draft;
}

}  // namespace vl::generate::writer
