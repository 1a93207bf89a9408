/*
 * Reads and replaces the document open in the blog editor and uploads photos through the editor's
 * own service, by running scripts in the page. The names of the editor's objects come from the
 * selector pack: EditorApi::from_pack checks them, and they travel to the scripts as an argument
 * rather than as script text. Scripts answer with a flag, JSON text or a small status object,
 * whose type and size are checked here before use. Between a read and a write, plain functions
 * find the component list, swap it in a copy and pick up the text style. A photo is first put into
 * the page, then taken out there by the upload script, and its answer becomes an image component.
 */
#include "publish/naver/editor_model.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "browser/errors.hpp"
#include "browser/frame.hpp"
#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"
#include "publish/naver/page_file.hpp"
#include "publish/selector_pack.hpp"

namespace vl::publish::naver::editor_model {
namespace {

constexpr log::Logger editor_model_log("vellora.publish.editor");

// An editor document of a long post is a few hundred kilobytes; anything near this is no answer
// of the editor's.
constexpr std::size_t kMaxDocumentBytes = 32u << 20;
// One answer describes a single photo, so its bound is far below that of a whole document.
constexpr std::size_t kMaxUploadAnswerBytes = 1u << 20;
constexpr browser::Millis kScriptTimeout{10000};
// Longer than the other scripts get, since this one waits until the service has finished with the
// photo.
constexpr browser::Millis kUploadTimeout{90000};

// Shared by every script: the pool's first editor, whatever kind of collection the pool is.
constexpr std::string_view kFirstEditor = R"JS(
  const firstEditor = (api) => {
    const ns = globalThis[api.ns];
    if (ns === null || (typeof ns !== 'object' && typeof ns !== 'function')) return undefined;
    const pool = ns[api.pool];
    if (pool === null || (typeof pool !== 'object' && typeof pool !== 'function')) return undefined;
    if (Array.isArray(pool)) return pool[0];
    if (pool instanceof Map) return pool.values().next().value;
    const keys = Object.keys(pool);
    return keys.length ? pool[keys[0]] : undefined;
  };
  const uploadService = (api) => {
    let at = firstEditor(api);
    for (const step of api.uploadSteps) {
      if (at === null || at === undefined) return undefined;
      at = at[step];
    }
    return at === null ? undefined : at;
  };
)JS";

// The doubled braces are fmt's way of writing literal ones; braces inside the two inserted texts
// are left alone because they are arguments, not format. The shared helpers come first so that the
// body can call them.
std::string script(std::string_view body) {
  return fmt::format("async (...args) => {{ {}\n{} }}", kFirstEditor, body);
}

const std::string& probe_script() {
  // Built on the first call and kept, so the returned reference stays valid; the other script
  // functions do the same.
  static const std::string s = script(R"JS(
    const ed = firstEditor(args[0]);
    return ed !== undefined && ed !== null;
  )JS");
  return s;
}

const std::string& read_script() {
  // The document comes back as one JSON string, which lets the caller check its size before
  // parsing and keeps its keys in the editor's order. A missing editor, getter or document gives
  // null. The getter is invoked with the editor as "this", since it was looked up as a plain
  // property.
  static const std::string s = script(R"JS(
    const api = args[0];
    const ed = firstEditor(api);
    if (ed === undefined || ed === null) return null;
    const get = ed[api.getter];
    if (typeof get !== 'function') return null;
    const doc = await get.call(ed);
    return doc === undefined || doc === null ? null : JSON.stringify(doc);
  )JS");
  return s;
}

const std::string& write_script() {
  // Only an explicit false from the setter counts as refusal; a setter that returns nothing has
  // succeeded. Parsing sits inside the try, so bad text is reported as a failed set instead of
  // escaping as an exception.
  static const std::string s = script(R"JS(
    const [api, text] = args;
    const ed = firstEditor(api);
    if (ed === undefined || ed === null) return {ok: false, reason: 'no-editor'};
    const set = ed[api.setter];
    if (typeof set !== 'function') return {ok: false, reason: 'no-setter'};
    try {
      const answer = await set.call(ed, JSON.parse(text));
      if (answer === false) return {ok: false, reason: 'set-failed', error: 'refused'};
      return {ok: true};
    } catch (e) {
      return {ok: false, reason: 'set-failed', error: String(e && e.message ? e.message : e)};
    }
  )JS");
  return s;
}

const std::string& service_script() {
  // A max of 0 means no known limit: a missing, non-numeric, infinite or negative value all end up
  // as 0.
  static const std::string s = script(R"JS(
    const service = uploadService(args[0]);
    if (service === undefined) return {present: false};
    const max = Number(service.maxImageUploadSize);
    return {present: true, max: Number.isFinite(max) && max > 0 ? max : 0};
  )JS");
  return s;
}

// The photo is already in the page (page_file): taken out as a File, handed to the service.
const std::string& upload_script() {
  // The service may return an array of promises, so they are awaited together; one file goes in,
  // so only the first result is read. A success without a response is sent as the text "null",
  // which component_of refuses because it is no object. The size limit is tested again here
  // against the File itself.
  static const std::string s = script(std::string(R"JS(
    const [api, key, name, type, id] = args;
    const take = )JS") + std::string(page_file::kTakeFile) +
                                      R"JS(;
    const file = take(key, name, type);
    if (!file) return {ok: false, reason: 'no-file'};
    const service = uploadService(api);
    if (service === undefined) return {ok: false, reason: 'no-upload-service'};
    const max = Number(service.maxImageUploadSize);
    if (Number.isFinite(max) && max > 0 && file.size > max) {
      return {ok: false, reason: 'too-large', size: file.size, max};
    }
    try {
      let results = await service.uploadImagesFromFiles(service.createSourceList(id, file));
      if (Array.isArray(results)) results = await Promise.all(results);
      const first = Array.isArray(results) ? results[0] : undefined;
      if (first && first.code === 'SUCCESS') {
        return {ok: true, response: JSON.stringify(first.response === undefined ? null : first.response)};
      }
      return {ok: false, reason: 'rejected', code: first ? String(first.code) : ''};
    } catch (e) {
      return {ok: false, reason: 'threw', error: String(e && e.message ? e.message : e)};
    }
  )JS");
  return s;
}

// Never returns, which is what lets identifier_of use its iterator straight after the check.
[[noreturn]] void refuse_api(const std::string& what) {
  throw selectors_missing(SelectorError(SelectorFailure::bad_field, what));
}

std::string identifier_of(const PackJson& group, const char* key) {
  const auto it = group.find(key);
  if (it == group.end() || !it->is_string()) refuse_api(fmt::format("editorApi.{} 가 없다", key));
  const std::string v = it->get<std::string>();
  if (!is_identifier(v)) refuse_api(fmt::format("editorApi.{} 가 이름이 아니다: {}", key, v));
  return v;
}

// A value that is no object, a missing key and a non-string all give an empty string, so callers
// need just one test for "not there".
std::string text_at(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> whole_at(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // The range is tested before the cast, because casting a double that does not fit is undefined;
  // the negated form also catches NaN. Below 1e15 a double holds every whole number exactly. So
  // 640.0 gives 640, while 640.5 and -1 give nothing.
  if (!(v >= 0 && v < 1e15) || v != static_cast<double>(static_cast<long long>(v))) {
    return std::nullopt;
  }
  return static_cast<long long>(v);
}

std::optional<Json> parse_bounded(const Json& answer, std::size_t limit) {
  if (!answer.is_string()) return std::nullopt;
  const auto& text = answer.get_ref<const std::string&>();
  // Tested before parsing, so an oversized answer costs no parse.
  if (text.size() > limit) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The editor's upload answer as an image component, or nothing when it is not one.
std::optional<Json> component_of(const Json& response, std::string_view align) {
  if (!response.is_object()) return std::nullopt;
  editor_document::UploadedImage r;
  r.domain = text_at(response, "domain");
  r.url = text_at(response, "url");
  // Without a url or domain there is no image to point at; the sizes and the file name may be
  // missing.
  if (r.url.empty() || r.domain.empty()) return std::nullopt;
  r.width = whole_at(response, "width");
  r.height = whole_at(response, "height");
  r.file_size = whole_at(response, "fileSize");
  r.file_name = text_at(response, "fileName");
  return editor_document::image_component(r, align);
}

// Makes the log text for a failed upload, such as "too-large (12 > 10)". An answer that is no
// object has no reason and reads as "no-answer".
std::string upload_reason(const Json& answer) {
  const std::string reason = text_at(answer, "reason");
  if (reason == "too-large" && answer.contains("size") && answer.contains("max")) {
    return fmt::format("too-large ({} > {})", answer["size"].dump(), answer["max"].dump());
  }
  if (reason == "rejected") return "rejected " + text_at(answer, "code");
  if (reason == "threw") return "threw " + text_at(answer, "error");
  return reason.empty() ? std::string("no-answer") : reason;
}

}  // namespace

// ASCII letters, digits, "_" and "$", at most 128 characters and no leading digit: "$a1" passes,
// "1a" and "a.b" do not. A property path therefore has to be given as separate names.
bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  const auto head = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!head(name.front())) return false;
  for (char c : name) {
    if (!head(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Throws at the first bad field, so an EditorApi that is returned has all its names filled in and
// checked.
EditorApi EditorApi::from_pack(const SelectorPack& pack) {
  const PackJson group = pack.mapping_group("editorApi");
  EditorApi api;
  api.ns = identifier_of(group, "namespace");
  api.pool = identifier_of(group, "editorPool");
  api.getter = identifier_of(group, "getDocument");
  api.setter = identifier_of(group, "setDocument");
  const auto steps = group.find("imageUploadService");
  if (steps == group.end() || !steps->is_array() || steps->empty()) {
    refuse_api("editorApi.imageUploadService 가 이름 목록이 아니다");
  }
  for (const auto& step : *steps) {
    if (!step.is_string() || !is_identifier(step.get<std::string>())) {
      refuse_api("editorApi.imageUploadService 에 이름이 아닌 값이 있다: " + step.dump());
    }
    // Order matters: the scripts follow these names one after another from the editor, so "a", "b"
    // reaches editor.a.b.
    api.upload_steps.push_back(step.get<std::string>());
  }
  return api;
}

// These keys are the ones the scripts read from their first argument; renaming one here means
// renaming it there too.
Json EditorApi::as_argument() const {
  return Json{{"ns", ns},
              {"pool", pool},
              {"getter", getter},
              {"setter", setter},
              {"uploadSteps", upload_steps}};
}

bool has_editor(const browser::Frame& frame, const EditorApi& api) {
  try {
    return frame.evaluate(probe_script(), Json::array({api.as_argument()}), kScriptTimeout) == true;
  } catch (const browser::BrowserClosedError&) {
    // A closed browser must reach the caller, whereas other browser errors below just mean that
    // this frame shows no editor.
    throw;
  } catch (const browser::BrowserError&) {
    return false;
  }
}

std::optional<Json> read_document(const browser::Frame& frame, const SelectorPack& pack) {
  const EditorApi api = EditorApi::from_pack(pack);
  const Json answer =
      frame.evaluate(read_script(), Json::array({api.as_argument()}), kScriptTimeout);
  auto doc = parse_bounded(answer, kMaxDocumentBytes);
  if (!doc || !doc->is_object()) {
    // Null is the script's own answer for "nothing to read" and stays silent; an oversized,
    // malformed or non-object answer is logged. The caller gets nothing in either case.
    if (!answer.is_null()) editor_model_log.warning("에디터 문서를 읽지 못했다");
    return std::nullopt;
  }
  return doc;
}

// A refusal by the script is logged and returned as false, but browser errors and a bad pack are
// thrown to the caller.
bool write_document(const browser::Frame& frame, const SelectorPack& pack, const Json& document) {
  const EditorApi api = EditorApi::from_pack(pack);
  const Json answer = frame.evaluate(
      write_script(), Json::array({api.as_argument(), document.dump()}), kScriptTimeout);
  if (answer.is_object() && answer.value("ok", false) == true) return true;
  editor_model_log.error("문서 주입 실패", {{"reason", text_at(answer, "reason")},
                                            {"error", text_at(answer, "error")}});
  return false;
}

// Looks for the list under "document" first, then at the top level. The pointer leads into the
// argument, so it is valid only while that document lives and is not changed; do not pass a
// temporary.
const Json* components_of(const Json& document) {
  if (!document.is_object()) return nullptr;
  if (const auto inner = document.find("document"); inner != document.end() && inner->is_object()) {
    const auto list = inner->find("components");
    if (list != inner->end() && list->is_array()) return &*list;
  }
  const auto list = document.find("components");
  return list != document.end() && list->is_array() ? &*list : nullptr;
}

// Changes a copy and leaves its other keys alone. An inner "document" object gets the list even if
// it had none, which is also where components_of looks first; failing that, a top-level list is
// replaced, and otherwise a "document" is created.
Json with_components(const Json& document, Json components) {
  Json out = document.is_object() ? document : Json::object();
  if (const auto inner = out.find("document"); inner != out.end() && inner->is_object()) {
    (*inner)["components"] = std::move(components);
  } else if (out.contains("components")) {
    out["components"] = std::move(components);
  } else {
    out["document"] = Json{{"components", std::move(components)}};
  }
  return out;
}

// The first node of the first text paragraph that has nodes decides. Whatever it lacks keeps the
// TextStyle default, and later paragraphs are not consulted.
editor_document::TextStyle text_style(const Json& document) {
  editor_document::TextStyle style;
  const Json* components = components_of(document);
  if (!components) return style;
  for (const auto& c : *components) {
    if (text_at(c, "@ctype") != "text") continue;
    const auto value = c.find("value");
    if (value == c.end() || !value->is_array()) continue;
    for (const auto& paragraph : *value) {
      if (!paragraph.is_object()) continue;
      const auto nodes = paragraph.find("nodes");
      if (nodes == paragraph.end() || !nodes->is_array() || nodes->empty()) continue;
      const Json& node = nodes->front();
      // value() throws on anything but an object, hence the guard; the null used instead makes
      // text_at return empty strings.
      const Json node_style = node.is_object() ? node.value("style", Json::object()) : Json();
      if (auto f = text_at(node_style, "fontFamily"); !f.empty()) style.font_family = f;
      if (auto s = text_at(node_style, "fontSizeCode"); !s.empty()) style.body_size = s;
      const Json para_style = paragraph.value("style", Json::object());
      if (auto a = text_at(para_style, "align"); !a.empty()) style.align = a;
      return style;
    }
  }
  return style;
}

// Goes by the extension alone, without regard to case, so "A.JPG" is image/jpeg. An empty result
// marks an unsupported format.
std::string_view photo_mime(const std::filesystem::path& path) {
  const std::string ext = ascii_lower(path.extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  return {};
}

std::vector<std::pair<std::filesystem::path, Json>> upload_photos(
    const browser::Frame& frame, const SelectorPack& pack,
    const std::vector<std::filesystem::path>& paths, std::string_view align) {
  // Holds successes only, in the order of the request, so it can be shorter than the input; each
  // entry carries its path because positions need not match.
  std::vector<std::pair<std::filesystem::path, Json>> out;
  if (paths.empty()) return out;
  const EditorApi api = EditorApi::from_pack(pack);
  const Json api_arg = api.as_argument();
  const Json service = frame.evaluate(service_script(), Json::array({api_arg}), kScriptTimeout);
  const bool present = service.is_object() && service.value("present", false) == true;
  const auto max = present ? whole_at(service, "max").value_or(0) : 0;
  // Together with the index this makes the upload ids: the index separates photos within a batch,
  // the time separates one batch from another.
  const long long batch_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock()->now().time_since_epoch())
          .count();
  // Starts from an empty store, so that nothing left from an earlier batch is under the keys used
  // below.
  page_file::clear(frame);
  // Whatever ends the loop, no photo's bytes stay behind in the owner's page.
  struct Cleared {
    const browser::Frame& frame;
    ~Cleared() {
      try {
        // Swallowed because a destructor that throws while another exception is passing through
        // would end the program.
        page_file::clear(frame);
      } catch (const std::exception&) {
      }
    }
  } cleared{frame};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& path = paths[i];
    const std::string name = platform::path_to_utf8(path.filename());
    const std::string_view mime = photo_mime(path);
    if (mime.empty()) {
      editor_model_log.warning("지원하지 않는 사진 형식", {{"file", name}});
      continue;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The error code is tested first, since the size means nothing after a failure. The second
    // test turns away directories and other things that are not plain files.
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
      editor_model_log.warning("사진을 읽지 못했다", {{"file", name}});
      continue;
    }
    // Tested inside the loop, so every readable photo gets its own line in the log rather than the
    // batch ending with one.
    if (!present) {
      editor_model_log.warning("사진 업로드 실패",
                               {{"file", name}, {"reason", "no-upload-service"}});
      continue;
    }
    // Checked before a byte is read or encoded: the editor would refuse it anyway.
    if (max > 0 && size > static_cast<std::uintmax_t>(max)) {
      editor_model_log.warning(
          "사진 업로드 실패",
          {{"file", name}, {"reason", fmt::format("too-large ({} > {})", size, max)}});
      continue;
    }
    // Keyed by position, not by name: two photos called "a.jpg" in different folders must not
    // overwrite each other.
    const std::string key = "photo-" + std::to_string(i);
    try {
      // Has to come before the upload script, which finds the file in the page by this key.
      page_file::put(frame, key, path);
    } catch (const page_file::PageFileError&) {
      editor_model_log.warning("사진을 읽지 못했다", {{"file", name}});
      continue;
    } catch (const browser::BrowserClosedError&) {
      throw;
    } catch (const browser::BrowserError& e) {
      // One photo that cannot reach the page never stops the post.
      editor_model_log.warning("사진 업로드 실패", {{"file", name}, {"reason", e.what()}});
      continue;
    }
    const std::string id = fmt::format("vl-{}-{}", i, batch_ms);
    Json answer;
    try {
      answer =
          frame.evaluate(upload_script(), Json::array({api_arg, key, name, std::string(mime), id}),
                         kUploadTimeout);
    } catch (const browser::BrowserClosedError&) {
      throw;
    } catch (const browser::BrowserError& e) {
      editor_model_log.warning("사진 업로드 실패", {{"file", name}, {"reason", e.what()}});
      continue;
    }
    std::optional<Json> component;
    if (answer.is_object() && answer.value("ok", false) == true) {
      // If the key is missing, the lookup yields null, which parse_bounded rejects; that photo is
      // then logged as "bad-response".
      if (auto response = parse_bounded(answer["response"], kMaxUploadAnswerBytes)) {
        component = component_of(*response, align);
      }
      if (!component) {
        editor_model_log.warning("사진 업로드 실패", {{"file", name}, {"reason", "bad-response"}});
        continue;
      }
    } else {
      editor_model_log.warning("사진 업로드 실패",
                               {{"file", name}, {"reason", upload_reason(answer)}});
      continue;
    }
    out.emplace_back(path, std::move(*component));
  }
  editor_model_log.info("사진 업로드", {{"requested", static_cast<std::int64_t>(paths.size())},
                                        {"uploaded", static_cast<std::int64_t>(out.size())}});
  return out;
}

}  // namespace vl::publish::naver::editor_model
