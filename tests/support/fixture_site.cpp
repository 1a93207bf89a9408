/*
 * Runs a loopback HTTP server that plays several web sites for tests, telling them apart by Host
 * header. GET and POST requests enter handle(), which logs the path, answers control requests at
 * once, applies scripted delays, statuses and holds, and then tries the blog service routes, the
 * built-in routes and the files under the root, in that order. Test code and server threads share
 * the scripts, records, knobs and posts under mutex_, while cv_ wakes held requests, pauses and
 * record waiters. The mutex is not recursive, so helpers that lock it, such as knob(), records()
 * and pause(), must be called without holding it.
 */
#include "support/fixture_site.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include "support/paths.hpp"
#include "text/html.hpp"

namespace vl::test {

namespace {

using json = nlohmann::json;
// Longest time a held request waits. After it the request goes on as if released, so a forgotten
// release() gives a late answer instead of a hung test.
constexpr auto kHoldLimit = std::chrono::seconds(30);

// The match is case-sensitive, so ".HTML" is sent as application/octet-stream. The result also
// steers serve_file, which fills origin placeholders in "text/" types and leaves JSON untouched.
std::string content_type(const std::filesystem::path& p) {
  const auto ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a caller that wants a 404 has to test for the file first.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The smallest valid PNG: one transparent pixel.
const std::string& pixel_png() {
  // Built once, on first use; the initialization of a function-local static is thread-safe, so
  // concurrent image requests can share it.
  static const std::string png = [] {
    const unsigned char bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d, 0xb4, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The explicit length matters because the data holds zero bytes, at which a C-string
    // constructor would stop.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  }();
  return png;
}

// Never throws: a missing, non-numeric or out-of-range parameter gives the fallback. Negative
// numbers pass through unchanged.
int int_param(const httplib::Request& req, const char* name, int fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    // std::stoi accepts trailing text, so "12abc" reads as 12, while "abc" throws and takes the
    // fallback.
    return std::stoi(req.get_param_value(name));
  } catch (...) {
    return fallback;
  }
}

// Drops the port so that the result compares equal to a configured host name: "blog.test:8080"
// becomes "blog.test". Case is kept, and a missing header gives an empty string.
std::string host_of(const httplib::Request& req) {
  std::string h = req.get_header_value("Host");
  if (auto colon = h.find(':'); colon != std::string::npos) h.resize(colon);
  return h;
}

// ----- blog pages ------------------------------------------------------------------------------
// "/blog/<id>" is a blog's home (blog/home.html) and "/blog/<id>/<number>" one of its posts
// (blog/<number>.html), for any id in any case: the blog pages serve every blog.
std::optional<std::string> blog_page_path(const std::string& path) {
  constexpr std::string_view prefix = "/blog/";
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(path).substr(prefix.size());
  const auto slash = rest.find('/');
  // Without a slash the count is npos and the id is the whole rest. For "/blog/abc/12" the rest is
  // "abc/12", the id "abc" and the number "12", which maps to "/blog/12.html".
  const auto id = rest.substr(0, slash);
  if (id.empty()) return std::nullopt;
  for (const char c : id) {
    const bool id_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    // A dot is not an id character, so a direct request for "/blog/home.html" gets no mapping here
    // and reaches the plain file lookup.
    if (!id_char) return std::nullopt;
  }
  if (slash == std::string_view::npos) return "/blog/home.html";
  const auto number = rest.substr(slash + 1);
  if (number.empty()) return std::nullopt;
  for (const char c : number) {
    // Digits alone also rule out a further slash, so the result names a file directly inside
    // /blog.
    if (c < '0' || c > '9') return std::nullopt;
  }
  return "/blog/" + std::string(number) + ".html";
}
// ----- end of blog pages -------------------------------------------------------------------------

}  // namespace

FixtureSite::FixtureSite() : FixtureSite(Options{}) {}

// When the constructor returns, the port is known and the server is accepting requests, so url()
// and origin() can be used immediately.
FixtureSite::FixtureSite(Options options) : options_(std::move(options)) {
  if (options_.root.empty()) options_.root = test::fixtures_dir() / "site";
  server_ = std::make_unique<httplib::Server>();
  // Held and slow answers must not starve the other requests of a page.
  server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  // An idle kept-alive connection occupies a pool thread; one second gives the thread back
  // quickly.
  server_->set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  // Binding comes before the thread starts so that port_ is set before a handler can build an
  // origin from it.
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Throwing here is still simple because the thread does not exist yet and needs no join.
  if (port_ <= 0) throw std::runtime_error("fixture site: cannot bind");
  // listen_after_bind() blocks until stop(), hence a thread of its own. The loop below waits for
  // the server to run before the constructor returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: waiting handlers are woken before the server is stopped and joined. Otherwise
// shutdown would have to sit out a running pause or up to kHoldLimit of a hold.
FixtureSite::~FixtureSite() {
  {
    // The flag changes under the mutex so that a waiter that has just tested its predicate cannot
    // miss the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Maps a logical name such as "main" or "login" to the configured host and throws for an unknown
// one, so a misspelt name fails at the call.
std::string FixtureSite::host(std::string_view name) const {
  auto it = options_.hosts.find(std::string(name));
  if (it == options_.hosts.end()) throw std::invalid_argument("fixture site: unknown host name");
  return it->second;
}

std::string FixtureSite::origin(std::string_view name) const {
  return "http://" + host(name) + ":" + std::to_string(port_);
}

// The path is appended as given and must bring its own leading slash.
std::string FixtureSite::url(std::string_view path, std::string_view host_name) const {
  return origin(host_name) + std::string(path);
}

std::string FixtureSite::resolver_argument() const {
  std::string rules;
  for (const auto& [name, h] : options_.hosts) {
    if (!rules.empty()) rules += ",";
    rules += "MAP " + h + " 127.0.0.1";
  }
  return "--host-resolver-rules=" + rules;
}

// The key is the exact path without its query. A zero delay cancels an earlier one in effect.
void FixtureSite::set_delay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[path] = delay;
}

// From now on the path answers with this status and an empty JSON object, without running its
// route.
void FixtureSite::set_status(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  statuses_[path] = status;
}

// No notification is needed: adding a hold cannot let a waiting request go on.
void FixtureSite::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

// Notifies after the lock is dropped, so woken handlers do not immediately block on it. Releasing
// a path that is not held does nothing.
void FixtureSite::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(path);
  }
  cv_.notify_all();
}

// Clears scripts, logs and posts between tests and lets held requests go. Knobs and hit counts are
// not touched and carry over.
void FixtureSite::reset() {
  {
    std::lock_guard lock(mutex_);
    delays_.clear();
    statuses_.clear();
    held_.clear();
    records_.clear();
    requested_.clear();
    posts_.clear();
    confirm_presses_ = 0;
    // Published posts are numbered from here again, so the first one stored after a reset has the
    // number 224000000500.
    next_log_no_ = 224000000500;
  }
  cv_.notify_all();
}

// Returns copies, so the caller can walk them while the server goes on recording. An empty kind
// selects all records.
std::vector<FixtureSite::Record> FixtureSite::records(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> out;
  for (const auto& r : records_) {
    if (kind.empty() || r.kind == kind) out.push_back(r);
  }
  return out;
}

int FixtureSite::count(std::string_view kind) const {
  return static_cast<int>(records(kind).size());
}

// Returns false on timeout. The predicate is tested before sleeping, so records that are already
// there count. Unlike records(), an empty kind is compared literally and matches records whose
// kind is empty.
bool FixtureSite::wait_for_records(std::string_view kind, int at_least,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return std::count_if(records_.begin(), records_.end(),
                         [&](const Record& r) { return r.kind == kind; }) >= at_least;
  });
}

// Paths in order of arrival, control requests included.
std::vector<std::string> FixtureSite::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

// Sleeps on the condition variable instead of the thread so that the destructor can end it early.
// The mutex is free during the wait, and a wake-up meant for someone else just resumes the
// remaining wait.
void FixtureSite::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FixtureSite::handle(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mutex_);
    // Logged before the waiting below, so a test can see that a held request has arrived.
    requested_.push_back(req.path);
  }
  // Control requests skip delays and holds; a release sent over HTTP must get through while other
  // requests are stuck.
  if (req.path.starts_with("/__control/")) {
    control(req, res);
    return;
  }
  // The query parameter and the scripted delay add up: "?delay=100" on a path with set_delay of
  // 250 ms waits 350 ms.
  std::chrono::milliseconds delay(int_param(req, "delay", 0));
  std::optional<int> status;
  {
    std::unique_lock lock(mutex_);
    if (auto d = delays_.find(req.path); d != delays_.end()) delay += d->second;
    // Status and delay are read before the hold, so changing them while a request is held does not
    // affect that request.
    if (auto s = statuses_.find(req.path); s != statuses_.end()) status = s->second;
    // The wait gives up the mutex, which lets release() and other requests run. It ends on
    // release, shutdown or kHoldLimit, and the request is then answered in each case.
    cv_.wait_for(lock, kHoldLimit, [&] { return stopping_ || !held_.count(req.path); });
  }
  // Runs after the block above has dropped the lock, because pause() takes the same mutex.
  if (delay.count() > 0) pause(delay);
  // A scripted status comes before routing, so the route has no side effects: a publish request
  // answered this way stores no post and counts no press.
  if (status) {
    res.status = *status;
    res.set_content("{}", "application/json");
    return;
  }
  // The blog service is asked first because it claims requests by host; its single-segment paths
  // could otherwise be mistaken for files.
  if (naver(req, res)) return;
  if (builtin(req, res)) return;
  serve_file(req, res);
}

// Lets pages and out-of-process tests drive the fixture over HTTP with the same methods that C++
// tests call. Branches that set no status answer 200.
bool FixtureSite::control(const httplib::Request& req, httplib::Response& res) {
  const std::string what = req.path.substr(std::string("/__control/").size());
  // Lets a page from another origin read the answer.
  res.set_header("Access-Control-Allow-Origin", "*");
  const std::string path = req.get_param_value("path");
  if (what == "record") {
    Record r;
    r.kind = req.get_param_value("kind");
    r.host = host_of(req);
    r.data = json::parse(req.body, nullptr, false);
    // A body that is not JSON is kept as a JSON string of the raw text, so nothing sent is lost.
    if (r.data.is_discarded()) r.data = req.body;
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(r));
    }
    // Wakes wait_for_records(), which shares the condition variable with holds and pauses.
    cv_.notify_all();
    res.status = 204;
  } else if (what == "records") {
    json out = json::array();
    for (const auto& r : records(req.get_param_value("kind"))) {
      out.push_back({{"kind", r.kind}, {"host", r.host}, {"data", r.data}});
    }
    res.set_content(out.dump(), "application/json");
  } else if (what == "delay") {
    // A missing "ms" counts as 0 and so removes the path's delay in effect.
    set_delay(path, std::chrono::milliseconds(int_param(req, "ms", 0)));
  } else if (what == "status") {
    set_status(path, int_param(req, "code", 500));
  } else if (what == "hold") {
    hold(path);
  } else if (what == "release") {
    release(path);
  } else if (what == "reset") {
    reset();
  } else if (what == "knob") {
    set_knob(req.get_param_value("name"), req.get_param_value("value"));
  } else {
    res.status = 404;
  }
  return true;
}

// Routes that work on whatever host the request names. False means no route matched and the
// request goes on to the file lookup.
bool FixtureSite::builtin(const httplib::Request& req, httplib::Response& res) {
  if (place_pages(req, res)) return true;
  if (const auto page = blog_page_path(req.path)) {  // blog pages
    // The request is const, so a copy carries the mapped path. It goes straight to serve_file, so
    // the mapped path is not matched against the blog pattern again.
    httplib::Request file_request = req;
    file_request.path = *page;
    serve_file(file_request, res);
    return true;
  }
  if (req.path == "/redirect") {
    res.status = 302;
    res.set_header("Location", req.get_param_value("to"));
    return true;
  }
  if (req.path == "/slow-image") {
    pause(std::chrono::milliseconds(int_param(req, "ms", 0)));
    res.set_content(pixel_png(), "image/png");
    return true;
  }
  if (req.path == "/cookies/set") {
    // Three lifetimes to tell apart: one with Max-Age, one that ends with the browser session, and
    // one hidden from page scripts. Repeated set_header calls add headers, so all three are sent.
    res.set_header("Set-Cookie", "vl_persist=PERSIST-SECRET-1; Max-Age=86400; Path=/");
    res.set_header("Set-Cookie", "vl_session=SESSION-SECRET-2; Path=/");
    res.set_header("Set-Cookie", "vl_http=HTTPONLY-SECRET-3; Max-Age=3600; Path=/; HttpOnly");
    res.set_content("<!doctype html><title>cookies</title><p>set</p>", "text/html; charset=utf-8");
    return true;
  }
  // Reports the names the browser sent, including HttpOnly ones that a page script cannot list.
  // "a=1; b=2" gives ["a","b"]; the values are left out.
  if (req.path == "/api/cookie-names") {
    json names = json::array();
    const std::string cookie = req.get_header_value("Cookie");
    std::string_view header = cookie;
    while (!header.empty()) {
      auto semi = header.find(';');
      std::string_view part = header.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      names.push_back(std::string(part.substr(0, part.find('='))));
      if (semi == std::string_view::npos) break;
      header.remove_prefix(semi + 1);
    }
    res.set_content(json{{"names", names}}.dump(), "application/json");
    return true;
  }
  if (req.path == "/api/bytes") {
    std::string bytes(static_cast<std::size_t>(int_param(req, "n", 256)), '\0');
    // A repeating ramp of byte values makes damage or truncation easy to spot: with n=300 the last
    // byte, at index 299, is 43.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 256);
    res.set_content(bytes, "application/octet-stream");
    return true;
  }
  if (req.path == "/api/json" || req.path == "/api/search") {
    json items = json::array();
    // With items=2 the ids are 0 and 1; zero or a negative count gives an empty list.
    const int n = int_param(req, "items", 3);
    for (int i = 0; i < n; ++i) items.push_back({{"id", i}, {"name", "항목 " + std::to_string(i)}});
    res.set_content(json{{"query", req.get_param_value("q")}, {"items", items}}.dump(),
                    "application/json; charset=utf-8");
    return true;
  }
  return false;
}

// The last stop for a request. Whatever has no regular file under the root, directories included,
// becomes a 404.
void FixtureSite::serve_file(const httplib::Request& req, httplib::Response& res) {
  std::string rel = req.path == "/" ? "/blank.html" : req.path;
  // The test looks for two dots anywhere, so a file name such as "a..b" is refused too.
  if (rel.find("..") != std::string::npos) {
    res.status = 400;
    return;
  }
  // The leading slash has to go: joining a path with an absolute one would discard the root.
  const auto file = options_.root / rel.substr(1);
  if (!std::filesystem::is_regular_file(file)) {
    res.status = 404;
    res.set_content("<!doctype html><title>404</title><p>not found</p>",
                    "text/html; charset=utf-8");
    return;
  }
  std::string body = slurp(file);
  const std::string type = content_type(file);
  // Images, JSON and unknown types are sent byte for byte.
  if (type.starts_with("text/")) {
    for (const auto& [name, h] : options_.hosts) {
      const std::string key = "{{origin:" + name + "}}";
      const std::string value = origin(name);
      // Fills in addresses that are unknown until the port is bound. The search resumes after the
      // inserted value, so inserted text is not scanned again.
      for (auto at = body.find(key); at != std::string::npos;
           at = body.find(key, at + value.size())) {
        body.replace(at, key.size(), value);
      }
    }
  }
  res.set_content(body, type);
}

// ----- place pages ----------------------------------------------------------------------------

namespace {

// Gives seven entries, or an empty list when the query holds the no-results word. The entries
// cover the cases a reader must handle: a repeated id, similar names, missing addresses and a
// "shown" text that may be a menu item, an address or a status.
json place_search_answer(const std::string& query) {
  json items = json::array();
  if (query.find("없음") == std::string::npos) {
    const auto item = [](const char* id, const char* name, const char* category, const char* road,
                         const char* common, const char* shown) {
      return json{
          {"id", id},      {"name", name},        {"category", category},    {"reviewCount", 734},
          {"rating", 4.5}, {"roadAddress", road}, {"commonAddress", common}, {"shown", shown}};
    };
    items.push_back(item("1001", "스시하루 강남점", "초밥,롤", "서울 강남구 테헤란로 1", "역삼동",
                         "모둠초밥 25,000원"));
    items.push_back(item("1002", "스시하루 역삼점", "일식당", "서울 강남구 논현로 2", "역삼동",
                         "서울 강남구 역삼동"));
    // Repeats the first entry exactly, so a reader that does not remove duplicates ends up with id
    // 1001 twice.
    items.push_back(item("1001", "스시하루 강남점", "초밥,롤", "서울 강남구 테헤란로 1", "역삼동",
                         "모둠초밥 25,000원"));
    items.push_back(
        item("1003", "스시하루", "초밥,롤", "서울 마포구 양화로 3", "서교동", "연어초밥 18,000원"));
    items.push_back(
        item("1004", "하루초밥", "일식당", "서울 영등포구 문래로 4", "문래동6가", "영업 중"));
    // Both address fields are empty here; the location appears just in the "shown" text.
    items.push_back(item("1005", "스시하루 본점", "초밥,롤", "", "", "서울 종로구 관철동"));
    items.push_back(
        item("1006", "스시하루 6호점", "초밥,롤", "서울 중구 명동길 6", "명동", "포장 가능"));
  }
  return json{{"data", {{"places", {{"items", items}}}}}};
}

}  // namespace

// Words inside the search query choose the failure to play, so a test needs no scripting
// beforehand. The first matching word wins.
bool FixtureSite::place_pages(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/place/graphql") {
    res.set_header("Access-Control-Allow-Origin", "*");
    const std::string query = req.get_param_value("query");
    if (query.find("차단") != std::string::npos) {
      res.status = 405;
      res.set_content("{}", "application/json");
    } else if (query.find("끊김") != std::string::npos) {
      // Headers go out, then the connection is cut before the body.
      res.set_content_provider(1000, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (query.find("느림") != std::string::npos) {
      // Long enough to outlast a client's shorter timeout. Shutdown cuts the pause short, and the
      // answer is then the normal list.
      pause(std::chrono::seconds(20));
      res.set_content(place_search_answer("").dump(), "application/json; charset=utf-8");
    } else if (query.find("보안") != std::string::npos) {
      // A challenge arrives with status 200 and valid JSON, so the client has to look at the body
      // to notice it.
      res.set_content(json{{"captcha", true}}.dump(), "application/json; charset=utf-8");
    } else {
      res.set_content(place_search_answer(query).dump(), "application/json; charset=utf-8");
    }
    return true;
  }
  // /place/<digits>/<file>
  if (!req.path.starts_with("/place/")) return false;
  const std::string rest = req.path.substr(std::string("/place/").size());
  const auto slash = rest.find('/');
  // Needs at least one character before the slash. The number must be digits but is not looked up:
  // "/place/1/x.html" and "/place/2/x.html" serve the same file.
  if (slash == std::string::npos || slash == 0) return false;
  for (std::size_t i = 0; i < slash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  const std::string file_name = rest.substr(slash + 1);
  if (file_name.find("..") != std::string::npos || file_name.find('/') != std::string::npos) {
    return false;
  }
  const auto file = options_.root / "place" / file_name;
  // A missing file returns false, which leaves the literal path to serve_file and its 404.
  if (!std::filesystem::is_regular_file(file)) return false;
  // Sent as stored: origin placeholders are not filled here, unlike in serve_file.
  res.set_content(slurp(file), content_type(file));
  return true;
}

// ----- Blog service pages ------------------------------------------------------------------------

namespace {

// This map is both the fallback for knob() and the list of names that serve_naver_page fills in,
// so a new knob needs an entry here to reach the pages. Values are strings because they are pasted
// into page text.
const std::map<std::string, std::string>& naver_knob_defaults() {
  static const std::map<std::string, std::string> d = {{"blog_id", "owner_blog1"},
                                                       {"box", "normal"},
                                                       {"submit", "auto"},
                                                       {"submit_ms", "1500"},
                                                       {"my_blog", "redirect"},
                                                       // the editor
                                                       {"editor", "on"},
                                                       {"editor_delay_ms", "0"},
                                                       {"setter_refuse", "0"},
                                                       {"setter_throw", "0"},
                                                       {"upload", "ok"},
                                                       {"upload_max", "20971520"},
                                                       {"paste", "handled"},
                                                       {"overlay", "off"},
                                                       {"caret", "on"},
                                                       {"beforeunload", "off"},
                                                       {"video", "ok"},
                                                       {"video_ms", "1500"},
                                                       {"font_size", "fs15"},
                                                       {"font_family", "nanumgothic"},
                                                       {"align", "left"},
                                                       // the publish layer and blog pages
                                                       {"title_old", ""},
                                                       {"title_max", "0"},
                                                       {"categories", "일상|카페|카페 리뷰|맛집"},
                                                       {"category_click", "ok"},
                                                       {"labels", "normal"},
                                                       {"radio", "ok"},
                                                       {"calendar_months", "12"},
                                                       {"today", ""},
                                                       {"confirm", "navigate"},
                                                       {"home_delay_ms", "0"}};
  return d;
}

// Korea has a fixed offset without daylight saving, so adding nine hours is enough and no time
// zone database is needed.
constexpr auto kKoreaOffset = std::chrono::hours(9);
// A larger publish body is not parsed; the press still counts, with empty fields.
constexpr std::size_t kPublishBodyLimit = 64 * 1024;

std::string two_digits(unsigned v) {
  return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

// Shifts first and then cuts to whole days, so the date turns at Korean midnight: 16:00 UTC on
// March 4 is 01:00 on March 5.
std::chrono::year_month_day korean_day(std::chrono::system_clock::time_point at) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(at + kKoreaOffset));
}

// Zero-padded, as in "2026-03-05", unlike the spaced form of blog_time_text.
std::string korean_today() {
  const auto d = korean_day(std::chrono::system_clock::now());
  return std::to_string(static_cast<int>(d.year())) + "-" +
         two_digits(static_cast<unsigned>(d.month())) + "-" +
         two_digits(static_cast<unsigned>(d.day()));
}

// "2026. 3. 5. 09:30", as the blog writes a post's time.
std::string blog_time_text(std::chrono::system_clock::time_point at) {
  const auto local = at + kKoreaOffset;
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day d(day);
  // The time since local midnight, cut to the minute: 09:30:59 shows as 09:30.
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::minutes>(local - day));
  return std::to_string(static_cast<int>(d.year())) + ". " +
         std::to_string(static_cast<unsigned>(d.month())) + ". " +
         std::to_string(static_cast<unsigned>(d.day())) + ". " +
         two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
         two_digits(static_cast<unsigned>(clock.minutes().count()));
}

// A JSON string that is safe inside a script element.
std::string script_string(const std::string& raw) {
  // The replace handler turns invalid UTF-8 into replacement characters where dump() would
  // otherwise throw. The result includes its surrounding quotes.
  const std::string quoted = json(raw).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  for (const char c : quoted) {
    if (c == '<') {
      // A literal "</script>" in the value would end the element early. The escape stands for the
      // same character once the string is read.
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// The limit of 18 digits guarantees that std::stoll in naver_post_list cannot overflow a 64-bit
// number.
bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Tests for presence alone and ignores the value. The whole name must match, so "NID_AUTX=1" does
// not count as NID_AUT.
bool carries_cookie(const httplib::Request& req, std::string_view name) {
  const std::string header = req.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.substr(0, part.find('=')) == name) return true;
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return false;
}

// True for a single segment such as "/owner_blog1". A dot or second slash makes it false, which
// keeps "/a.css" and "/a/b" out.
bool blog_id_path(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return false;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Unknown names are accepted. Pages already served keep the old value, and the new one applies
// from the next read.
void FixtureSite::set_knob(const std::string& name, std::string value) {
  std::lock_guard lock(mutex_);
  knobs_[name] = std::move(value);
}

// A set value wins, even an empty one; then "today" is computed from the clock, and other names
// use their default or an empty string. It locks mutex_, so a caller that holds the lock would
// deadlock.
std::string FixtureSite::knob(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (auto it = knobs_.find(name); it != knobs_.end()) return it->second;
  if (name == "today") return korean_today();
  const auto& d = naver_knob_defaults();
  auto it = d.find(name);
  return it == d.end() ? std::string() : it->second;
}

// The key is method and path, such as "GET /postwrite", without the query. Just the requests that
// reach the login or blog host's routes are counted, so one answered by a scripted status is not.
int FixtureSite::hits(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(std::string(method) + " " + std::string(path));
  return it == hits_.end() ? 0 : it->second;
}

// Drops the first label, so "blog.example.test" gives "example.test" and cookies set by the login
// host also reach the blog host when both sit under that parent. A name without a dot is used
// whole.
std::string FixtureSite::cookie_domain() const {
  const std::string blog = host("main");
  const auto dot = blog.find('.');
  return dot == std::string::npos ? blog : blog.substr(dot + 1);
}

void FixtureSite::add_blog_post(std::string_view log_no, std::string title,
                                std::string visibility_label) {
  // Later code converts the number with std::stoll, so anything else is refused before it is
  // stored.
  if (!all_digits(log_no)) throw std::invalid_argument("fixture site: a post number is digits");
  std::lock_guard lock(mutex_);
  // Seeded posts are old enough to show on the home whatever its delay.
  posts_.push_back({std::string(log_no), std::move(title), std::move(visibility_label), "",
                    std::chrono::system_clock::now() - std::chrono::hours(24)});
}

void FixtureSite::add_blog_post(std::int64_t log_no, std::string title,
                                std::string visibility_label) {
  // A negative number turns into text with a minus sign, which the other overload rejects by
  // throwing.
  add_blog_post(std::to_string(log_no), std::move(title), std::move(visibility_label));
}

std::vector<FixtureSite::BlogPost> FixtureSite::blog_posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

// Counts presses whether or not a post was stored, which lets a test detect a double press.
int FixtureSite::confirm_presses() const {
  std::lock_guard lock(mutex_);
  return confirm_presses_;
}

void FixtureSite::naver_publish(const httplib::Request& req, httplib::Response& res) {
  // Read before the lock below, since knob() takes the same mutex.
  const bool store = knob("confirm") == "navigate";
  json press;
  if (req.body.size() <= kPublishBodyLimit) press = json::parse(req.body, nullptr, false);
  // An oversized, malformed or non-object body becomes an empty object, so the press is still
  // handled and its fields read as empty.
  if (!press.is_object()) press = json::object();
  auto text_of = [&press](const char* key) {
    const auto it = press.find(key);
    return it != press.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  json answer = json::object();
  {
    std::lock_guard lock(mutex_);
    ++confirm_presses_;
    if (store) {
      // Taking the number under the lock keeps it unique when two presses arrive together.
      BlogPost post{std::to_string(next_log_no_++), text_of("title"), text_of("visibility"),
                    text_of("category"), std::chrono::system_clock::now()};
      answer["logNo"] = post.log_no;
      posts_.push_back(std::move(post));
    }
  }
  // Without a stored post the answer is an empty object, and the missing "logNo" tells the page
  // that nothing was published.
  res.set_content(answer.dump(), "application/json");
}

// Builds the home list, newest addition first, with an advert on top. Blogs other than the owner's
// show just the advert.
std::string FixtureSite::naver_post_list(const std::string& blog_id) const {
  std::vector<BlogPost> shown;
  std::int64_t advert = 224999999999;
  if (blog_id == knob("blog_id")) {
    // Both knobs are read before the lock is taken. Text that is not a number counts as 0, which
    // means no delay.
    const auto delay = std::chrono::milliseconds(std::atoll(knob("home_delay_ms").c_str()));
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(mutex_);
    for (auto it = posts_.rbegin(); it != posts_.rend(); ++it) {
      // Keeps the advert's number above the posts', so picking the highest number on the page
      // picks the wrong entry. A post numbered 225000000000 moves the advert to 225000001000.
      // Posts still hidden by the delay count too.
      advert = std::max<std::int64_t>(advert, std::stoll(it->log_no) + 1000);
      // With a delay of 5000, a post stored 3 seconds ago is missing here although its own page
      // already answers.
      if (now - it->at >= delay) shown.push_back(*it);
    }
  }
  std::string html = "<div id=\"post-view" + std::to_string(advert) +
                     "\" class=\"post_ad__a1\"><strong>다른 가게 광고</strong>"
                     "<p>이번 주만 모든 메뉴 20% 할인</p></div>\n";
  for (const auto& post : shown) {
    html += "<div id=\"post-view" + post.log_no + "\" class=\"post__a1\"><h3 class=\"pcol1\">" +
            text::escape_html_attribute(post.title) + "</h3><p class=\"date__a1\">" +
            blog_time_text(post.at) + "</p></div>\n";
  }
  return html;
}

// "/<blog id>/<number>" of the owner's blog; "/blog/…" stays with the plain blog pages.
bool FixtureSite::naver_post_page(const httplib::Request& req, httplib::Response& res) {
  const auto slash = req.path.find('/', 1);
  if (slash == std::string::npos || !blog_id_path(req.path.substr(0, slash))) return false;
  const std::string blog_id = req.path.substr(1, slash - 1);
  const std::string log_no = req.path.substr(slash + 1);
  // False hands the request on to the built-in routes.
  if (blog_id == "blog" || !all_digits(log_no)) return false;
  std::optional<BlogPost> found;
  if (blog_id == knob("blog_id")) {
    std::lock_guard lock(mutex_);
    for (const auto& post : posts_) {
      // The loop runs on after a match, so of two posts with the same number the later one is
      // shown.
      if (post.log_no == log_no) found = post;
    }
  }
  // A well-formed post address is claimed even when nothing is found, so the missing-post page is
  // sent and not the general 404.
  if (!found) {
    res.status = 404;
    res.set_content("<!doctype html><title>404</title><p>없는 글입니다.</p>",
                    "text/html; charset=utf-8");
    return true;
  }
  serve_naver_page("post.html", res,
                   {{"post_title", text::escape_html_attribute(found->title)},
                    {"post_category", text::escape_html_attribute(found->category)},
                    {"post_meta", blog_time_text(found->at) + " · " +
                                      text::escape_html_attribute(found->visibility)}});
  return true;
}

// Fills a page template in a fixed order: origins, knobs, then the caller's fields. Since fields
// come last, a post title that looks like a knob placeholder is shown as typed. Field values go in
// unescaped, so callers must pass finished HTML.
void FixtureSite::serve_naver_page(const std::string& file, httplib::Response& res,
                                   const std::map<std::string, std::string>& fields) {
  std::string body = slurp(options_.root / "naver" / file);
  auto replace_all = [&body](const std::string& key, const std::string& value) {
    // Continuing after the inserted value also prevents an endless loop when a value contains its
    // own key.
    for (auto at = body.find(key); at != std::string::npos;
         at = body.find(key, at + value.size())) {
      body.replace(at, key.size(), value);
    }
  };
  for (const auto& [name, h] : options_.hosts) replace_all("{{origin:" + name + "}}", origin(name));
  for (const auto& [name, fallback] : naver_knob_defaults()) {
    replace_all("{{knob:" + name + "}}", knob(name));
    // Knobs come in two forms: the raw text for markup, and a quoted, escaped string for use
    // inside scripts.
    replace_all("{{knobjson:" + name + "}}", script_string(knob(name)));
  }
  for (const auto& [name, value] : fields) replace_all("{{" + name + "}}", value);
  res.set_content(body, "text/html; charset=utf-8");
}

// Plays the login and blog hosts. False means that the host or path is not one of these, and the
// request continues to the built-in routes.
bool FixtureSite::naver(const httplib::Request& req, httplib::Response& res) {
  // A site configured without a login host has no blog service; going on would make host("login")
  // throw.
  if (!options_.hosts.count("login")) return false;
  const std::string at = host_of(req);
  const bool login_host = at == host("login");
  const bool blog_host = at == host("main");
  if (!login_host && !blog_host) return false;
  {
    // The lock ends with this block because the routes below call knob().
    std::lock_guard lock(mutex_);
    ++hits_[req.method + " " + req.path];
  }
  const std::string domain = "; Domain=" + cookie_domain() + "; Path=/";
  auto set_login_cookies = [&](bool persistent) {
    // 2592000 seconds are 30 days. Without Max-Age the browser drops the cookies when its session
    // ends.
    const std::string age = persistent ? "; Max-Age=2592000" : "";
    res.set_header("Set-Cookie", "NID_AUT=AUT-SECRET-VALUE" + domain + age);
    res.set_header("Set-Cookie", "NID_SES=SES-SECRET-VALUE" + domain + age + "; HttpOnly");
  };
  if (login_host) {
    if (req.path == "/nidlogin.login" && req.method == "GET") {
      serve_naver_page("login.html", res);
    } else if (req.path == "/nidlogin.login") {
      // The server keeps no login state, so the stay-signed-in choice travels in the URL to the
      // second step.
      const bool keep = req.has_param("nvlong");
      res.status = 302;
      res.set_header("Location", "/naver/2step.html?keep=" + std::string(keep ? "on" : "off"));
    } else if (req.path == "/naver/2step.html") {
      serve_naver_page("2step.html", res);
    } else if (req.path == "/nidlogin.2step") {
      set_login_cookies(req.get_param_value("keep") == "on");
      res.status = 302;
      res.set_header("Location", origin("main") + "/MyBlog.naver");
    } else if (req.path == "/nidlogin.fixture") {
      // A shortcut that signs a browser in with one request, skipping both steps.
      set_login_cookies(true);
      res.set_content("<!doctype html><title>logged in</title>", "text/html; charset=utf-8");
    } else {
      return false;
    }
    return true;
  }
  if (req.path == "/MyBlog.naver") {
    // Both cookies must be present, so losing either one sends the browser back to the login page.
    if (!carries_cookie(req, "NID_AUT") || !carries_cookie(req, "NID_SES")) {
      res.status = 302;
      res.set_header("Location", origin("login") + "/nidlogin.login");
      return true;
    }
    // The same address can lead on by page script, by links or by a redirect. A value other than
    // the first two, the default included, redirects.
    const std::string mode = knob("my_blog");
    if (mode == "script") {
      serve_naver_page("my_blog_script.html", res);
    } else if (mode == "links") {
      serve_naver_page("my_blog_links.html", res);
    } else {
      res.status = 302;
      res.set_header("Location", "/" + knob("blog_id"));
    }
    return true;
  }
  // The editor needs no login; "/postwrite" would otherwise read as a blog id.
  if (req.path == "/postwrite" || req.path == "/naver/editor_frame") {
    serve_naver_page("editor.html", res);
    return true;
  }
  if (req.path == "/naver/publish" && req.method == "POST") {
    naver_publish(req, res);
    return true;
  }
  if (req.path == "/PostWriteRedirect.naver") {
    serve_naver_page("post_write_redirect.html", res);
    return true;
  }
  // Any id is accepted as a blog home. This test must stay after the fixed paths above, as
  // "/postwrite" shows.
  if (blog_id_path(req.path)) {
    // The same address with "?Redirect=Write" opens the writing page instead of the home.
    if (req.get_param_value("Redirect") == "Write") {
      serve_naver_page("write_shell.html", res);
    } else {
      serve_naver_page("blog_home.html", res, {{"post_list", naver_post_list(req.path.substr(1))}});
    }
    return true;
  }
  return naver_post_page(req, res);
}

}  // namespace vl::test
