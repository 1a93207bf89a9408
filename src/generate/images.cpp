#include "generate/images.hpp"

#include <openssl/evp.h>
#include <vips/vips8>

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "generate/safe_text.hpp"
#include "platform/system.hpp"

namespace vl::generate::images {

namespace {

const log::Logger& logger() {
  static const log::Logger l("vellora.images");
  return l;
}

// The library's own warnings would reach standard error as bare text, where only JSON lines may go.
void vips_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  logger().debug("이미지 라이브러리 경고", {{"detail", safe_reason(message ? message : "")}});
}

void start_vips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      vips_message, nullptr);
    ok = VIPS_INIT("vellora") == 0;
    if (!ok) return;
    // Cached operations would keep references to buffers already freed, and a new photo landing
    // at a reused address could be answered with an old one.
    vips_cache_set_max(0);
    vips_leak_set(FALSE);
  });
  if (!ok) throw std::runtime_error("the image library did not start");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the file");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A blob that borrows the bytes: the caller keeps them alive until encoding has finished.
struct BorrowedBlob {
  VipsBlob* blob;
  explicit BorrowedBlob(const std::string& bytes)
      : blob(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~BorrowedBlob() { vips_area_unref(VIPS_AREA(blob)); }
  BorrowedBlob(const BorrowedBlob&) = delete;
  BorrowedBlob& operator=(const BorrowedBlob&) = delete;
};

std::string encode(const std::string& source) {
  using vips::VImage;
  BorrowedBlob in(source);
  // The bytes are handed over in memory, never the path: file names with "[…]" would otherwise
  // be read as loader options. Thumbnailing applies the EXIF orientation and shrinks on load.
  VImage image = VImage::thumbnail_buffer(
      in.blob, kMaxSide, VImage::option()->set("height", kMaxSide)->set("size", VIPS_SIZE_DOWN));
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (image.has_alpha()) {
    image = image.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
  }
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  VipsBlob* out = image.jpegsave_buffer(VImage::option()->set("Q", kQuality)->set("strip", true));
  std::size_t size = 0;
  const void* data = vips_blob_get(out, &size);
  std::string bytes(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(out));
  return bytes;
}

}  // namespace

std::optional<PreparedImage> for_ai(const std::filesystem::path& path) {
  try {
    start_vips();
    const std::string source = read_file(path);
    return PreparedImage{"image/jpeg", encode(source)};
  } catch (const std::exception& e) {
    vips_error_clear();  // the library's message buffer only grows otherwise
    logger().warning("사진을 손보지 못해 보내지 않는다",
                     {{"file", platform::path_to_utf8(path.filename())},
                      {"error", exception_type_name(e)},
                      {"detail", safe_reason(e.what())}});
    return std::nullopt;
  }
}

std::string data_url(const PreparedImage& image) {
  std::string encoded(4 * ((image.bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(image.bytes.data()),
                                static_cast<int>(image.bytes.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "data:" + image.mime + ";base64," + encoded;
}

}  // namespace vl::generate::images
