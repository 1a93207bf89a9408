/*
 * Lists the fields that carry the profile structs to and from their stored form, and converts
 * between the measured shapes and the one flat layout that is stored. layout_of merges line
 * measures and skeleton on the way in; line_shape_of takes the line part out again for the writer.
 * A new measure has to be added to the struct, the field list and these copies together, or it is
 * silently lost on the way.
 */
#include "style/profile.hpp"

#include "contracts/base.hpp"

namespace vl::style {

VL_CONTRACT_FIELDS(StyleSample, VL_FIELD(title).optional(), VL_FIELD(excerpt).optional(),
                   VL_FIELD(tags).optional().max_items(kSampleTags), VL_FIELD(url).optional(),
                   VL_FIELD(ending).optional());

// The sample lists are bounded by the same constants the measuring side uses, so raising a limit
// there raises it here too.
VL_CONTRACT_FIELDS(StyleLayout, VL_FIELD(lines_per_post).optional(),
                   VL_FIELD(avg_line_chars).optional(), VL_FIELD(short_line_ratio).optional(),
                   VL_FIELD(body_chars).optional(), VL_FIELD(p10_line_chars).optional(),
                   VL_FIELD(p90_line_chars).optional(), VL_FIELD(tiny_line_ratio).optional(),
                   VL_FIELD(tiny_line_samples).optional().max_items(layout::kMaxLineSamples),
                   VL_FIELD(long_line_samples).optional().max_items(layout::kMaxLineSamples),
                   VL_FIELD(lines_per_block).optional(), VL_FIELD(headings_per_post).optional(),
                   VL_FIELD(heading_samples).optional().max_items(outline::kMaxHeadingSamples),
                   VL_FIELD(closing_heading).optional(), VL_FIELD(map_share).optional(),
                   VL_FIELD(photos_per_post).optional());

// `format` is optional because files exist without it; they keep the member default of 1 and can
// be told from kProfileFormat.
VL_CONTRACT_FIELDS(
    StyleProfile, VL_FIELD(blog_id).optional(), VL_FIELD(blog_url).optional(),
    VL_FIELD(post_count).optional(), VL_FIELD(speech_level).optional(),
    VL_FIELD(sentence_note).optional(), VL_FIELD(endings).optional().max_items(kMaxEndings),
    VL_FIELD(signature_phrases).optional().max_items(kMaxSignaturePhrases),
    VL_FIELD(emoji_usage).optional(), VL_FIELD(emojis).optional().max_items(kMaxEmojis),
    VL_FIELD(structure).optional().max_items(kMaxStructure), VL_FIELD(caption_style).optional(),
    VL_FIELD(topics).optional().max_items(kMaxTopics), VL_FIELD(stance).optional(),
    VL_FIELD(hashtag_pattern).optional(),
    VL_FIELD(hashtag_examples).optional().max_items(kMaxHashtagExamples),
    VL_FIELD(layout).optional(), VL_FIELD(samples).optional().max_items(kMaxPostsToLearn),
    VL_FIELD(analyzed_at).optional(), VL_FIELD(model).optional(), VL_FIELD(cost_usd).optional(),
    VL_FIELD(format).optional());

// Both conditions are needed: 2 posts with a speech level fail, and so do 10 posts whose speech
// level was not learnt.
bool StyleProfile::usable() const {
  return post_count >= kMinPostsForProfile && !speech_level.empty();
}

StyleLayout layout_of(const layout::LayoutProfile& lines, const outline::Outline& skeleton) {
  StyleLayout out;
  out.lines_per_post = lines.lines_per_post;
  out.avg_line_chars = lines.avg_line_chars;
  out.short_line_ratio = lines.short_line_ratio;
  out.body_chars = lines.body_chars;
  out.p10_line_chars = lines.p10_line_chars;
  out.p90_line_chars = lines.p90_line_chars;
  out.tiny_line_ratio = lines.tiny_line_ratio;
  out.tiny_line_samples = lines.tiny_line_samples;
  out.long_line_samples = lines.long_line_samples;
  out.lines_per_block = lines.lines_per_block;
  out.photos_per_post = lines.photos_per_post;
  out.headings_per_post = skeleton.headings_per_post;
  out.heading_samples = skeleton.heading_samples;
  out.closing_heading = skeleton.closing_heading;
  // -1 must pass through unchanged: it means unknown, while 0 says that recent structured posts
  // had no map.
  out.map_share = skeleton.map_share;
  return out;
}

// Undoes the line half of layout_of without loss, so the result equals the `lines` given there.
// Headings, closing heading and map share have no place in LayoutProfile and are left out.
layout::LayoutProfile line_shape_of(const StyleLayout& layout) {
  layout::LayoutProfile out;
  out.lines_per_post = layout.lines_per_post;
  out.avg_line_chars = layout.avg_line_chars;
  out.short_line_ratio = layout.short_line_ratio;
  out.body_chars = layout.body_chars;
  out.p10_line_chars = layout.p10_line_chars;
  out.p90_line_chars = layout.p90_line_chars;
  out.tiny_line_ratio = layout.tiny_line_ratio;
  out.tiny_line_samples = layout.tiny_line_samples;
  out.long_line_samples = layout.long_line_samples;
  out.lines_per_block = layout.lines_per_block;
  out.photos_per_post = layout.photos_per_post;
  return out;
}

}  // namespace vl::style
