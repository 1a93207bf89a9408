#pragma once
// Collecting one place's facts into a snapshot: the chosen place (or, for folders made before
// candidates existed, the first search result), its home page's state and its reviews.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "contracts/folders.hpp"
#include "crawl/facts.hpp"
#include "crawl/place_urls.hpp"
#include "crawl/reader.hpp"
#include "crawl/timings.hpp"
#include "db/connection.hpp"

namespace vl::publish {
class BrowserSession;
class SelectorPack;
}  // namespace vl::publish

namespace vl::crawl {

// Never raises for missing data; raises only what the reader raises (navigation failures).
contract::PlaceSnapshot collect(PlaceReader& reader, const publish::SelectorPack& pack,
                                const PlaceOrigins& origins, std::string_view folder_id,
                                std::string_view query, std::string_view place_id = "",
                                const Timings& timings = {});

// The folder's keyword with white space collapsed; folders.not_found for an unknown folder.
std::string query_for(db::Db& conn, std::string_view folder_id);

// Collects on the browser owner (no retry: a closed window shows) and saves the snapshot, even
// an empty one: that nothing was found is what the review screen must show.
contract::PlaceSnapshot collect_for_folder(db::Db& conn, publish::BrowserSession& session,
                                           std::string_view folder_id, const Timings& timings = {});

// The facts of the place's home page only, for the owner's own business.
PlaceFacts read_place(publish::BrowserSession& session, std::string_view place_id,
                      const Timings& timings = {});

using ReadPlace = std::function<PlaceFacts(std::string_view place_id)>;
// Reads the owner's registered business and stores its position, address and phone; answers the
// updated record (the stored setting's JSON).
nlohmann::ordered_json locate_my_place(db::Db& conn, const ReadPlace& read);

}  // namespace vl::crawl
