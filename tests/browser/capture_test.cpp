// File choosers, screenshots and page contents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"
#include "support/temp_dir.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

// SetUp runs after the members are built, so the page and the folder exist by then. The two files
// differ in name and size, 1234 and 10 bytes, so that a record can tell them apart.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    site().reset();
    photo = files.write("사진 1.jpg", std::string(1234, 'x'));
    second = files.write("second.png", std::string(10, 'y'));
  }
  TestPage page;
  test::TempDir files;
  std::filesystem::path photo, second;
};

TEST_F(Capture, AFileChooserOpenedByThePageIsInterceptedAndFilled) {
  page->navigate(site().url("/form.html"));
  // The click goes in as a callback, so the wait covers the moment the chooser opens.
  FileChooser chooser = page->wait_for_file_chooser([&] { page->locator("#pick").click(); });
  EXPECT_FALSE(chooser.multiple());
  chooser.set_files({photo});
  ASSERT_TRUE(site().wait_for_records("files", 1, 5000ms));
  const auto rec = site().records("files")[0].data;
  // The id is not that of the clicked #pick, so the files reached another element, the input
  // behind the button.
  EXPECT_EQ(rec["id"], "hidden-upload");
  EXPECT_EQ(rec["names"], json::array({"사진 1.jpg"}));
  EXPECT_EQ(rec["sizes"], json::array({1234}));
  EXPECT_THROW(chooser.set_files({files.path() / "missing.jpg"}), ElementError);
}

TEST_F(Capture, NoChooserMeansATimeOut) {
  page->navigate(site().url("/form.html"));
  // Clicking #counter opens no chooser, so only the 300ms limit can end this wait.
  EXPECT_THROW(page->wait_for_file_chooser([&] { page->locator("#counter").click(); }, 300ms),
               TimeoutError);
}

TEST_F(Capture, FilesAreSetOnAFileInputDirectly) {
  page->navigate(site().url("/form.html"));
  page->locator("#upload").set_input_files({photo, second});
  ASSERT_TRUE(site().wait_for_records("files", 1, 5000ms));
  EXPECT_EQ(site().records("files")[0].data["names"], json::array({"사진 1.jpg", "second.png"}));
  EXPECT_THROW(page->locator("#title").set_input_files({photo}), ElementError);
}

// Reads four bytes, highest first: 00 00 05 A0 gives 5 * 256 + 160 = 1440. Without the casts a
// signed char such as A0 would turn negative and spoil the higher bits. The caller makes sure that
// at + 3 is inside the string.
int be32(const std::string& s, std::size_t at) {
  return (static_cast<unsigned char>(s[at]) << 24) | (static_cast<unsigned char>(s[at + 1]) << 16) |
         (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
}

TEST_F(Capture, ScreenshotsArePngsOfTheViewport) {
  page->navigate(site().url("/blank.html"));
  const std::string png = page->screenshot();
  // The width and height take bytes 16 to 23, so a shorter string must stop the test before be32
  // reads them.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(be32(png, 16), 1440);
  EXPECT_EQ(be32(png, 20), 900);
}

}  // namespace
}  // namespace vl::browser
