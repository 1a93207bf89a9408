/*
 * Lists the wire fields and limits of the folder requests, the folder answers and the place facts,
 * so that these contracts are compiled in one place. The list entry and the detail view share one
 * macro list of fields. The entry uses that list directly, while the detail, which inherits the
 * members, passes each through a member-pointer conversion and then adds its photos and place.
 */
#include "contracts/folders.hpp"

#include <algorithm>

#include "contracts/base.hpp"
#include "core/errors.hpp"
#include "text/space.hpp"

namespace vl::contract {

namespace {

// A field of FolderSummary listed again for FolderDetail, which carries it by inheritance.
template <class Derived, class Base, class T>
Field<Derived, T> inherited(std::string_view name, T Base::*member) {
  // For an inherited member, &FolderDetail::keyword has the type std::string FolderSummary::*. The
  // cast makes it a pointer to a member of FolderDetail, so that the field belongs to the same
  // model as photos and place.
  return Field<Derived, T>(name, static_cast<T Derived::*>(member));
}

}  // namespace

// keyword is the only member that is neither a std::optional nor marked optional().
VL_CONTRACT_DEFINE(CreateFolderRequest, VL_FIELD(keyword).max_len(100), VL_FIELD(photos).optional(),
                   VL_FIELD(force).optional(), VL_FIELD(mode).optional(),
                   VL_FIELD(visibility).optional(), VL_FIELD(publish_at),
                   VL_FIELD(headings).optional(), VL_FIELD(place_id).optional(), VL_FIELD(source),
                   VL_FIELD(facts_memo).max_len(2000).optional(),
                   VL_FIELD(title).max_len(100).optional(), VL_FIELD(with_business).optional(),
                   VL_FIELD(use_reference).optional(),
                   VL_FIELD(reference_ids).max_items(3).optional(), VL_FIELD(sponsor));

VL_CONTRACT_DEFINE(FolderPhoto, VL_FIELD(file_name), VL_FIELD(ordinal), VL_FIELD(bytes),
                   VL_FIELD(category), VL_FIELD(confidence), VL_FIELD(caption),
                   VL_FIELD(photo_group), VL_FIELD(is_best), VL_FIELD(has_person),
                   VL_FIELD(unusable), VL_FIELD(media_title), VL_FIELD(dropped_reason));

VL_CONTRACT_DEFINE(MenuItem, VL_FIELD(name), VL_FIELD(price).optional());
VL_CONTRACT_DEFINE(BusinessHour, VL_FIELD(day), VL_FIELD(hours));
// latitude, longitude and rating are std::optional, which tells an unread number from a real 0;
// unread texts are empty strings instead.
VL_CONTRACT_DEFINE(PlaceSnapshot, VL_FIELD(folder_id), VL_FIELD(query), VL_FIELD(source),
                   VL_FIELD(source_url).optional(), VL_FIELD(place_name).optional(),
                   VL_FIELD(category).optional(), VL_FIELD(address).optional(),
                   VL_FIELD(phone).optional(), VL_FIELD(directions).optional(), VL_FIELD(latitude),
                   VL_FIELD(longitude), VL_FIELD(description).optional(),
                   VL_FIELD(business_hours).max_items(8).optional(),
                   VL_FIELD(menus).max_items(40).optional(),
                   VL_FIELD(review_keywords).max_items(10).optional(),
                   VL_FIELD(rating).minimum(0).maximum(5), VL_FIELD(review_count).optional(),
                   VL_FIELD(filled_fields).optional(), VL_FIELD(collected_at));

// A member added to FolderSummary is listed here once and reaches both contracts. F is the macro
// that turns a name into a field.
#define VL_SUMMARY_FIELDS(F)                                                                 \
  F(folder_id), F(dir_name), F(base_name), F(keyword), F(status), F(photo_count),            \
      F(unsupported_count), F(mode), F(visibility), F(publish_at), F(source), F(unverified), \
      F(public_blocked), F(used_photo_count), F(post_id), F(error), F(first_seen_at),        \
      F(updated_at), F(published_at), F(photos_cleared_at), F(from_draft)
#define VL_INHERITED(member) inherited<Self>(#member, &Self::member)

VL_CONTRACT_DEFINE(FolderSummary, VL_SUMMARY_FIELDS(VL_FIELD));
VL_CONTRACT_INSTANTIATE(Page<FolderSummary>);
VL_CONTRACT_DEFINE(FolderDetail, VL_SUMMARY_FIELDS(VL_INHERITED), VL_FIELD(photos),
                   VL_FIELD(place));

#undef VL_INHERITED
#undef VL_SUMMARY_FIELDS

VL_CONTRACT_DEFINE(ReorderPhotosRequest, VL_FIELD(file_names));

// limit accepts 1 to 500 and offset starts at 0 with no upper bound here; the struct presets them
// to 100 and 0.
VL_CONTRACT_DEFINE(FolderListQuery, VL_FIELD(status),
                   VL_FIELD(limit).minimum(1).maximum(500).optional(),
                   VL_FIELD(offset).minimum(0).optional());

}  // namespace vl::contract
