#pragma once
// Stock phrases of machine writing that say something was done well instead of what was done.
// They are not a gate: finding one only triggers a polishing pass, and a phrase the owner uses in
// their own posts is their voice, never a cliché.
#include <string>
#include <string_view>
#include <vector>

namespace vl::generate::form {

struct Cliche {
  std::string_view stem;     // how the owner's own use is recognised
  std::string_view pattern;  // PCRE2, UTF and UCP
};

// In the order they are tried.
const std::vector<Cliche>& cliches();

// The clichés of the body's text paragraphs (photos, headings, hashtags and dividers are never
// read), as written, trimmed, each once, in order of first occurrence. A cliché is skipped when
// the owner's samples (`learned`, joined by line feeds) hold its stem or match its pattern.
std::vector<std::string> find_cliches(std::string_view markdown,
                                      const std::vector<std::string>& learned = {});

}  // namespace vl::generate::form
