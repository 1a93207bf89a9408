// Photo intake against `cp -r` of the same photos to the same disk, in one run: 200 photos of
// 4–6 MB (random bytes, made once under WORK_DIR), intake into a fresh folder of the photo store
// with its database rows and the duplicate question, against the tool copying the same folder.
// Rounds alternate which goes first, and the disk is synced before each timing so neither pays
// for the other's write-back.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contracts/folders.hpp"
#include "core/log.hpp"
#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "folders/intake.hpp"
#include "folders/photo_store.hpp"
#include "platform/system.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPhotos = 200;

// Photos that no compressor or deduplicating layer could shortcut; the same ones every run. They
// begin as JPEG files do, or intake would not take them.
void make_photos(const fs::path& dir) {
  if (fs::exists(dir / "ready-jpeg")) return;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::vector<std::uint64_t> block;
  for (int i = 0; i < kPhotos; ++i) {
    const std::size_t bytes = 4'000'000 + static_cast<std::size_t>(i) * 10'007 % 2'000'000;
    block.resize(bytes / sizeof(std::uint64_t) + 1);
    for (auto& word : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      word = state;
    }
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i + 1);
    std::memcpy(block.data(), "\xFF\xD8\xFF\xE0", 4);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
  }
  std::ofstream(dir / "ready-jpeg") << "ok";
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void sync_disk() {
  if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vl_intake_bench WORK_DIR [ROUNDS]\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  vl::log::set_level(vl::log::Level::warning);

  const fs::path photos = work / "intake-photos";
  make_photos(photos);
  std::vector<std::string> paths;
  std::uintmax_t total = 0;
  for (int i = 1; i <= kPhotos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    paths.push_back(vl::platform::path_to_utf8(photos / name));
    total += fs::file_size(photos / name);
  }

  const fs::path store_root = work / "intake-store", tool_out = work / "intake-cp";
  const fs::path db_file = work / "intake.sqlite3";
  for (const auto& p : {store_root, tool_out}) fs::remove_all(p);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_file.string() + suffix);
  vl::db::Db db = vl::db::connect(db_file);
  vl::db::migrate(db);
  vl::folders::PhotoStore store(store_root);

  vl::contract::CreateFolderRequest request;
  request.keyword = "성수동 카페";
  request.photos = paths;

  std::vector<double> ours, tool;
  for (int round = 0; round < rounds; ++round) {
    const auto intake = [&] {
      sync_disk();
      const auto start = Clock::now();
      const auto done = vl::folders::create(db, store, request);
      ours.push_back(ms_since(start));
      if (done.photo_count != kPhotos) {
        std::fprintf(stderr, "intake kept %lld photos\n", static_cast<long long>(done.photo_count));
        std::exit(1);
      }
    };
    const auto copy = [&] {
      sync_disk();
      const std::string command =
          "cp -r '" + photos.string() + "' '" + (tool_out / std::to_string(round)).string() + "'";
      fs::create_directories(tool_out);
      const auto start = Clock::now();
      if (std::system(command.c_str()) != 0) std::exit(1);
      tool.push_back(ms_since(start));
    };
    if (round % 2 == 0) {
      intake(), copy();
    } else {
      copy(), intake();
    }
    // The next round asks the duplicate question again, against an empty store.
    db.exec("DELETE FROM blog_folder_photos");
    db.exec("DELETE FROM blog_folders");
    fs::remove_all(store_root);
    fs::remove_all(tool_out);
  }
  const double a = median(ours), b = median(tool);
  std::printf("photos: %d, %.0f MB\n", kPhotos, static_cast<double>(total) / 1e6);
  std::printf("intake: %.0f ms (median of %d)\n", a, rounds);
  std::printf("cp -r:  %.0f ms\n", b);
  std::printf("ratio intake/cp: %.2fx\n", a / b);
  return 0;
}
