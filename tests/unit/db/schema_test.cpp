/*
 * Checks the migrated schema itself: which values its constraints accept, which result code a bad
 * row gives, and what a delete takes with it. new_rows holds one valid row per table, and a test
 * changes just the cells it is about. try_insert reports the result code and rolls back, while
 * insert keeps the row for tests about deletes. SetUp creates the parent rows that the child rows
 * point at, so their ids must match in both places. The last test needs no database and covers how
 * a visibility read back from outside becomes an enum value.
 */
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/transaction.hpp"
#include "db/values.hpp"
#include "log_capture.hpp"
#include "migrated_db.hpp"

namespace vl::db {
namespace {

using Cells = std::vector<std::pair<std::string, Value>>;

// Replaces the cells named in changes and appends those the row does not have yet, such as status,
// which new_rows leaves to the schema default. A cell cannot be removed this way, so tests for a
// missing value set it to null. The row is taken by value, which keeps the shared templates
// unchanged.
Cells with(Cells row, const Cells& changes) {
  for (const auto& change : changes) {
    auto it = std::find_if(row.begin(), row.end(),
                           [&](const auto& cell) { return cell.first == change.first; });
    if (it == row.end()) {
      row.push_back(change);
    } else {
      it->second = change.second;
    }
  }
  return row;
}

// A valid new row of each table; child rows point at the parents made in SetUp.
const std::map<std::string, Cells>& new_rows() {
  // Built once and then only read. Columns with a default or allowing null are left out, which
  // makes these rows a check of the required set as well. The citation row names a chunk and a
  // document that do not exist: a citation is accepted without them, though its post must exist.
  static const std::map<std::string, Cells> rows = {
      {"posts",
       {{"id", "pos_new"},
        {"topic", "t"},
        {"keywords", "[]"},
        {"document_ids", "[]"},
        {"post_type", "case"},
        {"created_at", "c"},
        {"updated_at", "u"}}},
      {"post_versions",
       {{"id", "pvr_new"},
        {"post_id", "pos_1"},
        {"revision", 1},
        {"title", "t"},
        {"markdown", "m"},
        {"tags", "[]"},
        {"author", "ai"},
        {"created_at", "c"}}},
      {"post_citations",
       {{"id", "cit_new"},
        {"post_id", "pos_1"},
        {"ordinal", 0},
        {"section_id", "s"},
        {"chunk_id", "chk_gone"},
        {"document_id", "doc_gone"},
        {"document_title", "d"},
        {"quote", "q"},
        {"created_at", "c"}}},
      {"post_gates",
       {{"post_id", "pos_1"},
        {"gate", "length"},
        {"passed", 1},
        {"message", "m"},
        {"checked_at", "c"}}},
      {"blog_folders",
       {{"id", "fld_new"},
        {"dir_name", "fld_new"},
        {"base_name", "fld_new"},
        {"keyword", "k"},
        {"photo_count", 0},
        {"unsupported_count", 0},
        {"fingerprint", ""},
        {"facts_memo", ""},
        {"title", ""},
        {"first_seen_at", "c"},
        {"scanned_at", "c"},
        {"updated_at", "u"}}},
      {"blog_folder_photos",
       {{"folder_id", "fld_1"},
        {"file_name", "a.jpg"},
        {"ordinal", 0},
        {"bytes", 10},
        {"mtime", "m"}}},
      {"place_snapshots",
       {{"folder_id", "fld_1"},
        {"query", "q"},
        {"source", "naver_place"},
        {"source_url", "u"},
        {"place_name", "p"},
        {"category", "c"},
        {"address", "a"},
        {"phone", "p"},
        {"business_hours", "[]"},
        {"menus", "[]"},
        {"review_keywords", "[]"},
        {"review_count", 0},
        {"filled_fields", 0},
        {"collected_at", "c"}}},
      {"publish_jobs",
       {{"id", "job_new"},
        {"post_id", "pos_1"},
        {"target", "naver"},
        {"mode", "publish"},
        {"requested_visibility", "private"},
        {"tags", "[]"},
        {"created_at", "c"}}},
      {"publish_steps",
       {{"job_id", "job_1"}, {"ordinal", 0}, {"name", "preparing"}, {"status", "pending"}}},
      {"events", {{"entity_type", "engine"}, {"type", "t"}, {"created_at", "c"}}},
      {"token_usage",
       {{"id", "usg_new"},
        {"purpose", "other"},
        {"model", "m"},
        {"input_tokens", 1},
        {"output_tokens", 1},
        {"cost_usd", 0.1},
        {"created_at", "c"}}},
      {"notifications",
       {{"id", "ntf_new"},
        {"kind", "notice"},
        {"level", "info"},
        {"title", "t"},
        {"body", "b"},
        {"source_key", "k"},
        {"created_at", "c"}}},
      {"sources",
       {{"id", "src_new"},
        {"source_uri", "file:///a.pdf"},
        {"checksum", "c_new"},
        {"bytes", 1},
        {"created_at", "c"}}},
      {"documents",
       {{"id", "doc_new"},
        {"source_id", "src_1"},
        {"revision", 1},
        {"title", "t"},
        {"markdown", "m"},
        {"converter_name", "n"},
        {"converter_version", "1"},
        {"detected_format", "pdf"},
        {"created_at", "c"},
        {"updated_at", "u"}}},
      {"chunks",
       {{"id", "chk_new"},
        {"document_id", "doc_1"},
        {"ordinal", 0},
        {"text", "t"},
        {"breadcrumb", "[]"},
        {"char_start", 0},
        {"char_end", 1},
        {"created_at", "c"}}},
      {"reference_files",
       {{"document_id", "doc_1"},
        {"name", "n"},
        {"verdict", "same"},
        {"reason", "r"},
        {"judged_at", "j"},
        {"created_at", "c"},
        {"updated_at", "u"}}},
      {"topics",
       {{"id", "top_new"},
        {"title", "t"},
        {"source", "manual"},
        {"created_at", "c"},
        {"updated_at", "u"}}},
  };
  return rows;
}

// One little-endian float 1.0.
Blob vector_1d() {
  // The length is given because the text starts with zero bytes; built from the pointer alone, the
  // string would be empty.
  return Blob{std::string("\0\0\x80\x3f", 4)};
}

// Takes the list from the table the code itself uses for its enum texts. An enum value added there
// without a matching change to the schema's CHECK makes the test below fail.
template <TextEnum E>
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (const auto& [value, text] : EnumText<E>::values) out.emplace_back(text);
  return out;
}

class DbSchema : public ::testing::Test {
 protected:
  // Parents come before children, since foreign keys are enforced: the job needs pos_1 and the
  // document needs src_1. The folder and the source also change their unique columns, so that a
  // later row taken straight from new_rows does not collide with them.
  void SetUp() override {
    insert("posts", {{"id", "pos_1"}});
    insert("blog_folders", {{"id", "fld_1"}, {"dir_name", "fld_1"}, {"base_name", "fld_1"}});
    insert("publish_jobs", {{"id", "job_1"}});
    insert("sources", {{"id", "src_1"}, {"checksum", "c1"}});
    insert("documents", {{"id", "doc_1"}});
  }

  // Table and column names come from this file; every value is bound.
  void insert(const std::string& table, const Cells& changes = {}) {
    // at() throws for a table that has no template, so a misspelled name fails the test at once.
    const Cells row = with(new_rows().at(table), changes);
    std::string names, marks;
    std::vector<Value> values;
    // Builds the column list and the placeholders in the same pass as the values, which keeps the
    // three in step. Two cells give names "id, topic" and marks "?, ?".
    for (const auto& [column, value] : row) {
      names += (names.empty() ? "" : ", ") + column;
      marks += marks.empty() ? "?" : ", ?";
      values.push_back(value);
    }
    db.exec("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", values);
  }

  // The extended result code of the insert, SQLITE_OK when it was accepted; nothing is kept.
  int try_insert(const std::string& table, const Cells& changes) {
    // Rolling back after success and failure alike keeps the tries independent. Ids such as
    // pos_new can then be used again and again, and a uniqueness error can only come from the rows
    // a test placed on purpose.
    Transaction tx(db);
    int code = SQLITE_OK;
    try {
      insert(table, changes);
    } catch (const SqliteError& e) {
      // A constraint error undoes just its own statement and leaves the transaction open, so the
      // rollback below still has something to end.
      code = e.code;
    }
    tx.rollback();
    return code;
  }

  std::int64_t count(const std::string& table) {
    return db.scalar<std::int64_t>("SELECT count(*) FROM " + table);
  }

  test::MigratedDb migrated;
  // Short name for the connection inside migrated, which therefore has to be declared first.
  Db& db = migrated.db;
};

TEST_F(DbSchema, EveryListedValueIsStoredAndAnyOtherIsRefused) {
  struct Case {
    const char* table;
    const char* column;
    std::vector<std::string> values;
    const char* outside;
  };
  // The outside values are mostly plausible near misses: "Public" differs from a listed text only
  // in case, and "scheduled" or "schedule" could pass for a publish mode. One refused value per
  // column shows that the column is restricted at all, while the accepted ones show that the list
  // is complete.
  const Case cases[] = {
      {"blog_folders", "status", texts<FolderStatus>(), "done"},
      {"blog_folders", "source", texts<FolderSource>(), "auto"},
      {"blog_folders", "publish_mode", texts<PublishMode>(), "scheduled"},
      {"blog_folders", "publish_visibility", texts<PostVisibility>(), "friends"},
      {"blog_folder_photos", "category", texts<PhotoCategory>(), "food"},
      {"posts", "status", texts<PostStatus>(), "done"},
      {"post_versions", "author", texts<VersionAuthor>(), "bot"},
      {"post_gates", "gate", texts<GateId>(), "style"},
      {"publish_jobs", "target", texts<PublishTarget>(), "tistory"},
      {"publish_jobs", "mode", texts<PublishMode>(), "schedule"},
      {"publish_jobs", "status", texts<PublishJobStatus>(), "cancelled"},
      {"publish_jobs", "requested_visibility", texts<PostVisibility>(), "Public"},
      {"publish_steps", "name", texts<PublishStep>(), "uploading"},
      {"publish_steps", "status", texts<PublishStepStatus>(), "skipped"},
      {"place_snapshots", "source", texts<PlaceSource>(), "kakao_map"},
      {"token_usage", "purpose", texts<UsagePurpose>(), "chat"},
      {"events", "entity_type", texts<EventEntity>(), "photo"},
      {"events", "level", texts<EventLevel>(), "warning"},
      {"documents", "status", texts<DocumentStatus>(), "done"},
      {"reference_files", "verdict", texts<ReferenceVerdict>(), "maybe"},
      {"notifications", "kind", texts<NotificationKind>(), "alert"},
      {"notifications", "level", texts<NotificationLevel>(), "success"},
      {"topics", "source", texts<TopicSource>(), "imported"},
      {"topics", "status", texts<TopicStatus>(), "archived"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.table) + "." + tc.column);
    for (const auto& value : tc.values) {
      EXPECT_EQ(try_insert(tc.table, {{tc.column, value}}), SQLITE_OK) << value;
    }
    // Expecting the CHECK code, not just a failure, proves that the row was refused for its value
    // and not for a missing column or parent.
    EXPECT_EQ(try_insert(tc.table, {{tc.column, tc.outside}}), SQLITE_CONSTRAINT_CHECK);
  }
}

TEST_F(DbSchema, RefusesRowsThatBreakItsRules) {
  struct Case {
    const char* label;
    const char* table;
    Cells changes;
    int code;
  };
  // A case changes as little as it can, so that one rule is broken at a time. The embedding, its
  // model and its dimension must be set together or not at all, hence three partial combinations.
  // In the folder case id and dir_name stay new and only base_name repeats. The null id matters
  // because SQLite accepts null in a text primary key unless the column is also NOT NULL.
  const std::vector<Case> cases = {
      {"folder status done", "blog_folders", {{"status", "done"}}, SQLITE_CONSTRAINT_CHECK},
      {"step status skipped", "publish_steps", {{"status", "skipped"}}, SQLITE_CONSTRAINT_CHECK},
      {"event level warning", "events", {{"level", "warning"}}, SQLITE_CONSTRAINT_CHECK},
      {"notification level success",
       "notifications",
       {{"level", "success"}},
       SQLITE_CONSTRAINT_CHECK},
      {"embedding without model or dimension",
       "chunks",
       {{"embedding", vector_1d()}},
       SQLITE_CONSTRAINT_CHECK},
      {"embedding and model without dimension",
       "chunks",
       {{"embedding", vector_1d()}, {"embedding_model", "openai/e3"}},
       SQLITE_CONSTRAINT_CHECK},
      {"model without embedding",
       "chunks",
       {{"embedding_model", "openai/e3"}, {"embedding_dim", 1}},
       SQLITE_CONSTRAINT_CHECK},
      {"step ordinal 6", "publish_steps", {{"ordinal", 6}}, SQLITE_CONSTRAINT_CHECK},
      {"flag 2", "post_gates", {{"passed", 2}}, SQLITE_CONSTRAINT_CHECK},
      {"second folder with the same base_name",
       "blog_folders",
       {{"base_name", "fld_1"}},
       SQLITE_CONSTRAINT_UNIQUE},
      {"second source with the same checksum",
       "sources",
       {{"checksum", "c1"}},
       SQLITE_CONSTRAINT_UNIQUE},
      {"job of an unknown post",
       "publish_jobs",
       {{"post_id", "pos_unknown"}},
       SQLITE_CONSTRAINT_FOREIGNKEY},
      {"missing required column", "posts", {{"topic", nullptr}}, SQLITE_CONSTRAINT_NOTNULL},
      {"text primary key left null", "posts", {{"id", nullptr}}, SQLITE_CONSTRAINT_NOTNULL},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(try_insert(tc.table, tc.changes), tc.code) << tc.label;
  }
}

TEST_F(DbSchema, StoresWhatTheContractOrTheEngineChecksInstead) {
  struct Case {
    const char* label;
    const char* table;
    Cells changes;
  };
  // These rows mark the limits of the schema: post_type and verified_visibility are free text
  // here, so their lists have to be enforced in code. A null source passes although the column has
  // a value list, because SQLite treats a CHECK that evaluates to null as met.
  const std::vector<Case> cases = {
      {"post type outside the wire list", "posts", {{"post_type", "review"}}},
      {"read-back visibility outside the list", "publish_jobs", {{"verified_visibility", "전체"}}},
      {"folder without a fact source", "blog_folders", {{"source", nullptr}}},
      {"complete embedding",
       "chunks",
       {{"embedding", vector_1d()}, {"embedding_model", "openai/e3"}, {"embedding_dim", 1}}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(try_insert(tc.table, tc.changes), SQLITE_OK) << tc.label;
  }
}

TEST_F(DbSchema, PostWithPublishJobCannotBeDeleted) {
  try {
    // job_1 from SetUp points at this post, and that reference blocks the delete instead of
    // cascading.
    db.exec("DELETE FROM posts WHERE id = ?", {"pos_1"});
    FAIL() << "post deleted";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code, SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
  // The refused delete must leave both the post and its job in place.
  EXPECT_EQ(count("posts"), 1);
  EXPECT_EQ(count("publish_jobs"), 1);
}

TEST_F(DbSchema, DeletingAPostWithoutJobsTakesItsVersionsCitationsAndGates) {
  // A second post is needed because pos_1 has a publish job and cannot be deleted.
  insert("posts", {{"id", "pos_2"}});
  insert("post_versions", {{"post_id", "pos_2"}});
  insert("post_citations", {{"post_id", "pos_2"}});
  insert("post_gates", {{"post_id", "pos_2"}});
  // Control row on the other post. A delete that emptied the whole table would show up here, since
  // one gate must remain.
  insert("post_gates", {{"post_id", "pos_1"}});
  db.exec("DELETE FROM posts WHERE id = ?", {"pos_2"});
  EXPECT_EQ(count("post_versions"), 0);
  EXPECT_EQ(count("post_citations"), 0);
  EXPECT_EQ(count("post_gates"), 1);
}

TEST_F(DbSchema, DeletingASourceTakesItsDocumentsChunksAndReferenceFiles) {
  // The source now has two documents, doc_1 from SetUp and doc_2, with a chunk under each. The
  // delete has to go through both levels: source to documents, then documents to chunks and
  // reference files.
  insert("documents", {{"id", "doc_2"}});
  insert("chunks", {{"id", "chk_1"}});
  insert("chunks", {{"id", "chk_2"}, {"document_id", "doc_2"}});
  insert("reference_files");
  // A separate source with its own document and chunk, which must survive. It keeps the template's
  // checksum, which differs from the c1 of src_1.
  insert("sources", {{"id", "src_other"}});
  insert("documents", {{"id", "doc_other"}, {"source_id", "src_other"}});
  insert("chunks", {{"id", "chk_other"}, {"document_id", "doc_other"}});

  db.exec("DELETE FROM sources WHERE id = ?", {"src_1"});
  // group_concat joins the ids that remain, so one comparison shows both that the other document
  // survived and that nothing else did.
  EXPECT_EQ(db.scalar<std::string>("SELECT group_concat(id) FROM documents"), "doc_other");
  EXPECT_EQ(db.scalar<std::string>("SELECT group_concat(id) FROM chunks"), "chk_other");
  EXPECT_EQ(count("reference_files"), 0);
}

TEST(VisibilityReadBack, ValueOutsideTheListBecomesNullAndIsLogged) {
  test::LogCapture logs;
  EXPECT_EQ(visibility_read_back("neighbor"), PostVisibility::neighbor);
  EXPECT_EQ(visibility_read_back("private"), PostVisibility::private_);
  // Listed values must not log, so this check has to come before the two unlisted ones below.
  EXPECT_TRUE(logs.with_msg("확인한 공개 범위가 목록에 없어 비워 둔다").empty());

  // Unlisted text gives no value instead of an exception. An empty string is treated the same way
  // and gets its own log line.
  EXPECT_EQ(visibility_read_back("전체공개"), std::nullopt);
  EXPECT_EQ(visibility_read_back(""), std::nullopt);
  const auto lines = logs.with_msg("확인한 공개 범위가 목록에 없어 비워 둔다");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "warning");
  EXPECT_EQ(lines[0]["logger"], "vellora.db");
  // The log carries the original text, which the returned null no longer shows.
  EXPECT_EQ(lines[0]["value"], "전체공개");
  EXPECT_EQ(lines[1]["value"], "");
}

}  // namespace
}  // namespace vl::db
