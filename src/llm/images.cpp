#include "llm/images.hpp"

#include <vips/vips.h>

#include <fstream>
#include <stdexcept>

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "llm/safe_text.hpp"
#include "platform/shared_library.hpp"
#include "platform/system.hpp"

namespace vl::llm::images {

namespace {

constexpr log::Logger images_log("vellora.images");

// The image library's C entry points, resolved on first use so that starting the engine never
// pays for loading it and its hundred dependencies.
struct Vips {
  decltype(&::vips_init) init;
  decltype(&::vips_cache_set_max) cache_set_max;
  decltype(&::vips_leak_set) leak_set;
  decltype(&::vips_error_buffer) error_buffer;
  decltype(&::vips_error_clear) error_clear;
  decltype(&::vips_thumbnail_buffer) thumbnail_buffer;
  decltype(&::vips_image_get_interpretation) image_get_interpretation;
  decltype(&::vips_image_hasalpha) image_hasalpha;
  decltype(&::vips_image_get_format) image_get_format;
  decltype(&::vips_colourspace) colourspace;
  decltype(&::vips_flatten) flatten;
  decltype(&::vips_cast) cast;
  decltype(&::vips_jpegsave_buffer) jpegsave_buffer;
  decltype(&::vips_array_double_new) array_double_new;
  decltype(&::vips_area_unref) area_unref;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_free) free;
  decltype(&::g_log_set_handler) log_set_handler;
};

// The library's own warnings would reach standard error as bare text, where only JSON lines may go.
void vips_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  images_log.debug("이미지 라이브러리 경고", {{"detail", safe_reason(message ? message : "")}});
}

const Vips* load_vips() {
  static const Vips* loaded = []() -> const Vips* {
    try {
      static const auto lib =
          platform::SharedLibrary::open({"libvips.so.42", "libvips.so", "libvips.42.dylib"});
      static Vips v{};
      lib.bind(v.init, "vips_init");
      lib.bind(v.cache_set_max, "vips_cache_set_max");
      lib.bind(v.leak_set, "vips_leak_set");
      lib.bind(v.error_buffer, "vips_error_buffer");
      lib.bind(v.error_clear, "vips_error_clear");
      lib.bind(v.thumbnail_buffer, "vips_thumbnail_buffer");
      lib.bind(v.image_get_interpretation, "vips_image_get_interpretation");
      lib.bind(v.image_hasalpha, "vips_image_hasalpha");
      lib.bind(v.image_get_format, "vips_image_get_format");
      lib.bind(v.colourspace, "vips_colourspace");
      lib.bind(v.flatten, "vips_flatten");
      lib.bind(v.cast, "vips_cast");
      lib.bind(v.jpegsave_buffer, "vips_jpegsave_buffer");
      lib.bind(v.array_double_new, "vips_array_double_new");
      lib.bind(v.area_unref, "vips_area_unref");
      lib.bind(v.object_unref, "g_object_unref");
      lib.bind(v.free, "g_free");
      lib.bind(v.log_set_handler, "g_log_set_handler");
      v.log_set_handler("VIPS",
                        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                    G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                        vips_message, nullptr);
      if (v.init("vellora") != 0) return nullptr;
      // Cached operations would keep references to buffers already freed, and a new photo
      // landing at a reused address could be answered with an old one.
      v.cache_set_max(0);
      v.leak_set(FALSE);
      return &v;
    } catch (const std::exception& e) {
      images_log.warning("이미지 라이브러리를 불러오지 못했다",
                         {{"detail", safe_reason(e.what())}});
      return nullptr;
    }
  }();
  return loaded;
}

const Vips& vips() {
  const Vips* v = load_vips();
  if (!v) throw std::runtime_error("the image library is not available");
  return *v;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open the file");
  const std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("cannot read the file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) throw std::runtime_error("cannot read the file");
  return bytes;
}

// One image reference; every step of the pipeline hands over a new one.
class Image {
 public:
  explicit Image(VipsImage* image = nullptr) : image_(image) {}
  ~Image() {
    if (image_) vips().object_unref(image_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  VipsImage* get() const { return image_; }
  VipsImage** out() { return &image_; }
  // Takes the result of an operation that wrote into `next`.
  void replace(Image& next) { std::swap(image_, next.image_); }

 private:
  VipsImage* image_;
};

[[noreturn]] void fail(const char* step) {
  const char* text = vips().error_buffer();
  throw std::runtime_error(std::string(step) + ": " + (text ? text : ""));
}

std::string encode(const std::string& source) {
  const Vips& v = vips();
  Image image;
  // The bytes are handed over in memory, never the path: file names with "[…]" would otherwise
  // be read as loader options. Thumbnailing applies the EXIF orientation and shrinks on load.
  if (v.thumbnail_buffer(const_cast<char*>(source.data()), source.size(), image.out(), kMaxSide,
                         "height", kMaxSide, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    fail("decode");
  }
  if (v.image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB) {
    Image next;
    if (v.colourspace(image.get(), next.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
      fail("colourspace");
    }
    image.replace(next);
  }
  if (v.image_hasalpha(image.get())) {
    const double white[] = {255, 255, 255};
    VipsArrayDouble* background = v.array_double_new(white, 3);
    Image next;
    const int rc = v.flatten(image.get(), next.out(), "background", background, nullptr);
    v.area_unref(VIPS_AREA(background));
    if (rc != 0) fail("flatten");
    image.replace(next);
  }
  if (v.image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    Image next;
    if (v.cast(image.get(), next.out(), VIPS_FORMAT_UCHAR, nullptr) != 0) fail("cast");
    image.replace(next);
  }
  void* data = nullptr;
  std::size_t size = 0;
  if (v.jpegsave_buffer(image.get(), &data, &size, "Q", kQuality, "strip", TRUE, nullptr) != 0) {
    fail("encode");
  }
  std::string bytes(static_cast<const char*>(data), size);
  v.free(data);
  return bytes;
}

}  // namespace

std::optional<PreparedImage> for_ai(const std::filesystem::path& path) {
  try {
    const std::string source = read_file(path);
    return PreparedImage{"image/jpeg", encode(source)};
  } catch (const std::exception& e) {
    // The library's message buffer only grows otherwise.
    if (const Vips* v = load_vips()) v->error_clear();
    images_log.warning("사진을 손보지 못해 보내지 않는다",
                       {{"file", platform::path_to_utf8(path.filename())},
                        {"error", exception_type_name(e)},
                        {"detail", safe_reason(e.what())}});
    return std::nullopt;
  }
}

std::string data_url(const PreparedImage& image) {
  return "data:" + image.mime + ";base64," + base64_encode(image.bytes);
}

}  // namespace vl::llm::images
