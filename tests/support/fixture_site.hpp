#pragma once
// A loopback web site for browser tests. Its pages (tests/fixtures/site/) are served under
// configurable host names that the browser maps to 127.0.0.1; a control API under /__control/
// sets fault knobs and records what happened in the pages.
//
// Pages may write {{origin:NAME}} for http://<host NAME>:<port>. Built-in routes:
//   /redirect?to=PATH          302 to PATH
//   /slow-image?ms=N           a 1×1 PNG after N ms
//   /cookies/set               sets a persistent, a session and an HttpOnly cookie
//   /api/cookie-names          {"names": [...]}: the names of the cookies the request carried
//   /api/bytes?n=N             N bytes 0,1,…,255,0,… as application/octet-stream
//   /api/json?items=N          {"items": [{"id": i, "name": "항목 i"}, …]}
//   /blog/ID, /blog/ID/NUMBER  a blog's home and its posts (blog/home.html, blog/NUMBER.html)
// Any path takes ?delay=MS. Control API (POST or GET):
//   /__control/record?kind=K   stores the request body (JSON or text) under kind K
//   /__control/records?kind=K  the stored records as JSON
//   /__control/delay?path=P&ms=N, /__control/status?path=P&code=N,
//   /__control/hold?path=P, /__control/release?path=P, /__control/reset
//
// With a host named "login" configured, the site also imitates the blog service's login and
// blog pages (tests/fixtures/site/naver/); see the block at the end of the class.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vl::test {

class FixtureSite {
 public:
  struct Options {
    std::filesystem::path root;  // default: the fixtures' site folder
    // Short name -> host name. "main" is the default host; "cross" is another site, so its
    // frames run out of process.
    std::map<std::string, std::string> hosts = {{"main", "blog.fixture.test"},
                                                {"cross", "xo.crossorigin.test"}};
  };
  struct Record {
    std::string kind;
    std::string host;
    nlohmann::json data;
  };

  FixtureSite();
  explicit FixtureSite(Options options);
  ~FixtureSite();
  FixtureSite(const FixtureSite&) = delete;
  FixtureSite& operator=(const FixtureSite&) = delete;

  int port() const { return port_; }
  std::string host(std::string_view name = "main") const;
  std::string origin(std::string_view name = "main") const;
  std::string url(std::string_view path, std::string_view host_name = "main") const;
  // "--host-resolver-rules=MAP <host> 127.0.0.1,…" for every configured host.
  std::string resolver_argument() const;

  void set_delay(const std::string& path, std::chrono::milliseconds delay);
  void set_status(const std::string& path, int status);
  // Requests for `path` wait until release (or the site stops).
  void hold(const std::string& path);
  void release(const std::string& path);
  void reset();

  std::vector<Record> records(std::string_view kind = {}) const;
  int count(std::string_view kind) const;
  bool wait_for_records(std::string_view kind, int at_least,
                        std::chrono::milliseconds timeout) const;
  // Paths requested so far (without query), in order.
  std::vector<std::string> requested() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  bool control(const httplib::Request& req, httplib::Response& res);
  bool builtin(const httplib::Request& req, httplib::Response& res);
  // ----- place pages (tests/fixtures/site/place/) -----
  // /place/graphql?query=Q   the place search API, open to pages of every host (the search pages
  //                          of the map host ask it too): seven rows (one place twice) with address
  //                          parts; a query holding "없음" gives none, "보안" a security check,
  //                          "차단" status 405, "끊김" a cut connection, "느림" no answer for 20 s
  // /place/<id>/<file>       the file place/<file>, so that page addresses carry a place id
  bool place_pages(const httplib::Request& req, httplib::Response& res);
  void serve_file(const httplib::Request& req, httplib::Response& res);
  void pause(std::chrono::milliseconds d);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, int> statuses_;
  std::set<std::string> held_;
  std::vector<Record> records_;
  std::vector<std::string> requested_;

  // ----- Blog service pages --------------------------------------------------------------------
  // Hosts: "main" is the blog host, "login" the login host, "mobile" the mobile blog host; the
  // login cookies are set for their common parent domain, as the real service shares them.
  //   login host   GET  /nidlogin.login   the login form (knobs: box, submit, submit_ms)
  //                POST /nidlogin.login   on to the two-step page
  //                POST /nidlogin.2step   sets NID_AUT and NID_SES (persistent only when the
  //                                       form's "keep me logged in" box was on), on to MyBlog
  //                GET  /nidlogin.fixture sets persistent login cookies at once (test set-up)
  //   blog host    GET  /MyBlog.naver     logged in: by knob my_blog, "redirect" (302 to the
  //                                       blog), "script" (a page that moves there after
  //                                       800 ms) or "links" (no move; a neighbour's link first);
  //                                       logged out: 302 to the login form
  //                GET  /<blog id>        the blog's home page: for the owner's blog id, its post
  //                                       list, blocks div#post-view<number> holding the title;
  //                                       first an advert block with a larger number and unrelated
  //                                       text, then the posts, newest first
  //                GET  /<blog id>/<number>
  //                                       a post of the owner's blog: its title and the meta line
  //                                       .blog2_container .se_publishDate, "2026. 3. 5. 09:30 ·
  //                                       비공개" (Korean time); 404 for any other number
  //                GET  /<blog id>?Redirect=Write
  //                                       the write shell: a header and the editor in an
  //                                       iframe named "mainFrame" (/naver/editor_frame)
  //                GET  /postwrite        the editor in the top document, no "mainFrame"
  //                GET  /naver/editor_frame
  //                                       the editor document (naver/editor.html, editor.js)
  //                POST /naver/publish    the editor's confirm button, synchronously: counts the
  //                                       press; by knob confirm, stores the post and answers
  //                                       {"logNo": "…"}
  //                GET  /PostWriteRedirect.naver
  //                                       where the editor goes after a publish; on to the blog
  //                                       home after 300 ms
  // Knobs (set_knob or /__control/knob?name=N&value=V):
  //   blog_id    the owner's blog id ("owner_blog1")
  //   box        "normal", "covered" (something lies over the box; its label stays free),
  //              "none" (no box) or "unchecks" (the page clears the box whenever it is ticked)
  //   submit     "auto" (the page submits itself after submit_ms, as the owner would) or "never"
  //   submit_ms  default 1500
  //   my_blog    "redirect", "script" or "links"
  // Editor knobs (no login needed; every editor page reads them when it loads):
  //   editor           "on"; "never" (the global stays with an empty pool); "no_global" (the
  //                    page, its input frame and paste handling, but no global at all)
  //   editor_delay_ms  the editor joins the pool this many ms after load (0)
  //   setter_refuse    the n-th setter call (from 1) answers false and changes nothing (0: never)
  //   setter_throw     the n-th setter call throws "문서 형식 오류" (0: never)
  //   upload           "ok"; "missing" (no upload service); "refuse" (answers code "FAIL")
  //   upload_max       the service's declared maxImageUploadSize in bytes (20971520); it does
  //                    not enforce it
  //   paste            "handled" or "ignored" (the listener never cancels and changes nothing)
  //   overlay          "off" or "on" (the continue-writing dialog covers the editor at load)
  //   caret            "on" or "never" (no way of focusing shows the caret)
  //   beforeunload     "off" or "on" (leaving the page asks first)
  //   video            "ok" or "never" (the video upload stays busy); video_ms (1500) how long
  //                    an upload stays busy
  //   font_size, font_family, align
  //                    the owner's look in the starting document ("fs15", "nanumgothic", "left")
  //   title_old        the title line's starting text ("")
  //   title_max        the title keeps only its first N characters ("0": no limit)
  //   categories       the publish layer's categories, "|"-separated ("일상|카페|카페 리뷰|맛집")
  //   category_click   "ok" or "ignored" (a click on a category does nothing)
  //   labels           "normal" or "swapped" (a click on a visibility label or radio checks the
  //                    mirrored option, 0↔3 and 1↔2, while the labels read as before)
  //   radio            "ok" or "ignored" (clicks on visibility radios and labels change nothing)
  //   calendar_months  how many months past the current one the date picker goes ("12")
  //   today            the date picker's today, "YYYY-MM-DD" (default: today in Korean time)
  //   confirm          "navigate" (the post is stored under the next number from 224000000500,
  //                    and the editor goes through /PostWriteRedirect.naver to the blog home) or
  //                    "stays" (the press is counted and recorded, nothing else happens)
  //   home_delay_ms    a published post shows on the blog home only this long after it was
  //                    published ("0"); seeded posts show at once
  // The editor's title line takes a person's typing: a triple click selects it and typed keys
  // replace it, and the text becomes the title component's value. Its toolbar holds "저장"
  // (button.save_btn__a1) and "발행" (button.publish_btn__a1), which opens the publish layer
  // div.layer_publish__a1: the category button and list, the tag input (Enter commits a tag),
  // six bare radios in div.option_open__a1 (public, neighbour, mutual, private; now, scheduled)
  // named by label[for], the read-only date field with its picker, the hour and minute selects
  // and the confirm button "발행".
  // The editor records (vlRecord): "editor_set" {n, accepted, document}; "editor_upload"
  // {name, size, type, sha256, via: "service" | "button", after (button only: the index among
  // every .se-text-paragraph of the paragraph the photo went after, -1 for none)};
  // "editor_paste" {handled, html, text}; "overlay_dismissed" {id}; "video_upload" {name, size};
  // "video_decoy_click" {}; "video_done" {name, title, vid}; "draft_saved" {title, document};
  // "category_chosen" {name}; "tag_committed" {tag, n}; "day_clicked" {day (a number)};
  // "confirm_pressed" {n (this page's presses), title, category, tags, visibility (the checked
  // visibility's label), time ("현재" or "예약"), date, hour, minute}. They arrive in the order
  // they were made.
  // Trusted input events on the ID and password fields are recorded as kind "naver_login_input".
 public:
  void set_knob(const std::string& name, std::string value);
  std::string knob(const std::string& name) const;
  // Requests for `path` with `method` (GET, POST) that reached the blog service pages.
  int hits(std::string_view method, std::string_view path) const;
  // The parent domain the login cookies are set for.
  std::string cookie_domain() const;

  struct BlogPost {
    std::string log_no;  // digits
    std::string title;
    std::string visibility;  // the label, e.g. "비공개"
    std::string category;
    std::chrono::system_clock::time_point at;  // when it was published
  };
  // Seeds an older post of the owner's blog, shown on the home at once; `log_no` is digits.
  void add_blog_post(std::string_view log_no, std::string title, std::string visibility_label);
  void add_blog_post(std::int64_t log_no, std::string title, std::string visibility_label);
  // The posts stored, seeded and published, oldest first.
  std::vector<BlogPost> blog_posts() const;
  // Presses of the editor's confirm button the site has counted, whatever knob confirm says.
  int confirm_presses() const;

 private:
  bool naver(const httplib::Request& req, httplib::Response& res);
  void serve_naver_page(const std::string& file, httplib::Response& res,
                        const std::map<std::string, std::string>& fields = {});
  void naver_publish(const httplib::Request& req, httplib::Response& res);
  std::string naver_post_list(const std::string& blog_id) const;
  bool naver_post_page(const httplib::Request& req, httplib::Response& res);
  std::map<std::string, std::string> knobs_;
  std::map<std::string, int> hits_;
  std::vector<BlogPost> posts_;
  int confirm_presses_ = 0;
  std::int64_t next_log_no_ = 224000000500;
};

}  // namespace vl::test
