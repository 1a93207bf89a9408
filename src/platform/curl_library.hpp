#pragma once
// libcurl, loaded on first use by every area that speaks HTTPS: linking it would slow every engine
// start, most of which never make a request. Only areas given libcurl's include directory include
// this; none links the library.
#include <curl/curl.h>

#include <exception>

#include "platform/shared_library.hpp"

namespace vl::platform {

// The entry points any user of libcurl here needs, bound together so that one load serves all.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The loaded library, its global_init done; nullptr when it cannot be loaded, lacks an entry point
// or fails to initialise. Tried once per process: curl_global_init is not thread-safe, and the
// static's initialisation is.
inline const CurlLibrary* curl_library() {
  static const CurlLibrary* loaded = []() -> const CurlLibrary* {
    try {
      static const auto lib =
          SharedLibrary::open({"libcurl.so.4", "libcurl.so", "libcurl.4.dylib"});
      static CurlLibrary c{};
      lib.bind(c.global_init, "curl_global_init");
      lib.bind(c.easy_init, "curl_easy_init");
      lib.bind(c.easy_cleanup, "curl_easy_cleanup");
      lib.bind(c.easy_setopt, "curl_easy_setopt");
      lib.bind(c.easy_getinfo, "curl_easy_getinfo");
      lib.bind(c.easy_perform, "curl_easy_perform");
      lib.bind(c.easy_strerror, "curl_easy_strerror");
      lib.bind(c.multi_init, "curl_multi_init");
      lib.bind(c.multi_cleanup, "curl_multi_cleanup");
      lib.bind(c.multi_add_handle, "curl_multi_add_handle");
      lib.bind(c.multi_remove_handle, "curl_multi_remove_handle");
      lib.bind(c.multi_perform, "curl_multi_perform");
      lib.bind(c.multi_poll, "curl_multi_poll");
      lib.bind(c.multi_info_read, "curl_multi_info_read");
      lib.bind(c.slist_append, "curl_slist_append");
      lib.bind(c.slist_free_all, "curl_slist_free_all");
      lib.bind(c.url, "curl_url");
      lib.bind(c.url_cleanup, "curl_url_cleanup");
      lib.bind(c.url_set, "curl_url_set");
      lib.bind(c.url_get, "curl_url_get");
      lib.bind(c.free, "curl_free");
      if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
      return &c;
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return loaded;
}

// For std::unique_ptr<CURL, CurlEasyDeleter>: a handle exists only once the library has loaded.
struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_library()->easy_cleanup(h); }
};

}  // namespace vl::platform
