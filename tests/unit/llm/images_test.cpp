#include "llm/images.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <fstream>
#include <iterator>

#include "core/crypto.hpp"
#include "llm/client.hpp"
#include "llm/gateway.hpp"
#include "support/fake_provider.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::llm {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}
void put32(std::string& s, unsigned v) {
  put16(s, v >> 16);
  put16(s, v & 0xffff);
}
void entry(std::string& s, unsigned tag, unsigned type, unsigned count, unsigned value) {
  put16(s, tag);
  put16(s, type);
  put32(s, count);
  put32(s, value);
}

// A big-endian EXIF block: IFD0 with Orientation 6 and a pointer to a GPS IFD holding a
// latitude (37° 33' 59" N), the kind of data that must never leave the PC.
std::string exif_block() {
  std::string tiff = "MM";
  put16(tiff, 42);
  put32(tiff, 8);  // IFD0 right after the header
  // IFD0: 2 entries → 2 + 2×12 + 4 = 30 bytes, GPS IFD at 38.
  put16(tiff, 2);
  entry(tiff, 0x0112, 3, 1, 6u << 16);  // Orientation, SHORT, left-justified
  entry(tiff, 0x8825, 4, 1, 38);        // GPSInfo IFD
  put32(tiff, 0);
  // GPS IFD: 2 entries → 30 bytes, rationals at 68.
  put16(tiff, 2);
  entry(tiff, 0x0001, 2, 2, static_cast<unsigned>('N') << 24);  // GPSLatitudeRef "N\0"
  entry(tiff, 0x0002, 5, 3, 68);                                // GPSLatitude
  put32(tiff, 0);
  for (unsigned v : {37u, 1u, 33u, 1u, 59u, 1u}) put32(tiff, v);
  return std::string("Exif\0\0", 6) + tiff;
}

// Splices an APP1 segment right after the start-of-image marker.
std::string with_exif(const std::string& jpeg) {
  const std::string payload = exif_block();
  std::string app1 = "\xFF\xE1";
  put16(app1, static_cast<unsigned>(payload.size() + 2));
  return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

// Stored sideways: a 4000×3000 frame, bright in its top-left corner, that a camera held upright
// marked as orientation 6 (rotate 90° clockwise to view).
std::string camera_photo() {
  using vips::VImage;
  VImage img =
      (VImage::black(4000, 3000, VImage::option()->set("bands", 3)) + 60).cast(VIPS_FORMAT_UCHAR);
  img = img.copy_memory();  // drawing works in place
  img.draw_rect({250, 250, 250}, 0, 0, 400, 400, VImage::option()->set("fill", true));
  VipsBlob* blob = img.jpegsave_buffer(VImage::option()->set("Q", 90)->set("strip", true));
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string bytes(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return with_exif(bytes);
}

// Every marker segment before the image data.
std::vector<unsigned> markers(const std::string& jpeg) {
  std::vector<unsigned> out;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
    const unsigned marker = static_cast<unsigned char>(jpeg[i + 1]);
    out.push_back(marker);
    if (marker == 0xDA) break;  // start of scan
    const unsigned len =
        static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
    i += 2 + len;
  }
  return out;
}

class ForAi : public ::testing::Test {
 protected:
  // The fixtures are made with the image library before the code under test starts it.
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("vl-tests"), 0); }
  test::TempDir dir{"vl-images"};
  test::LogCapture logs;
};

TEST_F(ForAi, PhotoIsUprightShrunkAndWithoutAnyMetadata) {
  const auto path = dir / "IMG_0001.jpg";
  const std::string source = camera_photo();
  write_all(path, source);
  {
    // The fixture really carries what must be removed.
    vips::VImage in = vips::VImage::new_from_file(path.c_str());
    ASSERT_EQ(in.get_int("orientation"), 6);
    ASSERT_NE(in.get_typeof("exif-ifd3-GPSLatitude"), 0u);
  }

  const auto prepared = images::for_ai(path);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->mime, "image/jpeg");
  EXPECT_EQ(read_all(path), source);  // the file on disk is unchanged

  const std::string& out = prepared->bytes;
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.substr(0, 2), "\xFF\xD8");
  for (unsigned m : markers(out)) {
    EXPECT_FALSE(m >= 0xE1 && m <= 0xEF) << "APPn segment " << std::hex << m;
    EXPECT_NE(m, 0xFEu) << "comment segment";
  }
  EXPECT_EQ(out.find("Exif"), std::string::npos);

  vips::VImage img = vips::VImage::new_from_buffer(out.data(), out.size(), "");
  EXPECT_EQ(img.width(), 1536);
  EXPECT_EQ(img.height(), 2048);
  EXPECT_EQ(img.bands(), 3);
  EXPECT_EQ(img.get_typeof("orientation"), 0u);
  EXPECT_EQ(img.get_typeof("exif-data"), 0u);
  // Rotated clockwise: the bright corner moved from top-left to top-right.
  EXPECT_GT(img.getpoint(1536 - 20, 20)[0], 200);
  EXPECT_LT(img.getpoint(20, 20)[0], 100);
}

TEST_F(ForAi, PhotoReachesTheProviderUprightShrunkAndWithoutAnyMetadata) {
  const auto path = dir / "IMG_0002.jpg";
  const std::string source = camera_photo();
  write_all(path, source);
  test::FakeProvider fake;
  fake.start();
  const auto client = make_http_client(fake.endpoints());
  ChatRequest request;
  request.model = "gpt-4.1-mini";
  request.messages = {llm::image_message("사진을 설명해 줘", {path}).message};
  request.timeout = std::chrono::seconds(10);
  client->chat(request, "sk-test-0123456789abcdef");
  EXPECT_EQ(read_all(path), source);

  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string url = seen[0].body["messages"][0]["content"][1]["image_url"]["url"];
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const std::string sent = base64_decode(std::string_view(url).substr(prefix.size()));
  for (unsigned m : markers(sent)) {
    EXPECT_FALSE(m >= 0xE1 && m <= 0xEF) << "APPn segment " << std::hex << m;
  }
  EXPECT_EQ(sent.find("Exif"), std::string::npos);
  vips::VImage img = vips::VImage::new_from_buffer(sent.data(), sent.size(), "");
  EXPECT_EQ(img.width(), 1536);
  EXPECT_EQ(img.height(), 2048);
}

TEST_F(ForAi, SmallPhotosAreNeverEnlargedAndAlphaIsFlattened) {
  using vips::VImage;
  const auto path = dir / "logo.png";
  VImage rgba =
      (VImage::black(300, 200, VImage::option()->set("bands", 4)) + 0).cast(VIPS_FORMAT_UCHAR);
  rgba.pngsave(path.c_str());
  const auto prepared = images::for_ai(path);
  ASSERT_TRUE(prepared);
  VImage img = VImage::new_from_buffer(prepared->bytes.data(), prepared->bytes.size(), "");
  EXPECT_EQ(img.width(), 300);
  EXPECT_EQ(img.height(), 200);
  EXPECT_EQ(img.bands(), 3);
  // Fully transparent pixels become white, not black.
  EXPECT_GT(img.getpoint(10, 10)[0], 240);
}

TEST_F(ForAi, UndecodablePhotoGivesNothingAndSaysWhy) {
  const auto path = dir / "broken.jpg";
  write_all(path, "\xFF\xD8\xFF\xE1 not really a photo; GPS 37.5665N");
  EXPECT_FALSE(images::for_ai(path));
  EXPECT_FALSE(images::for_ai(dir / "missing.jpg"));
  const auto lines = logs.with_msg("사진을 손보지 못해 보내지 않는다");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["file"], "broken.jpg");
  EXPECT_TRUE(lines[0].contains("error"));
  EXPECT_EQ(lines[1]["file"], "missing.jpg");
}

TEST_F(ForAi, ImageMessageLeavesOutPhotosThatCannotBePrepared) {
  const auto good = dir / "a.jpg";
  vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3))
      .cast(VIPS_FORMAT_UCHAR)
      .jpegsave(good.c_str());
  const auto bad = dir / "b.jpg";
  write_all(bad, "garbage");
  const auto msg = llm::image_message("사진을 분류해 줘", {bad, good}, "user",
                                      std::vector<std::string>{"사진 1", "사진 2"});
  EXPECT_EQ(msg.left_out, (std::vector<std::filesystem::path>{bad}));
  const auto& blocks = msg.message.blocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(msg.message.role, "user");
  EXPECT_EQ(blocks[0].text, "사진을 분류해 줘");
  EXPECT_EQ(blocks[1].text, "사진 2");
  EXPECT_EQ(blocks[2].kind, ContentBlock::Kind::image_url);
  EXPECT_EQ(blocks[2].url.rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  // Image blocks add nothing to the plain text.
  EXPECT_EQ(msg.message.text(), "사진을 분류해 줘\n사진 2");
}

TEST(DataUrl, StandardBase64WithPadding) {
  EXPECT_EQ(images::data_url({"image/png", std::string("\xfb\xff", 2)}),
            "data:image/png;base64,+/8=");
  EXPECT_EQ(images::data_url({"image/jpeg", "abc"}), "data:image/jpeg;base64,YWJj");
}

}  // namespace
}  // namespace vl::llm
