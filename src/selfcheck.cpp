#include "selfcheck.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "llm/tokens.hpp"
#include "platform/system.hpp"
#include "publish/browser_session.hpp"

namespace vl {

namespace {

bool check_tokenizer() {
  return llm::Tokenizer::cl100k().count("확인") >= 1;
}

// The Chromium the browser owner launches as its own ("bundled"): the executable override when
// one is set, else ours in the browsers folder or the system's. Where none is installed, the
// place ours would be, which the check then reports as not present.
std::string check_browser_driver(const std::filesystem::path& browsers) {
  const Settings& s = process_settings();
  if (!s.browser_executable.empty()) return s.browser_executable;
  const auto found = publish::find_bundled_chromium(browsers);
  return platform::path_to_utf8(found ? *found : publish::bundled_chromium_path(browsers));
}

}  // namespace

int run_self_check() {
  nlohmann::ordered_json out;
  bool tokenizer_ok = false;
  try {
    tokenizer_ok = check_tokenizer();
    out["tokenizer"] = tokenizer_ok;
  } catch (const std::exception& e) {
    out["tokenizer"] = false;
    out["tokenizerDetail"] = describe_exception(e);
  }
  bool driver_ok = false;
  try {
    const auto browsers = process_settings().ensure_browsers_path();
    out["browsersPath"] = platform::path_to_utf8(browsers);
    const std::string chromium = check_browser_driver(browsers);
    out["browserDriver"] = true;
    out["chromiumPath"] = chromium;
    std::error_code ec;
    out["chromiumPresent"] = std::filesystem::exists(platform::path_from_utf8(chromium), ec);
    driver_ok = true;
  } catch (const std::exception& e) {
    out["browserDriver"] = false;
    out["browserDriverDetail"] = describe_exception(e);
  }
  std::error_code ec;
  out["prices"] = std::filesystem::exists(shipped_data_dir() / "model_prices.json", ec);
  out["frozen"] = kPackagedBuild;
  out["version"] = kEngineVersion;
  const std::string line = "SELFCHECK " + out.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return tokenizer_ok && driver_ok ? 0 : 1;
}

}  // namespace vl
