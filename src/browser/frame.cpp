/*
 * Reads a frame's state and runs scripts in it through the shared Core. A Frame holds just the
 * Core pointer and two ids, so its name, address, parent and detachment are looked up anew on each
 * call and follow the page as it changes. The document text and page-side requests are both
 * scripts passed to evaluate, which checks the owner, insists on an argument array and unwraps the
 * result.
 */
#include "browser/frame.hpp"

#include "browser/core.hpp"
#include "browser/errors.hpp"
#include "browser/locator.hpp"
#include "browser/message.hpp"
#include "core/crypto.hpp"

namespace vl::browser {

using detail::json;

Frame::Frame(std::shared_ptr<detail::Core> core, std::string page_id, std::string frame_id)
    : core_(std::move(core)), page_id_(std::move(page_id)), frame_id_(std::move(frame_id)) {}

// A frame that is gone gives an empty name, and likewise an empty address in url(), instead of an
// error.
std::string Frame::name() const {
  const auto f = core_->frame(frame_id_);
  return f ? f->name : std::string();
}

std::string Frame::url() const {
  const auto f = core_->frame(frame_id_);
  return f ? f->url : std::string();
}

// Having no parent and being gone both give nullopt; is_detached() tells them apart.
std::optional<std::string> Frame::parent_id() const {
  const auto f = core_->frame(frame_id_);
  if (!f || f->parent_id.empty()) return std::nullopt;
  return f->parent_id;
}

bool Frame::is_detached() const {
  return !core_->frame(frame_id_);
}

Json Frame::evaluate(std::string_view function, const Json& args, Millis timeout) const {
  core_->require_owner();
  if (!args.is_array()) throw BrowserError("Script arguments must be a JSON array");
  json r = core_->call_function(page_id_, frame_id_, std::string(function), args, timeout, true);
  // A result without a value, as for a script that returns undefined, becomes JSON null.
  return r.contains("value") ? std::move(r["value"]) : json();
}

Json Frame::evaluate(std::string_view function) const {
  return evaluate(function, json::array());
}

Locator Frame::locator(std::string_view selector) const {
  return Locator(*this, parse_selector(selector), "locator('" + std::string(selector) + "')");
}

std::string Frame::content(Millis timeout) const {
  const Json html = evaluate(R"JS(() => {
    const d = document;
    let out = '';
    if (d.doctype) out = new XMLSerializer().serializeToString(d.doctype) + '\n';
    return out + (d.documentElement ? d.documentElement.outerHTML : '');
  })JS",
                             json::array(), timeout);
  return html.is_string() ? html.get<std::string>() : std::string();
}

// Binary bodies are turned into a string 0x8000 (32768) bytes at a time, because engines limit how
// many arguments one apply call may take; 70000 bytes need three rounds. Each byte becomes one
// character up to 0xFF, the range btoa accepts. An HTTP error status is returned as a normal
// result, since fetch does not reject on it.
FetchResult Frame::fetch(std::string_view url, const FetchOptions& options) const {
  // The page sends the request, so its cookies go with it and never pass through us.
  const Json r = evaluate(R"JS(async (url, binary) => {
    const res = await fetch(url, {credentials: 'include'});
    const out = {status: res.status, url: res.url, type: res.headers.get('content-type') || ''};
    if (binary) {
      const bytes = new Uint8Array(await res.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      out.body = btoa(s);
    } else {
      out.body = await res.text();
    }
    return out;
  })JS",
                          json::array({std::string(url), options.binary}), options.timeout);
  FetchResult out;
  out.status = r.value("status", 0);
  out.url = r.value("url", "");
  out.content_type = r.value("type", "");
  out.body = r.value("body", "");
  if (options.binary) out.body = vl::base64_decode(out.body);
  return out;
}

}  // namespace vl::browser
