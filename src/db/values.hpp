/*
 * Declares the database's listed values as scoped enums and, once the namespace is closed, ties
 * every enumerator to its text with one VL_ENUM_TEXT call per enum. Code names a value by its
 * enumerator, as folders/intake.cpp does with FolderStatus::ready, while from_text, used in
 * values.cpp, goes the other way from text to enumerator. A new value therefore touches the enum,
 * its text pair and, for a list the database CHECKs, a migration. visibility_read_back is the one
 * function here: it parses a text into PostVisibility and answers nullopt, with a log warning,
 * when the list does not hold it.
 */
#pragma once
// The closed value lists of the database, each with its exact stored text declared once. The
// migrations CHECK the same texts; code that writes a listed value goes through these enums.
// The lists need no linking, so wire models can use them without the database layer.
#include <optional>
#include <string_view>

#include "core/enum_text.hpp"

namespace vl::db {

// Folder intake inserts the row and sets `ready` in one transaction, so a folder made that way is
// not seen by other connections in an earlier state.
enum class FolderStatus { detected, ready, working, review, published, failed, skipped };
// Where a folder's facts come from; a folder without a source stores NULL.
enum class FolderSource { place, memo };
enum class PhotoCategory { outside, inside, reference, subject, other };
// `published` and `failed` are also in FolderStatus with the same texts. The enums are scoped, so
// the compiler refuses to mix a post's status with a folder's, which bare strings would allow.
enum class PostStatus {
  queued,
  outlining,
  writing,
  gating,
  needs_review,
  approved,
  publishing,
  published,
  failed
};
// Not CHECKed by the database: a new post type needs no migration.
enum class PostType { case_, technical, issue, info };
enum class GateId {
  length,
  keyword_density,
  banned_terms,
  duplication,
  spelling,
  grounding,
  facts,
  disclosure
};
enum class PublishMode { publish, draft };
// The trailing underscores are there only because `public` and `private` are C++ keywords; the
// stored texts have none.
enum class PostVisibility { public_, neighbor, mutual, private_ };
// A list of one. Code that switches over it has to be looked at again when a second target is
// added.
enum class PublishTarget { naver };
// Holds the six names of PublishStep between `queued` and the two end states `succeeded` and
// `failed`. A step added to or renamed in one enum needs the same change in the other for the two
// to keep matching.
enum class PublishJobStatus {
  queued,
  preparing,
  normalizing,
  injecting,
  configuring,
  submitting,
  verifying,
  succeeded,
  failed
};
// The fixed steps of a publish job, declared in their order (ordinal 0 to 5).
enum class PublishStep { preparing, normalizing, injecting, configuring, submitting, verifying };
// A finished step is `ok` where a finished job is `succeeded`; the words differ, so a step's text
// cannot be parsed as a job's end state.
enum class PublishStepStatus { pending, running, ok, failed };
enum class PlaceSource { naver_place, google_maps, manual };
enum class VersionAuthor { ai, human };
enum class UsagePurpose { outline, writing, assemble, gate, embedding, vision, other };
enum class EventEntity { document, post, publish_job, folder, engine };
// Close to NotificationLevel but not the same list: `debug` exists only here and `ok` only there,
// so converting between the two needs a decision for those values.
enum class EventLevel { debug, info, warn, error };
enum class DocumentStatus { queued, chunking, embedding, indexed, failed };
// `unsure` and `unknown` are two values with two texts; a test for one does not cover the other.
enum class ReferenceVerdict { same, unsure, different, unknown };
enum class NotificationKind { publish_done, publish_failed, update, notice };
enum class NotificationLevel { ok, info, warn, error };
enum class TopicSource { manual, document, suggested };
enum class TopicStatus { backlog, selected, drafted, published, dropped };

// The visibility read back from the blog after the confirm button was pressed. A text outside
// the list gives nullopt (stored as NULL) and is logged: refusing it then would lose the record
// of a post that is already out.
std::optional<PostVisibility> visibility_read_back(std::string_view text);

}  // namespace vl::db

// These calls stand outside vl::db, which is why each enumerator is written with its full name.
// The quoted text is what counts for stored rows: renaming an enumerator leaves them readable,
// while changing its string means rows written earlier no longer match the list.
VL_ENUM_TEXT(vl::db::FolderStatus, {vl::db::FolderStatus::detected, "detected"},
             {vl::db::FolderStatus::ready, "ready"}, {vl::db::FolderStatus::working, "working"},
             {vl::db::FolderStatus::review, "review"},
             {vl::db::FolderStatus::published, "published"},
             {vl::db::FolderStatus::failed, "failed"}, {vl::db::FolderStatus::skipped, "skipped"});
// Intake treats the two differently: `place` is refused without a place id, while `memo` drops any
// id that was sent.
VL_ENUM_TEXT(vl::db::FolderSource, {vl::db::FolderSource::place, "place"},
             {vl::db::FolderSource::memo, "memo"});
VL_ENUM_TEXT(vl::db::PhotoCategory, {vl::db::PhotoCategory::outside, "outside"},
             {vl::db::PhotoCategory::inside, "inside"},
             {vl::db::PhotoCategory::reference, "reference"},
             {vl::db::PhotoCategory::subject, "subject"}, {vl::db::PhotoCategory::other, "other"});
VL_ENUM_TEXT(vl::db::PostStatus, {vl::db::PostStatus::queued, "queued"},
             {vl::db::PostStatus::outlining, "outlining"}, {vl::db::PostStatus::writing, "writing"},
             {vl::db::PostStatus::gating, "gating"},
             {vl::db::PostStatus::needs_review, "needs_review"},
             {vl::db::PostStatus::approved, "approved"},
             {vl::db::PostStatus::publishing, "publishing"},
             {vl::db::PostStatus::published, "published"}, {vl::db::PostStatus::failed, "failed"});
// `case_` avoids the C++ keyword and is stored as "case", so the text cannot be derived from the
// enumerator's name.
VL_ENUM_TEXT(vl::db::PostType, {vl::db::PostType::case_, "case"},
             {vl::db::PostType::technical, "technical"}, {vl::db::PostType::issue, "issue"},
             {vl::db::PostType::info, "info"});
VL_ENUM_TEXT(vl::db::GateId, {vl::db::GateId::length, "length"},
             {vl::db::GateId::keyword_density, "keyword_density"},
             {vl::db::GateId::banned_terms, "banned_terms"},
             {vl::db::GateId::duplication, "duplication"}, {vl::db::GateId::spelling, "spelling"},
             {vl::db::GateId::grounding, "grounding"}, {vl::db::GateId::facts, "facts"},
             {vl::db::GateId::disclosure, "disclosure"});
VL_ENUM_TEXT(vl::db::PublishMode, {vl::db::PublishMode::publish, "publish"},
             {vl::db::PublishMode::draft, "draft"});
// This is the list visibility_read_back parses against: "private" gives private_, whereas
// "private_" is not in it and gives nullopt.
VL_ENUM_TEXT(vl::db::PostVisibility, {vl::db::PostVisibility::public_, "public"},
             {vl::db::PostVisibility::neighbor, "neighbor"},
             {vl::db::PostVisibility::mutual, "mutual"},
             {vl::db::PostVisibility::private_, "private"});
VL_ENUM_TEXT(vl::db::PublishTarget, {vl::db::PublishTarget::naver, "naver"});
// Six of these texts also appear under PublishStep. "injecting" by itself does not tell whether it
// came from a job or a step, so the caller must choose the type it parses into.
VL_ENUM_TEXT(vl::db::PublishJobStatus, {vl::db::PublishJobStatus::queued, "queued"},
             {vl::db::PublishJobStatus::preparing, "preparing"},
             {vl::db::PublishJobStatus::normalizing, "normalizing"},
             {vl::db::PublishJobStatus::injecting, "injecting"},
             {vl::db::PublishJobStatus::configuring, "configuring"},
             {vl::db::PublishJobStatus::submitting, "submitting"},
             {vl::db::PublishJobStatus::verifying, "verifying"},
             {vl::db::PublishJobStatus::succeeded, "succeeded"},
             {vl::db::PublishJobStatus::failed, "failed"});
// Same order as the enum, though the ordinal comes from the declaration above and not from the
// order of these pairs.
VL_ENUM_TEXT(vl::db::PublishStep, {vl::db::PublishStep::preparing, "preparing"},
             {vl::db::PublishStep::normalizing, "normalizing"},
             {vl::db::PublishStep::injecting, "injecting"},
             {vl::db::PublishStep::configuring, "configuring"},
             {vl::db::PublishStep::submitting, "submitting"},
             {vl::db::PublishStep::verifying, "verifying"});
VL_ENUM_TEXT(vl::db::PublishStepStatus, {vl::db::PublishStepStatus::pending, "pending"},
             {vl::db::PublishStepStatus::running, "running"}, {vl::db::PublishStepStatus::ok, "ok"},
             {vl::db::PublishStepStatus::failed, "failed"});
VL_ENUM_TEXT(vl::db::PlaceSource, {vl::db::PlaceSource::naver_place, "naver_place"},
             {vl::db::PlaceSource::google_maps, "google_maps"},
             {vl::db::PlaceSource::manual, "manual"});
VL_ENUM_TEXT(vl::db::VersionAuthor, {vl::db::VersionAuthor::ai, "ai"},
             {vl::db::VersionAuthor::human, "human"});
VL_ENUM_TEXT(vl::db::UsagePurpose, {vl::db::UsagePurpose::outline, "outline"},
             {vl::db::UsagePurpose::writing, "writing"},
             {vl::db::UsagePurpose::assemble, "assemble"}, {vl::db::UsagePurpose::gate, "gate"},
             {vl::db::UsagePurpose::embedding, "embedding"},
             {vl::db::UsagePurpose::vision, "vision"}, {vl::db::UsagePurpose::other, "other"});
VL_ENUM_TEXT(vl::db::EventEntity, {vl::db::EventEntity::document, "document"},
             {vl::db::EventEntity::post, "post"}, {vl::db::EventEntity::publish_job, "publish_job"},
             {vl::db::EventEntity::folder, "folder"}, {vl::db::EventEntity::engine, "engine"});
// The stored text is "warn", not "warning"; the same spelling is used for NotificationLevel.
VL_ENUM_TEXT(vl::db::EventLevel, {vl::db::EventLevel::debug, "debug"},
             {vl::db::EventLevel::info, "info"}, {vl::db::EventLevel::warn, "warn"},
             {vl::db::EventLevel::error, "error"});
VL_ENUM_TEXT(vl::db::DocumentStatus, {vl::db::DocumentStatus::queued, "queued"},
             {vl::db::DocumentStatus::chunking, "chunking"},
             {vl::db::DocumentStatus::embedding, "embedding"},
             {vl::db::DocumentStatus::indexed, "indexed"},
             {vl::db::DocumentStatus::failed, "failed"});
VL_ENUM_TEXT(vl::db::ReferenceVerdict, {vl::db::ReferenceVerdict::same, "same"},
             {vl::db::ReferenceVerdict::unsure, "unsure"},
             {vl::db::ReferenceVerdict::different, "different"},
             {vl::db::ReferenceVerdict::unknown, "unknown"});
VL_ENUM_TEXT(vl::db::NotificationKind, {vl::db::NotificationKind::publish_done, "publish_done"},
             {vl::db::NotificationKind::publish_failed, "publish_failed"},
             {vl::db::NotificationKind::update, "update"},
             {vl::db::NotificationKind::notice, "notice"});
VL_ENUM_TEXT(vl::db::NotificationLevel, {vl::db::NotificationLevel::ok, "ok"},
             {vl::db::NotificationLevel::info, "info"}, {vl::db::NotificationLevel::warn, "warn"},
             {vl::db::NotificationLevel::error, "error"});
VL_ENUM_TEXT(vl::db::TopicSource, {vl::db::TopicSource::manual, "manual"},
             {vl::db::TopicSource::document, "document"},
             {vl::db::TopicSource::suggested, "suggested"});
// `published` is shared with the folder and post lists, but `drafted` and `dropped` belong to
// topics alone.
VL_ENUM_TEXT(vl::db::TopicStatus, {vl::db::TopicStatus::backlog, "backlog"},
             {vl::db::TopicStatus::selected, "selected"}, {vl::db::TopicStatus::drafted, "drafted"},
             {vl::db::TopicStatus::published, "published"},
             {vl::db::TopicStatus::dropped, "dropped"});
