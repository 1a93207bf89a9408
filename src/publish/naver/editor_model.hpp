#pragma once
// The blog editor's document-model interface, reached by script in the frame that holds the
// editor: reading and writing the whole document and handing photos to its upload service
// without touching the screen. The interface's names come from the selector pack, so a pack
// could otherwise choose what runs in the owner's logged-in page: every name is checked to be a
// plain identifier and travels as a call argument into fixed script text, looked up through
// `globalThis[name]` and property access, never spliced into code.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "publish/naver/editor_document.hpp"

namespace vl::browser {
class Frame;
}

namespace vl::publish {
class SelectorPack;
}

namespace vl::publish::naver::editor_model {

using Json = editor_document::Json;

// The pack's `editorApi` group, checked.
struct EditorApi {
  std::string ns;
  std::string pool;
  std::string getter;
  std::string setter;
  std::vector<std::string> upload_steps;

  // Throws publish.selectors_missing (a SelectorError of kind bad_field as its reason) when a
  // name is missing or is not an identifier ("alert(1)", "a.b").
  static EditorApi from_pack(const SelectorPack& pack);
  Json as_argument() const;
};

// Letters, digits, "_" and "$", not starting with a digit; ASCII only.
bool is_identifier(std::string_view name);

// Whether the frame's editor pool holds an editor; false also when the frame cannot run script.
bool has_editor(const browser::Frame& frame, const EditorApi& api);

// The editor's document, or nothing when the interface (or an answer we can read) is missing.
std::optional<Json> read_document(const browser::Frame& frame, const SelectorPack& pack);
// Whether the editor took the document; a refusal is logged with its reason.
bool write_document(const browser::Frame& frame, const SelectorPack& pack, const Json& document);

// The document's component list (under "document", or at the top), or nothing.
const Json* components_of(const Json& document);
// The document with its component list replaced.
Json with_components(const Json& document, Json components);

// The owner's text look from the first text node of the document's text components.
editor_document::TextStyle text_style(const Json& document);

// Photo types the upload takes, by lower-cased extension; empty for any other.
std::string_view photo_mime(const std::filesystem::path& path);

// Photos that went up, each with its image component, in the order given. A photo that cannot
// go up (unsupported type, unreadable, over the editor's limit, refused) is skipped with a
// warning log line and never stops the rest.
std::vector<std::pair<std::filesystem::path, Json>> upload_photos(
    const browser::Frame& frame, const SelectorPack& pack,
    const std::vector<std::filesystem::path>& paths, std::string_view align);

}  // namespace vl::publish::naver::editor_model
