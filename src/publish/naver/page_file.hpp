#pragma once
// A photo's bytes moved into a page without the engine ever holding the whole photo: the file is
// read, encoded and sent one piece at a time, and the page keeps the decoded bytes under a key
// until a script of ours takes them out as a `File`. Scripts are fixed text; the key and the
// pieces travel only as call arguments.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/enum_text.hpp"

namespace vl::browser {
class Frame;
}

namespace vl::publish::naver::page_file {

// Bytes read and sent per call: 60 KiB of Base64, so that a call's whole message (script, key and
// envelope included) stays under 64 KiB. Larger messages take a slower path inside the browser:
// a 4 MiB photo measured about twice as slow in pieces of 192 KiB to 3 MiB as in pieces of 24 to
// 46 KiB, and a piece also costs the engine several copies of itself on its way to the browser.
// A multiple of 3, so that only a file's last piece needs Base64 padding.
inline constexpr std::size_t kPieceBytes = 45 * 1024;

enum class PageFileKind { unreadable };

struct PageFileError : std::runtime_error {
  PageFileError(PageFileKind kind_, const std::string& text)
      : std::runtime_error(text), kind(kind_) {}
  PageFileKind kind;
};

// Puts the file's bytes into `frame`'s page under `key`, replacing whatever was there, piece by
// piece: each piece is read, Base64-encoded and sent, then its buffer reused for the next, so the
// engine never holds more than one piece. Throws PageFileError (unreadable) when the file cannot
// be opened or read; a file that fails part-way leaves nothing under the key. Browser errors
// pass through.
void put(const browser::Frame& frame, std::string_view key, const std::filesystem::path& file);
// The same in pieces of `piece_bytes` (greater than zero), for measuring and for tests.
void put(const browser::Frame& frame, std::string_view key, const std::filesystem::path& file,
         std::size_t piece_bytes);

// Forgets every file put into the frame's page, and so frees the memory they hold there.
void clear(const browser::Frame& frame);

// An expression evaluating to a function `(key, name, type) => File|null` that takes the pieces
// stored under `key` out of the page (deleting them) and returns them as one `File` with that
// name and type; null when nothing is stored under the key. Embed it verbatim in fixed script
// text, e.g. `const take = <kTakeFile>;`.
extern const std::string_view kTakeFile;

}  // namespace vl::publish::naver::page_file

VL_ENUM_TEXT(vl::publish::naver::page_file::PageFileKind,
             {vl::publish::naver::page_file::PageFileKind::unreadable, "unreadable"});
