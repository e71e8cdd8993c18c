#include "strings/strings.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/text.h"

namespace olink::strings {

const std::map<std::string, std::string_view>& embedded_files();

namespace {

constexpr std::string_view kFallback = "en";

// The built-in file, parsed once. It is part of the program, so a parse failure only
// leaves it empty (every lookup then gives empty text).
const nlohmann::ordered_json& document() {
  static const nlohmann::ordered_json doc = [] {
    auto parsed = nlohmann::ordered_json::parse(embedded_files().at("strings.json"), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::ordered_json::object();
  }();
  return doc;
}

const nlohmann::ordered_json* language_entry(std::string_view language) {
  const auto& doc = document();
  auto it = doc.find(std::string(language));
  return it != doc.end() && it->is_object() ? &*it : nullptr;
}

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool has_language(std::string_view code) {
  for (const auto& known : languages()) {
    if (known == code) return true;
  }
  return false;
}

}  // namespace

std::string lookup(const Table& t, std::string_view key) {
  auto it = t.find(std::string(key));
  return it != t.end() ? it->second : std::string();
}

std::string language_from(std::string_view lc_all, std::string_view lc_messages, std::string_view lang) {
  std::string_view locale = !lc_all.empty() ? lc_all : !lc_messages.empty() ? lc_messages : lang;
  if (locale.size() < 2) return std::string(kFallback);
  std::string code{static_cast<char>(core::ascii_lower(locale[0])), static_cast<char>(core::ascii_lower(locale[1]))};
  return has_language(code) ? code : std::string(kFallback);
}

Table load(std::string_view language) {
  const auto* entry = language_entry(language);
  if (!entry) entry = language_entry(kFallback);
  Table table;
  if (!entry) return table;
  for (const auto& [key, text] : entry->items()) {
    if (text.is_string()) table.emplace(key, text.get<std::string>());
  }
  return table;
}

Table load_strings() { return load(language_from(env("LC_ALL"), env("LC_MESSAGES"), env("LANG"))); }

const std::vector<std::string>& languages() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> out;
    for (auto it = document().begin(); it != document().end(); ++it) out.push_back(it.key());
    return out;
  }();
  return codes;
}

std::vector<std::string> keys(std::string_view language) {
  std::vector<std::string> out;
  if (const auto* entry = language_entry(language)) {
    for (auto it = entry->begin(); it != entry->end(); ++it) out.push_back(it.key());
  }
  return out;
}

std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(text);
  for (const auto& [word, value] : values) {
    const std::string placeholder = std::string("{").append(word).append("}");
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

std::string clock_time(core::Time t) { return core::local_hours_minutes(t); }

}  // namespace olink::strings
