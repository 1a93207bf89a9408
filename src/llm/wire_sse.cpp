/*
 * Cuts a byte stream into lines, gathers their fields and hands each event that has data to the
 * handler. feed() may stop in mid-line and keeps the tail in pending_ for the next piece, so
 * finish() must come last to flush it.
 */
#include "llm/wire_sse.hpp"

#include <stdexcept>

namespace vl::llm::wire {

namespace {
constexpr std::size_t kMaxLine = 32u << 20;
}

void SseReader::feed(std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') {
      after_cr_ = false;
      continue;
    }
    // The LF of a CRLF split across two pieces ends nothing.
    const bool lf_after_cr = c == '\n' && after_cr_ && i == start && pending_.empty();
    // Kept across calls: after a piece ending in CR, an LF opening the next piece is a leftover,
    // not a blank line that ends the event.
    after_cr_ = c == '\r';
    if (lf_after_cr) {
      start = i + 1;
      continue;
    }
    pending_.append(bytes.substr(start, i - start));
    line(pending_);
    pending_.clear();
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      after_cr_ = false;
    }
    start = i + 1;
  }
  pending_.append(bytes.substr(start));
  if (pending_.size() > kMaxLine) throw std::length_error("server-sent event line too long");
}

void SseReader::finish() {
  if (!pending_.empty()) {
    line(pending_);
    pending_.clear();
  }
  dispatch();
}

void SseReader::line(std::string_view l) {
  if (l.empty()) {
    dispatch();
    return;
  }
  if (l.front() == ':') return;
  std::string_view field = l;
  std::string_view value;
  if (const auto colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // "data: a" and "data: b" give "a\nb"; has_data_ rather than the text decides, so an empty
    // first line still gets its newline.
    if (has_data_) current_.data += '\n';
    current_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    current_.event = std::string(value);
  }
}

void SseReader::dispatch() {
  // A name without data is dropped, and the reset keeps it out of the next event.
  if (has_data_) on_event_(current_);
  current_ = SseEvent{};
  has_data_ = false;
}

}  // namespace vl::llm::wire
