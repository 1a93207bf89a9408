#pragma once
// Our own routing over the HTTP transport: path templates with {params}, 404/405 for unknown
// paths and methods, typed bodies and responses through the contract layer.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "contracts/model.hpp"

namespace vl {
class Executor;
}
namespace vl::db {
class Db;
}

namespace vl::api {

using contract::Json;

// A framework-level HTTP failure (token, routing); mapped by status to the error table.
struct HttpError : std::runtime_error {
  int status;
  std::string detail;
  HttpError(int s, std::string d) : std::runtime_error(d), status(s), detail(std::move(d)) {}
};

// Writes server-sent events to one open stream.
class SseWriter {
 public:
  virtual ~SseWriter() = default;
  // One event; `data` may hold several lines. Returns false once the client has gone.
  bool event(std::string_view data, std::string_view event = {}, std::string_view id = {});
  // A comment line that keeps proxies and the client's idle timer quiet.
  bool comment(std::string_view text = {});
  virtual bool write(std::string_view bytes) = 0;
  virtual bool open() const = 0;
};

// A long-lived answer made in steps. The transport runs one step at a time on a worker thread,
// sends what it wrote, and runs the next once that has gone out and the wait the step asked for
// has passed; between steps an open stream holds no thread. Dropped when the stream ends or its
// client goes away.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Writes what is new; returns the wait before the next step, or nothing to end the stream.
  virtual std::optional<std::chrono::milliseconds> step(SseWriter& out) = 0;
};
using StreamStep = std::function<std::optional<std::chrono::milliseconds>(SseWriter&)>;

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is streamed from this source instead.
  std::shared_ptr<EventSource> stream;

  static Response json(const Json& j, int status = 200);
  template <class T>
  static Response of(const T& model, int status = 200) {
    Response r;
    r.status = status;
    r.body = contract::write_body(model);
    return r;
  }
  static Response no_content();
  static Response html(std::string page);
  static Response event_stream(std::shared_ptr<EventSource> source);
  static Response event_stream(StreamStep step);
};

class Request {
 public:
  Request(std::string method, std::string path, std::string body,
          std::multimap<std::string, std::string> query,
          std::function<std::optional<std::string>(std::string_view)> header_lookup);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  const std::string& body() const { return body_; }
  const std::multimap<std::string, std::string>& query() const { return query_; }
  std::optional<std::string> header(std::string_view name) const { return header_lookup_(name); }
  // A path parameter of the matched route ("{postId}" → param("postId")).
  const std::string& param(std::string_view name) const;

  template <class T>
  T body_as() const {
    return contract::parse_body<T>(body_);
  }
  template <class T>
  T query_as() const {
    return contract::parse_query<T>(query_);
  }

  // The request's own database connection, opened on first use and closed when the request
  // ends; engine.db_not_ready (503) before the database is configured.
  db::Db& db();
  // Work to run on the background executor once the handler has succeeded.
  void after_response(std::function<void()> task) { after_.push_back(std::move(task)); }

 private:
  friend class Router;
  std::string method_, path_, body_;
  std::multimap<std::string, std::string> query_;
  std::function<std::optional<std::string>(std::string_view)> header_lookup_;
  std::map<std::string, std::string, std::less<>> params_;
  std::unique_ptr<db::Db> db_;
  std::vector<std::function<void()>> after_;
};

using Handler = std::function<Response(Request&)>;

// The largest request body a route takes unless it declares more: JSON commands are small, and
// the body is held in memory whole.
inline constexpr std::size_t kDefaultMaxBody = 256 * 1024;
using SchemaFn = Json (*)(contract::SchemaRegistry&);

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;  // "{name}" marks a parameter
  Handler handler;
  int success_status = 200;
  SchemaFn request_schema = nullptr;   // no body
  SchemaFn response_schema = nullptr;  // not described
  std::string summary;
  std::size_t max_body = kDefaultMaxBody;  // larger declared bodies get 413 before being read
};

namespace detail {
template <class F>
struct handler_traits : handler_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct handler_traits<R (C::*)(A...) const> {
  using result = R;
  static constexpr std::size_t arity = sizeof...(A);
  using args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct handler_traits<R (C::*)(A...)> : handler_traits<R (C::*)(A...) const> {};
template <class R, class... A>
struct handler_traits<R (*)(A...)> {
  using result = R;
  static constexpr std::size_t arity = sizeof...(A);
  using args = std::tuple<A...>;
};
}  // namespace detail

class Router {
 public:
  // After-response work goes to `background`, the engine's executor; there is no router without
  // one, so scheduled work can never be dropped silently.
  explicit Router(Executor& background) : background_(background) {}
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Handlers take (Request&) or (Request&, Body) and return a Response or a model; a model
  // is written through its contract with `success_status`.
  template <class F>
  Route& get(std::string pattern, F f, int status = 200) {
    return add("GET", std::move(pattern), std::move(f), status);
  }
  template <class F>
  Route& post(std::string pattern, F f, int status = 200) {
    return add("POST", std::move(pattern), std::move(f), status);
  }
  template <class F>
  Route& put(std::string pattern, F f, int status = 200) {
    return add("PUT", std::move(pattern), std::move(f), status);
  }
  template <class F>
  Route& patch(std::string pattern, F f, int status = 200) {
    return add("PATCH", std::move(pattern), std::move(f), status);
  }
  template <class F>
  Route& del(std::string pattern, F f, int status = 200) {
    return add("DELETE", std::move(pattern), std::move(f), status);
  }

  struct Match {
    const Route* route = nullptr;
    std::map<std::string, std::string, std::less<>> params;
    std::vector<std::string> allowed;  // methods of routes whose path matched
  };
  Match match(std::string_view method, std::string_view path) const;

  // Runs the matched handler: token already checked by the caller. Throws HttpError 404/405
  // or whatever the handler throws; schedules after-response work only on success.
  Response dispatch(Request& req) const;

  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

 private:
  template <class F>
  Route& add(std::string method, std::string pattern, F f, int status);
  Route& add_route(std::unique_ptr<Route> r);

  Executor& background_;
  std::vector<std::unique_ptr<Route>> routes_;
};

template <class R>
Response to_response(R&& r, int status) {
  if constexpr (std::is_same_v<std::decay_t<R>, Response>) {
    return std::forward<R>(r);
  } else {
    return Response::of(r, status);
  }
}

template <class F>
Route& Router::add(std::string method, std::string pattern, F f, int status) {
  using traits = detail::handler_traits<F>;
  using R = std::decay_t<typename traits::result>;
  auto route = std::make_unique<Route>();
  route->method = std::move(method);
  route->pattern = std::move(pattern);
  route->success_status = status;
  if constexpr (traits::arity == 1) {
    route->handler = [f = std::move(f), status](Request& req) mutable {
      return to_response(f(req), status);
    };
  } else {
    static_assert(traits::arity == 2, "handler takes (Request&) or (Request&, Body)");
    using Body = std::decay_t<std::tuple_element_t<1, typename traits::args>>;
    route->handler = [f = std::move(f), status](Request& req) mutable {
      return to_response(f(req, req.body_as<Body>()), status);
    };
    route->request_schema = &contract::schema_of<Body>;
  }
  if constexpr (!std::is_same_v<R, Response>) {
    route->response_schema = &contract::schema_of<R>;
  }
  return add_route(std::move(route));
}

}  // namespace vl::api
