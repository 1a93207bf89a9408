/*
 * Lists the wire fields and limits for creating, editing, listing, streaming, approving and
 * sponsoring posts. The list entry and the detail view draw on one shared macro list, and the
 * detail appends the members it declares itself. Page contracts are compiled here for the two
 * models that are answered as lists, post types and post summaries.
 */
#include "contracts/posts.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

namespace {

// A field of PostSummary listed again for PostDetail, which carries it by inheritance.
template <class Derived, class Base, class T>
Field<Derived, T> summary_field(std::string_view name, T Base::*member) {
  // &PostDetail::title is a pointer to a member of PostSummary, because title is declared there.
  // The cast converts it to the derived class, as Field<PostDetail, T> needs.
  return Field<Derived, T>(name, static_cast<T Derived::*>(member));
}

}  // namespace

VL_CONTRACT_DEFINE(PostTypeItem, VL_FIELD(id), VL_FIELD(name), VL_FIELD(description));
VL_CONTRACT_INSTANTIATE(Page<PostTypeItem>);

VL_CONTRACT_DEFINE(CreatePostRequest, VL_FIELD(topic).min_len(1).max_len(500),
                   VL_FIELD(keywords).max_items(30).max_len(100), VL_FIELD(profile_id).max_len(100),
                   VL_FIELD(post_type).optional(),
                   VL_FIELD(document_ids).max_items(100).max_len(100));

// Each member is a std::optional, so null can mean "leave it". markdown has no length limit here,
// unlike title.
VL_CONTRACT_DEFINE(UpdatePostRequest, VL_FIELD(title).max_len(300), VL_FIELD(markdown),
                   VL_FIELD(tags).max_items(30).max_len(100));

VL_CONTRACT_DEFINE(Citation, VL_FIELD(section_id), VL_FIELD(chunk_id), VL_FIELD(document_id),
                   VL_FIELD(document_title), VL_FIELD(quote));

// Shared by both contracts below, so a new PostSummary member needs one entry here.
#define VL_POST_SUMMARY_FIELDS(F)                                                        \
  F(post_id), F(title), F(topic), F(post_type), F(status), F(created_at), F(updated_at), \
      F(cost_usd), F(published_url)
#define VL_POST_INHERITED(member) summary_field<Self>(#member, &Self::member)

VL_CONTRACT_DEFINE(PostSummary, VL_POST_SUMMARY_FIELDS(VL_FIELD));
VL_CONTRACT_INSTANTIATE(Page<PostSummary>);
VL_CONTRACT_DEFINE(PostDetail, VL_POST_SUMMARY_FIELDS(VL_POST_INHERITED), VL_FIELD(markdown),
                   VL_FIELD(tags), VL_FIELD(citations), VL_FIELD(gates), VL_FIELD(usage),
                   VL_FIELD(error));

#undef VL_POST_INHERITED
#undef VL_POST_SUMMARY_FIELDS

// limit accepts 1 to 200 and is preset to 50 in the struct; offset may not be negative.
VL_CONTRACT_DEFINE(PostListQuery, VL_FIELD(status),
                   VL_FIELD(limit).minimum(1).maximum(200).optional(),
                   VL_FIELD(offset).minimum(0).optional());

VL_CONTRACT_DEFINE(PostProgressEvent, VL_FIELD(post_id), VL_FIELD(status), VL_FIELD(stage),
                   VL_FIELD(message), VL_FIELD(delta));

VL_CONTRACT_DEFINE(ApprovePostResponse, VL_FIELD(post_id), VL_FIELD(status));

VL_CONTRACT_DEFINE(PostSponsor, VL_FIELD(sponsor));

}  // namespace vl::contract
