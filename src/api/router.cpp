/*
 * Finds the route for a request and runs its handler, and builds the responses and event frames
 * that handlers answer with. A pattern is cut into segments once, when it is added; a request path
 * is cut the same way and compared segment by segment. Dispatch then fills in the path parameters,
 * calls the handler, closes the request's connection and hands the scheduled work to the executor.
 */
#include "api/router.hpp"

#include "contracts/base.hpp"
#include "core/executor.hpp"
#include "core/log.hpp"
#include "db/connection.hpp"
#include "db/session.hpp"

namespace vl::api {

namespace {

constexpr log::Logger router_log("vellora.api");

// Empty pieces are dropped: "/posts//7/" gives "posts" and "7", and "/" gives none, so a trailing
// slash reaches the same route.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t j = path.find('/', i);
    const std::size_t end = j == std::string_view::npos ? path.size() : j;
    if (end > i) out.emplace_back(path.substr(i, end - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

bool is_param(const std::string& seg) {
  // A name is needed between the braces; "{}" stays a literal segment.
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}

}  // namespace

bool SseWriter::event(std::string_view data, std::string_view event, std::string_view id) {
  std::string out;
  if (!id.empty()) out.append("id: ").append(id).append("\n");
  if (!event.empty()) out.append("event: ").append(event).append("\n");
  std::size_t i = 0;
  // Every line gets its own "data: " prefix, since a bare newline would end the field: "a\nb" goes
  // out as two data lines. Empty data still sends one, and a trailing newline adds an empty one.
  for (;;) {
    const std::size_t j = data.find('\n', i);
    out.append("data: ").append(data.substr(i, j == std::string_view::npos ? j : j - i));
    out.push_back('\n');
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // The blank line is what completes the event for the client.
  out.push_back('\n');
  return write(out);
}

bool SseWriter::comment(std::string_view text) {
  std::string out = ":";
  if (!text.empty()) out.append(" ").append(text);
  out.append("\n\n");
  return write(out);
}

Response Response::json(const Json& j, int status) {
  Response r;
  r.status = status;
  r.body = contract::dump_body(j);
  return r;
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  // Clears the JSON default, as there is no body to describe.
  r.content_type.clear();
  return r;
}

Response Response::html(std::string page) {
  Response r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(page);
  return r;
}

Response Response::event_stream(std::shared_ptr<EventSource> source) {
  Response r;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.stream = std::move(source);
  return r;
}

Response Response::event_stream(StreamStep step) {
  // Adapts a plain function to EventSource, so both overloads end in the same headers; what the
  // function captured lives as long as this source.
  class Steps final : public EventSource {
   public:
    explicit Steps(StreamStep f) : f_(std::move(f)) {}
    std::optional<std::chrono::milliseconds> step(SseWriter& out) override { return f_(out); }

   private:
    StreamStep f_;
  };
  return event_stream(std::make_shared<Steps>(std::move(step)));
}

Request::Request(std::string method, std::string path, std::string body,
                 std::multimap<std::string, std::string> query,
                 std::function<std::optional<std::string>(std::string_view)> header_lookup)
    : method_(std::move(method)),
      path_(std::move(path)),
      body_(std::move(body)),
      query_(std::move(query)),
      header_lookup_(std::move(header_lookup)) {}

Request::~Request() = default;

const std::string& Request::param(std::string_view name) const {
  auto it = params_.find(name);
  // A name the matched pattern lacks throws instead of passing for an empty value.
  if (it == params_.end()) throw std::out_of_range("no path parameter " + std::string(name));
  return it->second;
}

db::Db& Request::db() {
  if (!db_) db_ = std::make_unique<db::Db>(db::connection());
  return *db_;
}

// Each route sits behind its own pointer, so the returned reference, used to set the summary,
// stays valid when the vector grows.
Route& Router::add_route(std::unique_ptr<Route> r) {
  r->segments = split_path(r->pattern);
  routes_.push_back(std::move(r));
  return *routes_.back();
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  const auto segs = split_path(path);
  // A HEAD request is served by the GET route of the same path.
  const std::string_view want = method == "HEAD" ? std::string_view("GET") : method;
  // The first fitting route wins, so "/posts/types" must be registered before "/posts/{postId}".
  // The loop goes on after a hit to gather the methods in `allowed`.
  for (const auto& r : routes_) {
    if (r->segments.size() != segs.size()) continue;
    std::map<std::string, std::string, std::less<>> params;
    bool ok = true;
    for (std::size_t i = 0; i < segs.size() && ok; ++i) {
      if (is_param(r->segments[i])) {
        params[r->segments[i].substr(1, r->segments[i].size() - 2)] = segs[i];
      } else {
        ok = r->segments[i] == segs[i];
      }
    }
    if (!ok) continue;
    m.allowed.push_back(r->method);
    if (!m.route && r->method == want) {
      m.route = r.get();
      m.params = std::move(params);
    }
  }
  return m;
}

Response Router::dispatch(Request& req) const {
  auto m = match(req.method(), req.path());
  if (!m.route) {
    // An empty list means no pattern fits the path; otherwise the path exists under other methods.
    if (m.allowed.empty()) throw HttpError(404, "Not Found");
    throw HttpError(405, "Method Not Allowed");
  }
  req.params_ = std::move(m.params);
  // An exception from the handler leaves here, so the tasks it had scheduled are not submitted.
  Response res = m.route->handler(req);
  // The request's connection closes before scheduled work opens its own.
  req.db_.reset();
  for (auto& task : req.after_) {
    // Only an engine that is ending refuses work; the answer has been made either way.
    if (!background_.submit(std::move(task))) {
      router_log.warning("엔진이 멈추는 중이라 예약 작업을 하지 않는다", {{"path", req.path()}});
    }
  }
  req.after_.clear();
  return res;
}

}  // namespace vl::api
