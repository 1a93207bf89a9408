#include "contracts/selectors.hpp"

#include "api/app.hpp"
#include "publish/selector_fetch.hpp"

namespace vl::api {

void mount_selectors(Router& r, publish::SelectorPacks& packs) {
  r.get("/settings/selectors", [&packs](Request&) {
     return contract::SelectorUpdates{packs.downloaded(), 0};
   }).summary = "셀렉터 갱신본 목록";
  // The emergency way back to the shipped packs; the next browser operation loads them.
  r.del("/settings/selectors", [&packs](Request&) {
     const int removed = packs.discard();
     return contract::SelectorUpdates{packs.downloaded(), removed};
   }).summary = "셀렉터 갱신본 버리기";
}

}  // namespace vl::api
