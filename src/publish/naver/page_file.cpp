#include "publish/naver/page_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <vector>

#include "browser/frame.hpp"
#include "platform/system.hpp"

namespace vl::publish::naver::page_file {

namespace {

using nlohmann::json;

// Each script spells out the store it works on: globalThis[Symbol.for('vellora.files')], a Map from
// key to the pieces put so far, as Uint8Arrays.

constexpr std::string_view kStartScript = R"JS((key) => {
  const id = Symbol.for('vellora.files');
  if (!(globalThis[id] instanceof Map)) globalThis[id] = new Map();
  globalThis[id].set(key, []);
})JS";

// Uint8Array.fromBase64 where the browser has it (no binary string in between), else atob. A
// missing key means the file was taken, cleared or lost with its document part-way: going on would
// leave a short file.
constexpr std::string_view kPieceScript = R"JS((key, piece) => {
  const store = globalThis[Symbol.for('vellora.files')];
  const pieces = store instanceof Map ? store.get(key) : undefined;
  if (!Array.isArray(pieces)) throw new Error('the file is gone from the page part-way');
  if (typeof Uint8Array.fromBase64 === 'function') {
    pieces.push(Uint8Array.fromBase64(piece));
    return;
  }
  const bin = atob(piece);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  pieces.push(bytes);
})JS";

constexpr std::string_view kForgetScript = R"JS((key) => {
  const store = globalThis[Symbol.for('vellora.files')];
  if (store instanceof Map) store.delete(key);
})JS";

constexpr std::string_view kClearScript = R"JS(() => {
  const store = globalThis[Symbol.for('vellora.files')];
  if (store instanceof Map) store.clear();
})JS";

// Writes straight into `out`, whose capacity is kept from one piece to the next.
void encode_piece(const char* bytes, std::size_t n, std::string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.resize((n + 2) / 3 * 4);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{b[i]} << 16;
    if (rest == 2) v |= std::uint32_t{b[i + 1]} << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

[[noreturn]] void unreadable(const std::filesystem::path& file) {
  throw PageFileError(PageFileKind::unreadable,
                      "cannot read the file " + platform::path_to_utf8(file));
}

// After a failure part-way, so that nobody takes half a file; the page may be gone already.
void forget_quietly(const browser::Frame& frame, std::string_view key) {
  try {
    frame.evaluate(kForgetScript, json::array({std::string(key)}));
  } catch (...) {
  }
}

}  // namespace

const std::string_view kTakeFile = R"JS(((key, name, type) => {
  const store = globalThis[Symbol.for('vellora.files')];
  if (!(store instanceof Map) || !store.has(key)) return null;
  const pieces = store.get(key);
  store.delete(key);
  return new File(pieces, String(name), {type: String(type)});
}))JS";

void put(const browser::Frame& frame, std::string_view key, const std::filesystem::path& file) {
  put(frame, key, file, kPieceBytes);
}

void put(const browser::Frame& frame, std::string_view key, const std::filesystem::path& file,
         std::size_t piece_bytes) {
  if (piece_bytes == 0) throw std::invalid_argument("page_file::put: a piece of zero bytes");
  std::ifstream in(file, std::ios::binary);
  if (!in) unreadable(file);
  std::vector<char> buffer(piece_bytes);
  // The piece is encoded into the argument list itself: no copy of it on this side.
  json args = json::array({std::string(key), std::string()});
  std::string& text = args[1].get_ref<std::string&>();
  frame.evaluate(kStartScript, json::array({args[0]}));
  try {
    while (true) {
      in.read(buffer.data(), static_cast<std::streamsize>(piece_bytes));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (in.bad() || (in.fail() && !in.eof())) unreadable(file);
      if (got == 0) break;
      encode_piece(buffer.data(), got, text);
      frame.evaluate(kPieceScript, args);
      if (in.eof()) break;
    }
  } catch (...) {
    forget_quietly(frame, key);
    throw;
  }
}

void clear(const browser::Frame& frame) {
  frame.evaluate(kClearScript);
}

}  // namespace vl::publish::naver::page_file
