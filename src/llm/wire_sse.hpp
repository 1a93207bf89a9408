#pragma once
// Incremental reader of a server-sent event stream as the providers send it: bytes arrive in
// arbitrary pieces, lines end in LF, CRLF or CR, an event ends at a blank line.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vl::llm::wire {

struct SseEvent {
  std::string event;  // empty when the event named none
  std::string data;   // data lines joined by "\n"
};

class SseReader {
 public:
  using Handler = std::function<void(const SseEvent&)>;
  explicit SseReader(Handler on_event) : on_event_(std::move(on_event)) {}

  // Throws std::length_error when one line grows past the limit: a stream that never ends a line
  // must not eat the memory.
  void feed(std::string_view bytes);
  // The stream ended: an event without its closing blank line still counts.
  void finish();

 private:
  void line(std::string_view l);
  void dispatch();

  Handler on_event_;
  std::string pending_;
  bool after_cr_ = false;
  SseEvent current_;
  bool has_data_ = false;
};

}  // namespace vl::llm::wire
