// Photo preparation for the models over a set of photos, the whole process timed from outside
// by bench/run-all against the vipsthumbnail tool doing the same work on the same files (both
// pay for starting and loading the image library once).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "llm/images.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vl_images_bench OUT_DIR PHOTO...\n");
    return 2;
  }
  const std::filesystem::path out_dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path photo = argv[i];
    const auto prepared = vl::llm::images::for_ai(photo);
    if (!prepared) {
      std::fprintf(stderr, "not prepared: %s\n", argv[i]);
      return 1;
    }
    std::ofstream(out_dir / photo.filename(), std::ios::binary) << prepared->bytes;
  }
  return 0;
}
