#pragma once
// Prompt templates: Markdown files with a YAML front matter that declares their variables, a
// system text and a user text. Prompts change far more often than code, so no prompt text lives
// in the engine; a broken file must fail on its first load, never reach a model half-filled.
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_text.hpp"
#include "llm/client.hpp"

namespace vl::generate::prompts {

enum class PromptErrorKind {
  file_missing,
  no_front_matter,
  bad_front_matter,
  missing_separator,
  variables_differ,
  bad_placeholder,
  missing_value,
};

// A packaging fault of a shipped prompt; the HTTP layer reports it as an internal error.
struct PromptError : std::runtime_error {
  PromptErrorKind kind;
  PromptError(PromptErrorKind k, const std::string& text) : std::runtime_error(text), kind(k) {}
};

using Values = std::map<std::string, std::string, std::less<>>;

class Prompt {
 public:
  Prompt(std::string name, std::string description, std::vector<std::string> variables,
         std::string system, std::string user);

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const std::vector<std::string>& variables() const { return variables_; }  // declared order
  const std::string& system() const { return system_; }
  const std::string& user() const { return user_; }

  // A "system" and a "user" message with every placeholder replaced in one pass (a value that
  // itself holds "${x}" stays as it is). Every declared variable must be given; values for
  // undeclared names are ignored.
  std::vector<llm::Message> render(const Values& values) const;

 private:
  std::string name_;
  std::string description_;
  std::vector<std::string> variables_;
  std::string system_;
  std::string user_;
};

// The file format; `name` is used until the front matter names the prompt.
Prompt parse(std::string_view source, std::string_view name);
// Reads "{name}.md" from `directory`, uncached.
Prompt load_file(const std::filesystem::path& directory, std::string_view name);

// The shipped prompts folder.
std::filesystem::path default_directory();

// One prompts folder with its cache, made at start and handed to the callers. Filling from
// several threads at once is harmless: the files are read-only and equal results replace each
// other.
class Library {
 public:
  explicit Library(std::filesystem::path directory = default_directory());

  const std::filesystem::path& directory() const { return directory_; }
  Prompt load(std::string_view name);
  // Every "*.md" of the folder in file-name order, keyed by file name without extension; it
  // exists to reveal every broken prompt at once (the first fault is thrown).
  std::map<std::string, Prompt> load_all();
  void clear_cache();

 private:
  std::filesystem::path directory_;
  std::mutex mutex_;
  std::map<std::string, Prompt, std::less<>> cache_;
};

}  // namespace vl::generate::prompts

VL_ENUM_TEXT(vl::generate::prompts::PromptErrorKind,
             {vl::generate::prompts::PromptErrorKind::file_missing, "file_missing"},
             {vl::generate::prompts::PromptErrorKind::no_front_matter, "no_front_matter"},
             {vl::generate::prompts::PromptErrorKind::bad_front_matter, "bad_front_matter"},
             {vl::generate::prompts::PromptErrorKind::missing_separator, "missing_separator"},
             {vl::generate::prompts::PromptErrorKind::variables_differ, "variables_differ"},
             {vl::generate::prompts::PromptErrorKind::bad_placeholder, "bad_placeholder"},
             {vl::generate::prompts::PromptErrorKind::missing_value, "missing_value"});
