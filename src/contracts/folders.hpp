#pragma once
// Wire models of blog folders: the new-post request, the folder list and a folder's detail.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/model.hpp"
#include "contracts/sponsor.hpp"
#include "db/values.hpp"

namespace vl::contract {

struct CreateFolderRequest {
  std::string keyword;
  std::vector<std::string> photos;  // paths on the owner's PC; never file contents
  bool force = false;               // skips the duplicate-photo question
  db::PublishMode mode = db::PublishMode::publish;
  db::PostVisibility visibility = db::PostVisibility::private_;
  // ISO-8601 date-time, checked by the route; one without an offset is Korean time.
  std::optional<std::string> publish_at;
  std::vector<std::string> headings;
  std::string place_id;
  std::optional<db::FolderSource> source;
  std::string facts_memo;
  std::string title;
  bool with_business = false;
  bool use_reference = true;
  std::vector<std::string> reference_ids;
  std::optional<SponsorInfo> sponsor;
  VL_CONTRACT(CreateFolderRequest);
};

struct FolderPhoto {
  std::string file_name;
  std::int64_t ordinal = 0;
  std::int64_t bytes = 0;
  // Null until the photo is analysed.
  std::optional<db::PhotoCategory> category;
  std::optional<double> confidence;
  std::optional<std::string> caption;
  std::optional<std::string> photo_group;
  std::optional<bool> is_best;
  std::optional<bool> has_person;
  std::optional<bool> unusable;
  std::optional<std::string> media_title;
  std::optional<std::string> dropped_reason;
  VL_CONTRACT(FolderPhoto);
};

struct FolderSummary {
  std::string folder_id;
  std::string dir_name;
  std::string base_name;
  std::string keyword;
  db::FolderStatus status = db::FolderStatus::detected;
  std::int64_t photo_count = 0;
  std::int64_t unsupported_count = 0;
  db::PublishMode mode = db::PublishMode::publish;
  db::PostVisibility visibility = db::PostVisibility::private_;
  std::optional<std::string> publish_at;
  std::string source;                      // empty when the folder names none
  std::vector<db::GateId> unverified;      // failed verification gates of the folder's post
  std::vector<db::GateId> public_blocked;  // every failed gate: each one refuses a public finish
  std::int64_t used_photo_count = 0;       // photos without a dropped reason
  std::optional<std::string> post_id;
  std::optional<std::string> error;
  std::string first_seen_at;
  std::string updated_at;
  std::optional<std::string> published_at;
  std::optional<std::string> photos_cleared_at;
  bool from_draft = false;  // bound to an existing Naver draft
  VL_CONTRACT(FolderSummary);
};

struct MenuItem {
  std::string name;
  std::string price;  // as the menu board writes it ("시가", "15,000원"): never a number
  VL_CONTRACT(MenuItem);
};

struct BusinessHour {
  std::string day;
  std::string hours;
  VL_CONTRACT(BusinessHour);
};

// The facts of a folder's place that its post is grounded on; empty texts where nothing was read.
struct PlaceSnapshot {
  std::string folder_id;
  std::string query;
  db::PlaceSource source = db::PlaceSource::naver_place;
  std::string source_url;
  std::string place_name;
  std::string category;
  std::string address;
  std::string phone;
  std::string directions;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::string description;
  std::vector<BusinessHour> business_hours;
  std::vector<MenuItem> menus;
  std::vector<std::string> review_keywords;
  std::optional<double> rating;
  std::int64_t review_count = 0;
  std::int64_t filled_fields = 0;
  std::string collected_at;
  VL_CONTRACT(PlaceSnapshot);
};

struct FolderDetail : FolderSummary {
  std::vector<FolderPhoto> photos;     // post order
  std::optional<PlaceSnapshot> place;  // null until the place's facts are collected
  VL_CONTRACT(FolderDetail);
};

struct ReorderPhotosRequest {
  std::vector<std::string> file_names;
  VL_CONTRACT(ReorderPhotosRequest);
};

struct FolderListQuery {
  std::optional<db::FolderStatus> status;
  std::int64_t limit = 100;
  std::int64_t offset = 0;
  VL_CONTRACT(FolderListQuery);
};

}  // namespace vl::contract
