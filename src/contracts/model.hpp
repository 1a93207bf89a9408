#pragma once
// What a wire model's header and a route need of the contract layer, without the JSON library.
// A model declares its contract in its struct and lists its fields once, in the source file of
// its header, where the contract is compiled for good:
//
//   struct PhotoIn {                                   // contracts/photos.hpp
//     std::string path;
//     std::optional<std::string> caption;
//     VL_CONTRACT(PhotoIn);
//   };
//
//   VL_CONTRACT_DEFINE(PhotoIn, VL_FIELD(path).max_len(1000), VL_FIELD(caption).max_len(200));
//                                                      // contracts/photos.cpp, in vl::contract
//
// A list answer adds `VL_CONTRACT_INSTANTIATE(Page<PhotoIn>);` beside it. The field rules are in
// contracts/base.hpp.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_text.hpp"

namespace vl::contract {

using Json = nlohmann::ordered_json;

// A request that does not match its contract. `fields` are dotted wire paths, names only
// (never values); empty when no field can be named (e.g. the body is not JSON).
struct ValidationError : std::runtime_error {
  std::vector<std::string> fields;
  explicit ValidationError(std::vector<std::string> f);
};

template <class C>
class ModelInfo;
class SchemaRegistry;

// Entry points; compiled once per wire model where its fields are listed.
// Parses a request body; throws ValidationError naming the failing paths.
template <class T>
T parse_body(std::string_view body);
// Reads query parameters into the model; unknown parameters are ignored.
template <class T>
T parse_query(const std::multimap<std::string, std::string>& params);
// The response body: compact JSON, non-ASCII as is.
template <class T>
std::string write_body(const T& value);
template <class T>
Json schema_of(SchemaRegistry& reg);

// The shape of every list response.
template <class T>
struct Page {
  std::vector<T> items;
  std::int64_t total = 0;
  static const ModelInfo<Page>& contract();
};

}  // namespace vl::contract

// Declares the model's contract inside its struct.
#define VL_CONTRACT(Name) static const ::vl::contract::ModelInfo<Name>& contract()
