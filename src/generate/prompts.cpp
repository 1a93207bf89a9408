/*
 * Turns Markdown prompt templates into messages for a model. Library::load answers from its cache
 * or goes through load_file to parse, which reads the YAML front matter, cuts the body into a
 * system and a user text and refuses a file whose declared variables differ from its placeholders.
 * Prompt::render then fills both texts with the caller's values, relying on that match. The cache
 * is shared between threads under a mutex.
 */
#include "generate/prompts.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "core/config.hpp"
#include "platform/system.hpp"
#include "text/join.hpp"
#include "text/space.hpp"

namespace vl::generate::prompts {

namespace {

constexpr std::string_view kSystemSeparator = "<!-- system -->";
constexpr std::string_view kUserSeparator = "<!-- user -->";

// Names are ASCII only, so a Hangul particle right after one ends it: "$place에서" yields "place". A
// digit cannot lead, which makes "$5" an error in scan; a literal dollar is written "$$".
bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool name_char(char c) {
  return name_start(c) || (c >= '0' && c <= '9');
}

// A few bytes from `at` up to the line's end, not cutting a UTF-8 sequence.
std::string excerpt(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at, 16);
  rest = rest.substr(0, rest.find('\n'));
  // A full 16 bytes may stop inside a character, so the end moves back until the byte after it
  // starts one. In "${" followed by Hangul at three bytes each, the fifth syllable covers offsets
  // 14 to 16, and the excerpt shrinks to 14 bytes.
  if (rest.size() == 16) {
    std::size_t end = rest.size();
    while (end > 0 && at + end < text.size() &&
           (static_cast<unsigned char>(text[at + end]) & 0xC0) == 0x80) {
      --end;
    }
    rest = rest.substr(0, end);
  }
  return std::string(rest);
}

// One placeholder scan serves both the used-names check and rendering, so the two can never
// disagree about what counts as a placeholder. `on_text` receives literal runs, `on_name` names.
template <class OnText, class OnName>
void scan(std::string_view text, std::string_view prompt, OnText on_text, OnName on_name) {
  // Each turn passes on the literal run before the next dollar, possibly empty, then consumes one
  // "$$", "$name" or "${name}" and moves i past it.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos) {
      on_text(text.substr(i));
      return;
    }
    on_text(text.substr(i, dollar - i));
    const std::size_t at = dollar + 1;
    if (at < text.size() && text[at] == '$') {
      on_text("$");
      i = at + 1;
      continue;
    }
    const bool braced = at < text.size() && text[at] == '{';
    std::size_t start = braced ? at + 1 : at;
    std::size_t end = start;
    if (end < text.size() && name_start(text[end])) {
      while (end < text.size() && name_char(text[end])) ++end;
    }
    // A brace must close directly after the name: "${a b}" and "${a" both throw, as does a dollar
    // at the very end of the text.
    const bool closed = !braced || (end < text.size() && text[end] == '}');
    if (end == start || !closed) {
      throw PromptError(
          PromptErrorKind::bad_placeholder,
          std::string(prompt) + ": '$' 뒤에 변수 이름이 없다: " + excerpt(text, dollar));
    }
    on_name(text.substr(start, end - start));
    i = braced ? end + 1 : end;
  }
}

std::set<std::string> used_names(std::string_view text, std::string_view prompt) {
  std::set<std::string> out;
  scan(
      text, prompt, [](std::string_view) {}, [&](std::string_view n) { out.emplace(n); });
  return out;
}

// Drops a carriage return only in front of a line feed, so that parse can compare lines with "---"
// exactly; a lone one stays.
std::string without_crlf(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    out += source[i];
  }
  return out;
}

// Lines as views into `text`, without their line feeds.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // The bound includes text.size() so that a final line feed still yields an empty last line:
  // "a\n" gives "a" and "", and an empty text gives one empty line.
  while (i <= text.size()) {
    const std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(i));
      break;
    }
    out.push_back(text.substr(i, nl - i));
    i = nl + 1;
  }
  return out;
}

// Takes a scalar as it was written, so an unquoted number passes as text, while a list, a map or a
// null is refused.
std::string scalar_text(const YAML::Node& node, std::string_view prompt, const char* key) {
  if (!node.IsScalar()) {
    throw PromptError(PromptErrorKind::bad_front_matter,
                      std::string(prompt) + ": 앞머리의 " + key + " 값이 글자가 아니다");
  }
  return node.Scalar();
}

}  // namespace

Prompt::Prompt(std::string name, std::string description, std::vector<std::string> variables,
               std::string system, std::string user)
    : name_(std::move(name)),
      description_(std::move(description)),
      variables_(std::move(variables)),
      system_(std::move(system)),
      user_(std::move(user)) {}

std::vector<llm::Message> Prompt::render(const Values& values) const {
  std::set<std::string> missing;
  // Gathers the absent names before throwing, so one error lists them all.
  for (const auto& v : variables_) {
    if (!values.contains(v)) missing.insert(v);
  }
  if (!missing.empty()) {
    throw PromptError(PromptErrorKind::missing_value,
                      name_ + ": 변수 누락 " + text::join(missing, ", "));
  }
  const auto fill = [&](std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The result of find is used untested: parse has matched the placeholders to variables_, and
    // the check above found those in values. A Prompt built directly by its constructor must keep
    // the same match.
    scan(
        text, name_, [&](std::string_view s) { out += s; },
        [&](std::string_view n) { out += values.find(n)->second; });
    return out;
  };
  return {llm::Message{"system", fill(system_), {}}, llm::Message{"user", fill(user_), {}}};
}

Prompt parse(std::string_view source, std::string_view name) {
  const std::string text = without_crlf(source);
  const auto lines = lines_of(text);
  std::size_t close = 0;
  if (!lines.empty() && lines[0] == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i] == "---") {
        close = i;
        break;
      }
    }
  }
  if (close == 0) {
    throw PromptError(PromptErrorKind::no_front_matter,
                      std::string(name) + ": 앞머리(frontmatter)가 없다");
  }
  std::string front;
  for (std::size_t i = 1; i < close; ++i) {
    front += lines[i];
    front += '\n';
  }

  std::string prompt_name(name);
  std::string description;
  std::vector<std::string> variables;
  YAML::Node meta;
  try {
    meta = YAML::Load(front);
  } catch (const YAML::Exception& e) {
    throw PromptError(PromptErrorKind::bad_front_matter,
                      std::string(name) + ": 앞머리를 읽지 못했다: " + e.what());
  }
  // An absent or null key keeps its default, so the name argument stands in for a missing name. An
  // empty front matter loads as null and passes with no variables.
  if (meta.IsMap()) {
    if (const auto n = meta["name"]; n && !n.IsNull()) prompt_name = scalar_text(n, name, "name");
    if (const auto d = meta["description"]; d && !d.IsNull()) {
      description = scalar_text(d, name, "description");
    }
    if (const auto v = meta["variables"]; v && !v.IsNull()) {
      if (!v.IsSequence()) {
        throw PromptError(PromptErrorKind::bad_front_matter,
                          std::string(name) + ": 앞머리의 variables 가 목록이 아니다");
      }
      for (const auto& item : v) variables.push_back(scalar_text(item, name, "variables"));
    }
  } else if (meta.IsDefined() && !meta.IsNull()) {
    throw PromptError(PromptErrorKind::bad_front_matter,
                      std::string(name) + ": 앞머리가 키와 값의 목록이 아니다");
  }

  std::size_t system_line = 0;
  std::size_t user_line = 0;
  // Starting after the front matter lets 0 mean not found again. The first match of each separator
  // counts; text before the system separator is dropped, and a repeat further down stays in the
  // body as plain text.
  for (std::size_t i = close + 1; i < lines.size(); ++i) {
    const auto line = text::trim(lines[i]);
    if (line == kSystemSeparator && system_line == 0) system_line = i;
    if (line == kUserSeparator && user_line == 0) user_line = i;
  }
  if (system_line == 0 || user_line == 0 || user_line < system_line) {
    throw PromptError(
        PromptErrorKind::missing_separator,
        prompt_name + ": '<!-- system -->' 과 '<!-- user -->' 구분자가 모두 있어야 한다");
  }
  const auto join_lines = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out += '\n';
      out += lines[i];
    }
    return std::string(text::trim(out));
  };
  std::string system = join_lines(system_line + 1, user_line);
  std::string user = join_lines(user_line + 1, lines.size());

  std::set<std::string> used = used_names(system, prompt_name);
  used.merge(used_names(user, prompt_name));
  // Sets give set_difference the sorted input it needs. With declared {a, b} and used {b, c}, a is
  // reported as declared only and c as body only; either one alone is enough to refuse the file.
  const std::set<std::string> declared(variables.begin(), variables.end());
  std::set<std::string> only_declared;
  std::set<std::string> only_body;
  std::ranges::set_difference(declared, used, std::inserter(only_declared, only_declared.end()));
  std::ranges::set_difference(used, declared, std::inserter(only_body, only_body.end()));
  if (!only_declared.empty() || !only_body.empty()) {
    throw PromptError(PromptErrorKind::variables_differ,
                      prompt_name + ": 선언된 변수와 본문이 다르다. 선언에만 있음 " +
                          text::join(only_declared, ", ") + " / 본문에만 있음 " +
                          text::join(only_body, ", "));
  }
  return Prompt(std::move(prompt_name), std::move(description), std::move(variables),
                std::move(system), std::move(user));
}

Prompt load_file(const std::filesystem::path& directory, std::string_view name) {
  const auto path = directory / (std::string(name) + ".md");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw PromptError(PromptErrorKind::file_missing,
                      "프롬프트 파일이 없다: " + platform::path_to_utf8(path));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return parse(buffer.str(), name);
}

std::filesystem::path default_directory() {
  return shipped_data_dir() / "prompts";
}

Library::Library(std::filesystem::path directory) : directory_(std::move(directory)) {}

Prompt Library::load(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = cache_.find(name); it != cache_.end()) return it->second;
  }
  // Read with the lock released, so other threads can be served from the cache meanwhile. If this
  // throws, nothing is stored and the next call tries the file again.
  Prompt prompt = load_file(directory_, name);
  std::lock_guard lock(mutex_);
  return cache_.insert_or_assign(std::string(name), std::move(prompt)).first->second;
}

std::map<std::string, Prompt> Library::load_all() {
  std::map<std::string, Prompt> out;
  // load locks the mutex for each name, so it must not be held here: one thread cannot lock a
  // std::mutex twice.
  for (const auto& n : platform::file_stems(directory_, ".md")) out.emplace(n, load(n));
  return out;
}

void Library::clear_cache() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

}  // namespace vl::generate::prompts
