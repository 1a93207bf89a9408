/*
 * Reduces a message to plain text, joining its text blocks with newlines.
 */
#include "generate/client.hpp"

namespace vl::generate {

std::string Message::text() const {
  // Once there are blocks, content is ignored, even if none of them is text.
  if (blocks.empty()) return content;
  std::string out;
  bool first = true;
  for (const auto& b : blocks) {
    if (b.kind != ContentBlock::Kind::text) continue;
    if (!first) out += '\n';
    out += b.text;
    first = false;
  }
  return out;
}

}  // namespace vl::generate
