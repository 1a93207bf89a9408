#pragma once
// The owner's own business, registered once in the settings: posts written without a place can
// carry its business card. Stored as camelCase JSON under one setting.
#include <optional>
#include <string_view>

#include "contracts/settings.hpp"

namespace vl::db {
class Db;
}

namespace vl::settings::my_place {

inline constexpr std::string_view kKey = "content.myPlace";

// None when absent; a stored value that no longer fits is logged and read as none (the owner
// simply picks the place again).
std::optional<contract::MyPlace> get(db::Db& db);
// The same place without coordinates (the screen sent only a changed booking link) keeps the
// stored position, and the stored address and phone where the new ones are empty; anything else
// is taken as sent.
contract::MyPlace merged(const std::optional<contract::MyPlace>& old, contract::MyPlace fresh);
void save(db::Db& db, const contract::MyPlace& place);
void forget(db::Db& db);

// What the field limits cannot say: a place id of digits only, and a booking link the editor can
// take (trimmed). Throws a 422 naming the problem in the owner's words.
contract::MyPlace checked(contract::MyPlace place);

}  // namespace vl::settings::my_place
