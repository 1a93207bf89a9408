/*
 * Describes the mounted routes as an OpenAPI document and, if the option is on, as a readable
 * page. build_openapi walks the router and lets the routes' schema functions fill one registry.
 * mount_docs serves the result as JSON, or places the same JSON between kDocsHead and kDocsTail,
 * where the page's script parses and prints it.
 */
#include <algorithm>
#include <cctype>

#include "api/app.hpp"
#include "contracts/base.hpp"
#include "contracts/health.hpp"
#include "core/ascii.hpp"
#include "core/config.hpp"

namespace vl::api {

namespace {

// The registry is shared by all routes, so its schemas are read only after the loop has given each
// route its turn.
Json build_openapi(const Router& router) {
  contract::SchemaRegistry reg;
  const Json error_ref = reg.ref<contract::ApiError>();
  Json paths = Json::object();
  for (const auto& r : router.routes()) {
    Json op = Json::object();
    if (!r->summary.empty()) op["summary"] = r->summary;
    Json params = Json::array();
    for (const auto& seg : r->segments) {
      // "{id}" becomes the parameter "id": the opening brace marks it, and substr drops the first
      // and last characters. A bare "{}" is too short to count.
      if (seg.size() > 2 && seg.front() == '{') {
        params.push_back({{"name", seg.substr(1, seg.size() - 2)},
                          {"in", "path"},
                          {"required", true},
                          {"schema", {{"type", "string"}}}});
      }
    }
    if (!params.empty()) op["parameters"] = params;
    if (r->request_schema) {
      op["requestBody"] = {
          {"required", true},
          {"content", {{"application/json", {{"schema", r->request_schema(reg)}}}}}};
    }
    Json ok = {{"description", "성공"}};
    if (r->response_schema) {
      ok["content"] = {{"application/json", {{"schema", r->response_schema(reg)}}}};
    }
    op["responses"] = {
        {std::to_string(r->success_status), ok},
        {"default",
         {{"description", "오류"}, {"content", {{"application/json", {{"schema", error_ref}}}}}}}};
    // Routes that share a pattern become methods of one path entry, and OpenAPI expects those keys
    // in lower case.
    paths[r->pattern][ascii_lower(r->method)] = op;
  }
  return {
      {"openapi", "3.1.0"},
      {"info", {{"title", "Vellora Engine"}, {"version", kEngineVersion}}},
      {"paths", paths},
      {"components",
       {{"schemas", reg.schemas()},
        {"securitySchemes",
         {{"token", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-VL-Token"}}}}}}},
      {"security", Json::array({{{"token", Json::array()}}})},
  };
}

// Self-contained: the engine runs offline, so the page loads nothing from elsewhere.
constexpr const char* kDocsHead = R"(<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>Vellora Engine API</title>
<style>body{font-family:sans-serif;margin:2em;max-width:70em}code,pre{background:#f4f4f4}
h2{margin-top:1.5em;font-size:1.1em}pre{padding:.5em;overflow:auto}</style></head>
<body><h1>Vellora Engine API</h1><div id="doc"></div>
<script type="application/json" id="spec">)";

// Closes the script element that kDocsHead leaves open around the JSON. The page is filled through
// textContent, so summaries and schemas show as text and are not parsed as markup.
constexpr const char* kDocsTail = R"(</script>
<script>
const spec = JSON.parse(document.getElementById('spec').textContent);
const doc = document.getElementById('doc');
const add = (tag, text) => { const e = document.createElement(tag); e.textContent = text; doc.appendChild(e); };
add('p', spec.info.title + ' ' + spec.info.version + ' — header X-VL-Token on every request');
for (const [path, ops] of Object.entries(spec.paths)) {
  for (const [method, op] of Object.entries(ops)) {
    add('h2', method.toUpperCase() + ' ' + path + (op.summary ? ' — ' + op.summary : ''));
    if (op.requestBody) add('pre', 'body: ' + JSON.stringify(op.requestBody.content['application/json'].schema, null, 1));
    for (const [status, r] of Object.entries(op.responses)) {
      const schema = r.content ? JSON.stringify(r.content['application/json'].schema) : '';
      add('pre', status + ' ' + schema);
    }
  }
}
add('h2', 'Schemas');
add('pre', JSON.stringify(spec.components.schemas, null, 1));
</script></body></html>
)";

std::string embed_json(const Json& j) {
  // "</" inside a script element would end it early.
  std::string text = j.dump();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In JSON, "</" can occur only within a string, where "\/" means the same as "/", so
    // JSON.parse gives back the original text.
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

void mount_docs(Router& r, const App& app) {
  // The handlers keep this pointer, so the router must outlive them. They build the document per
  // request, which also lists routes mounted after this call.
  const Router* router = &r;
  r.get("/openapi.json", [router](Request&) {
     return Response::json(build_openapi(*router));
   }).summary = "API 설명";
  // Read once while mounting; changing the option later neither adds nor removes the page.
  if (app.options().serve_docs) {
    r.get("/docs", [router](Request&) {
       return Response::html(std::string(kDocsHead) + embed_json(build_openapi(*router)) +
                             kDocsTail);
     }).summary = "API 문서";
  }
}

}  // namespace vl::api
