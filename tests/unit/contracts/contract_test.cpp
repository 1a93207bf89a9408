/*
 * Declares small request types with the contract macros and checks what follows from one
 * declaration: parsing of bodies and queries, the fields named on failure, JSON output and the
 * schema. Input goes through parse_body or parse_query, which return the filled struct or throw a
 * ValidationError listing wire paths. Changing a limit or a default in the declarations changes
 * what several tests expect.
 */
#include <gtest/gtest.h>

#include "contracts/base.hpp"

namespace vl::contract {
namespace {

enum class Finish { publish, draft };
}  // namespace
}  // namespace vl::contract

// Stands outside every namespace, which is why they are closed above and opened again below. The
// wire text may differ from the enumerator: publish is written as "public".
VL_ENUM_TEXT(vl::contract::Finish, {vl::contract::Finish::publish, "public"},
             {vl::contract::Finish::draft, "draft"});

namespace vl::contract {
namespace {

struct PhotoIn {
  std::string path;
  std::optional<std::string> caption;
  VL_CONTRACT(PhotoIn);
};
// `caption` may be left out without optional(), because its type already allows for no value.
VL_CONTRACT_FIELDS(PhotoIn, VL_FIELD(path).min_len(1).max_len(10), VL_FIELD(caption));

struct CreatePost {
  std::string keyword;
  std::vector<PhotoIn> photos;
  std::optional<std::string> place_id;
  int photo_limit = 20;
  Finish finish = Finish::draft;
  std::vector<std::string> tags;
  VL_CONTRACT(CreatePost);
};
// A field marked optional() keeps its member default when absent, while `keyword` and `photos`
// must be present. On a list of strings max_len limits each string, not the number of items.
VL_CONTRACT_FIELDS(CreatePost, VL_FIELD(keyword).max_len(3), VL_FIELD(photos).min_items(1),
                   VL_FIELD(place_id), VL_FIELD(photo_limit).optional().minimum(1).maximum(50),
                   VL_FIELD(finish).optional(), VL_FIELD(tags).optional().max_len(2));

// An empty result means either that the body was accepted or that the failure named no field, so a
// test that must tell these apart has to catch the error itself.
std::vector<std::string> failing_fields(const std::string& body) {
  try {
    parse_body<CreatePost>(body);
  } catch (const ValidationError& e) {
    return e.fields;
  }
  return {};
}

TEST(Contract, AcceptsCamelAndSnakeNames) {
  for (const char* body : {R"({"keyword":"커피","photos":[{"path":"a.jpg"}],"placeId":"p1"})",
                           R"({"keyword":"커피","photos":[{"path":"a.jpg"}],"place_id":"p1"})"}) {
    SCOPED_TRACE(body);
    auto m = parse_body<CreatePost>(body);
    EXPECT_EQ(m.place_id, "p1");
    EXPECT_EQ(m.photos.at(0).path, "a.jpg");
    EXPECT_EQ(m.photo_limit, 20);  // absent optional field keeps its default
    EXPECT_EQ(m.finish, Finish::draft);
  }
}

TEST(Contract, NamesEveryFailingFieldByItsDottedWirePath) {
  struct Case {
    const char* body;
    std::vector<std::string> fields;
  };
  // Paths use list indexes and wire names, as in photos.1.bogus and photoLimit. Lengths count code
  // points: ten Korean syllables take 30 bytes in UTF-8 and still pass a limit of 10. When both
  // spellings of a field are sent, the second one is reported. The last case shows that parsing
  // goes on after a failure and collects them all.
  const Case cases[] = {
      {R"({"keyword":"a","photos":[{"path":"a"}],"extra":1})", {"extra"}},
      {R"({"keyword":"a","photos":[{"path":"a"},{"path":"b","bogus":true}]})", {"photos.1.bogus"}},
      {R"({"keyword":"a","photos":[{"path":""}]})", {"photos.0.path"}},
      {R"({"photos":[{"path":"a"}]})", {"keyword"}},
      {R"({"keyword":"a","photos":[]})", {"photos"}},
      {R"({"keyword":"abcd","photos":[{"path":"a"}]})", {"keyword"}},
      {R"({"keyword":"가나다","photos":[{"path":"가나다라마바사아자차"}]})", {}},  // code points
      {R"({"keyword":"가나다라","photos":[{"path":"a"}]})", {"keyword"}},
      {R"({"keyword":"a","photos":[{"path":"a"}],"photoLimit":"3"})", {"photoLimit"}},
      {R"({"keyword":"a","photos":[{"path":"a"}],"photoLimit":51})", {"photoLimit"}},
      {R"({"keyword":"a","photos":[{"path":"a"}],"photoLimit":1.5})", {"photoLimit"}},
      {R"({"keyword":"a","photos":[{"path":"a"}],"finish":"scheduled"})", {"finish"}},
      {R"({"keyword":"a","photos":[{"path":"a"}],"tags":["ab","abc"]})", {"tags.1"}},
      {R"({"keyword":null,"photos":[{"path":"a"}]})", {"keyword"}},
      {R"({"keyword":"a","photos":[{"path":"a"}],"placeId":"x","place_id":"y"})", {"place_id"}},
      {R"({"keyword":1,"photos":{"path":"a"},"z":0})", {"keyword", "photos", "z"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    EXPECT_EQ(failing_fields(tc.body), tc.fields);
  }
}

TEST(Contract, BodyThatIsNotAnObjectNamesNoField) {
  for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"keyword\":"}) {
    SCOPED_TRACE(body);
    try {
      parse_body<CreatePost>(body);
      // ADD_FAILURE does not leave the test, so the remaining bodies are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& e) {
      EXPECT_TRUE(e.fields.empty());
    }
  }
}

TEST(Contract, WritesCamelCaseInDeclaredOrderWithNulls) {
  CreatePost m;
  m.keyword = "커피";
  m.photos = {PhotoIn{"a.jpg", std::nullopt}};
  m.finish = Finish::publish;
  // An empty optional is written as null and an empty list as [], so no declared field is missing
  // from the output.
  EXPECT_EQ(to_json(m).dump(),
            R"({"keyword":"커피","photos":[{"path":"a.jpg","caption":null}],"placeId":null,)"
            R"("photoLimit":20,"finish":"public","tags":[]})");
}

TEST(Contract, SchemaCarriesNamesLimitsAndReferences) {
  SchemaRegistry reg;
  // Asking for a reference also registers the schema, together with that of the nested PhotoIn,
  // which is checked at the end.
  EXPECT_EQ(reg.ref<CreatePost>()["$ref"], "#/components/schemas/CreatePost");
  const Json& s = reg.schemas().at("CreatePost");
  EXPECT_EQ(s["required"], Json::array({"keyword", "photos"}));
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["properties"]["keyword"]["maxLength"], 3);
  EXPECT_EQ(s["properties"]["photos"]["items"]["$ref"], "#/components/schemas/PhotoIn");
  // An optional member becomes a type that allows null, whereas optional() only keeps a field out
  // of the required list.
  EXPECT_EQ(s["properties"]["placeId"]["type"], Json::array({"string", "null"}));
  EXPECT_EQ(s["properties"]["finish"]["enum"], Json::array({"public", "draft"}));
  EXPECT_EQ(s["properties"]["tags"]["items"]["maxLength"], 2);
  EXPECT_TRUE(reg.schemas().contains("PhotoIn"));
}

struct ListQuery {
  int limit = 20;
  std::optional<std::string> status;
  bool hidden = false;
  VL_CONTRACT(ListQuery);
};
VL_CONTRACT_FIELDS(ListQuery, VL_FIELD(limit).optional().minimum(1), VL_FIELD(status),
                   VL_FIELD(hidden).optional());

TEST(Contract, QueryTextIsReadIntoFieldTypes) {
  // The unknown name `utm` is ignored here, although an unknown field in a body is refused.
  auto q = parse_query<ListQuery>({{"limit", "5"}, {"hidden", "true"}, {"utm", "x"}});
  EXPECT_EQ(q.limit, 5);
  EXPECT_TRUE(q.hidden);
  EXPECT_FALSE(q.status);
  try {
    parse_query<ListQuery>({{"limit", "five"}, {"hidden", "maybe"}});
    ADD_FAILURE() << "accepted";
  } catch (const ValidationError& e) {
    // Both failures are reported, in alphabetical order and not in the declared one.
    EXPECT_EQ(e.fields, (std::vector<std::string>{"hidden", "limit"}));
  }
}

TEST(Contract, PageWrapsItemsWithTotal) {
  // The total is given separately and need not match the number of items: one item here, 7 in all.
  Page<PhotoIn> page{{PhotoIn{"a", "b"}}, 7};
  EXPECT_EQ(to_json(page).dump(), R"({"items":[{"path":"a","caption":"b"}],"total":7})");
  EXPECT_EQ(Page<PhotoIn>::contract().name(), "Page_PhotoIn");
}

TEST(Contract, CamelCaseOfSnakeNames) {
  EXPECT_EQ(camel_case("post_id"), "postId");
  EXPECT_EQ(camel_case("created_at"), "createdAt");
  EXPECT_EQ(camel_case("status"), "status");
  // Every letter after an underscore is raised, even when the parts are single letters.
  EXPECT_EQ(camel_case("a_b_c"), "aBC");
}

}  // namespace
}  // namespace vl::contract
