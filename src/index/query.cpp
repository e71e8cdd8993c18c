// files.search and files.summary over the index's snapshot.

#include <utf8proc.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/text.h"
#include "core/utf8.h"
#include "index/index.h"
#include "platform/paths.h"

namespace olink::index {

namespace {

using nlohmann::ordered_json;

constexpr std::size_t kListed = 50;
constexpr std::size_t kDuplicates = 20;
constexpr std::size_t kRecent = 30;
constexpr std::int64_t kMaxHashed = 104'857'600;

struct Kind {
  std::string_view name;
  std::string_view exts;  // separated by single spaces
};

constexpr Kind kKinds[] = {
    {"document", "pdf doc docx odt rtf txt md pages"},
    {"pdf", "pdf"},
    {"spreadsheet", "xls xlsx xlsm ods csv numbers"},
    {"presentation", "ppt pptx odp key"},
    {"image", "png jpg jpeg webp heic gif bmp tif tiff svg"},
    {"video", "mp4 mov avi mkv webm"},
    {"audio", "mp3 wav m4a flac ogg"},
    {"archive", "zip rar 7z tar gz"},
    {"program", "exe msi bat cmd ps1 vbs scr com app pkg dmg sh command"},
};

bool has_ext(const Kind& kind, std::string_view extension) {
  if (extension.empty()) return false;
  std::string_view rest = kind.exts;
  while (!rest.empty()) {
    std::size_t space = rest.find(' ');
    if (rest.substr(0, space) == extension) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

constexpr std::string_view kTextExts[] = {"txt", "md", "csv", "json", "xml", "html", "htm", "rtf", "log"};
constexpr std::string_view kOfficeExts[] = {"docx", "xlsx", "pptx"};
constexpr std::string_view kVersionWords[] = {"final", "finale", "def", "definitivo", "definitiva", "copy",
                                              "copia", "new", "nuovo", "nuova", "old", "vecchio",
                                              "bozza", "draft", "ultimo", "ultima", "updated", "aggiornato",
                                              "aggiornata"};

template <class Table>
bool listed(const Table& table, std::string_view word) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

const Kind* kind_named(std::string_view name) {
  for (const auto& kind : kKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

// The summary's kind: the first row holding the extension, "pdf" counting as a document.
std::string_view kind_of(std::string_view extension) {
  for (const auto& kind : kKinds) {
    if (kind.name != "pdf" && has_ext(kind, extension)) return kind.name;
  }
  return "other";
}

std::string_view folded(char32_t rune) {
  switch (rune) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': return "a";
    case U'è': case U'é': case U'ê': case U'ë': return "e";
    case U'ì': case U'í': case U'î': case U'ï': return "i";
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return "o";
    case U'ù': case U'ú': case U'û': case U'ü': return "u";
    case U'ç': return "c";
    case U'ñ': return "n";
    case U'ß': return "ss";
    case U'_': case U'-': case U'.': return " ";
    default: return {};
  }
}

bool letter_or_digit(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// v2, 3, 12, rev, rev4 and the listed words; 2024 is no version word.
bool version_word(std::string_view w) {
  if (w.size() >= 2 && w[0] == 'v' && ascii_digits(w.substr(1))) return true;
  if ((w.size() == 1 || w.size() == 2) && ascii_digits(w)) return true;
  if (w.starts_with("rev") && ascii_digits(w.substr(3))) return true;
  return listed(kVersionWords, w);
}

ordered_json version(const std::string& path, core::Time modified) {
  return ordered_json{{"path", path}, {"modified", stamp(modified)}};
}

ordered_json file_record(const Entry& e) {
  ordered_json file{{"path", e.path}, {"size", e.size}, {"modified", stamp(e.modified)}};
  if (auto created = stamp(e.created); !created.empty()) file["created"] = created;
  return file;
}

void newest_first(std::vector<const Entry*>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry* a, const Entry* b) { return a->modified > b->modified; });
}

}  // namespace

std::string stamp(core::Time t) { return t == core::Time{} ? std::string() : core::utc_seconds(t); }

std::string ext(std::string_view path) {
  std::string e = platform::extension(path);
  return e.empty() ? e : core::lower(std::string_view(e).substr(1));
}

std::string fold(std::string_view text) {
  std::string lowered = core::lower(text);
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size();) {
    core::Rune r = core::decode_rune(lowered, i);
    std::string_view replacement = folded(r.value);
    if (replacement.empty()) {
      out.append(lowered, i, r.width);
    } else {
      out.append(replacement);
    }
    i += r.width;
  }
  return out;
}

std::string stem(std::string_view path) {
  std::string name = platform::base_name(path);
  name.resize(name.size() - platform::extension(name).size());
  std::string f = fold(name);
  std::string kept;
  std::string part;
  auto take = [&] {
    if (!part.empty() && !version_word(part)) {
      if (!kept.empty()) kept += ' ';
      kept += part;
    }
    part.clear();
  };
  for (std::size_t i = 0; i < f.size();) {
    core::Rune r = core::decode_rune(f, i);
    if (letter_or_digit(r.value)) {
      part.append(f, i, r.width);
    } else {
      take();
    }
    i += r.width;
  }
  take();
  return kept.empty() ? core::lower(name) : kept;
}

core::Result<std::optional<core::Time>> day(std::string_view text, bool upper) {
  if (text.empty()) return std::optional<core::Time>();
  if (auto t = core::parse_rfc3339(text)) return t;
  if (auto d = core::parse_date_utc(text)) return upper ? *d + std::chrono::hours(24) : *d;
  return core::fail("dates are YYYY-MM-DD");
}

std::function<bool(std::string_view)> type_matcher(std::string_view type) {
  std::string t = core::lower(core::trim(type));
  if (t.starts_with('.')) t.erase(0, 1);
  if (t.empty()) return [](std::string_view) { return true; };
  std::string singular = t.ends_with('s') ? t.substr(0, t.size() - 1) : t;
  if (const Kind* kind = kind_named(singular)) {
    return [kind](std::string_view path) { return has_ext(*kind, ext(path)); };
  }
  return [t](std::string_view path) { return ext(path) == t; };
}

core::Result<ordered_json> Index::search(const Query& query, std::chrono::steady_clock::duration content_budget) const {
  auto since = day(query.since, false);
  if (!since) return core::fail(since.error());
  auto before = day(query.before, true);
  if (!before) return core::fail(before.error());
  auto matches_type = type_matcher(query.type);

  auto state = snapshot();
  std::vector<const Entry*> candidates;
  for (const auto& e : state->entries) {
    if (!matches_type(e.path)) continue;
    if (*since && e.modified < **since) continue;
    if (*before && !(e.modified < **before)) continue;
    candidates.push_back(&e);
  }
  newest_first(candidates);

  std::vector<std::string> words = core::words(fold(query.text));
  std::int64_t not_checked = 0;
  if (!words.empty()) {
    auto deadline = std::chrono::steady_clock::now() + content_budget;
    std::vector<const Entry*> kept;
    for (const Entry* e : candidates) {
      if (core::contains_all(fold(platform::base_name(e->path)), words)) {
        kept.push_back(e);
        continue;
      }
      std::string extension = ext(e->path);
      if (!listed(kTextExts, extension) && !listed(kOfficeExts, extension)) continue;
      if (std::chrono::steady_clock::now() >= deadline) {
        ++not_checked;
        continue;
      }
      std::string text = contents(e->path);
      if (!text.empty() && core::contains_all(fold(text), words)) kept.push_back(e);
    }
    candidates = std::move(kept);
  }

  ordered_json files = ordered_json::array();
  std::int64_t total = 0;
  std::unordered_map<std::string, std::size_t> groups;  // folder NUL stem -> position in files
  for (const Entry* e : candidates) {
    std::string key = platform::parent(e->path) + '\0' + stem(e->path);
    if (auto it = groups.find(key); it != groups.end()) {
      ordered_json& file = files[it->second];
      if (!file.contains("olderVersions")) file["olderVersions"] = ordered_json::array();
      file["olderVersions"].push_back(version(e->path, e->modified));
      continue;
    }
    ++total;
    if (files.size() < kListed) {
      groups.emplace(std::move(key), files.size());
      files.push_back(file_record(*e));
    }
  }
  ordered_json result{{"files", std::move(files)}, {"total", total}};
  if (not_checked > 0) result["contentNotChecked"] = not_checked;
  return result;
}

core::Result<ordered_json> Index::summary(std::string_view since_text) const {
  auto since = day(since_text, false);
  if (!since) return core::fail(since.error());
  auto state = snapshot();

  struct Count {
    std::int64_t count = 0;
    std::int64_t size = 0;
  };
  std::int64_t size = 0;
  std::int64_t pending = 0;
  std::map<std::string_view, Count> kinds;
  std::map<std::string_view, std::vector<const Entry*>> by_hash;
  for (const auto& e : state->entries) {
    size += e.size;
    Count& kind = kinds[kind_of(ext(e.path))];
    ++kind.count;
    kind.size += e.size;
    if (!e.hash.empty()) {
      by_hash[e.hash].push_back(&e);
    } else if (e.size >= 1 && e.size <= kMaxHashed) {
      ++pending;
    }
  }

  ordered_json by_type = nullptr;
  if (!kinds.empty()) {
    std::vector<std::pair<std::string_view, Count>> sorted(kinds.begin(), kinds.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    by_type = ordered_json::array();
    for (const auto& [name, count] : sorted) {
      by_type.push_back(ordered_json{{"type", name}, {"count", count.count}, {"size", count.size}});
    }
  }

  struct Duplicate {
    std::int64_t size;
    std::vector<std::string> paths;
    std::int64_t wasted() const { return size * static_cast<std::int64_t>(paths.size() - 1); }
  };
  std::vector<Duplicate> duplicates;
  for (const auto& [hash, group] : by_hash) {
    if (group.size() < 2) continue;
    Duplicate d{group.front()->size, {}};
    for (const Entry* e : group) d.paths.push_back(e->path);
    std::sort(d.paths.begin(), d.paths.end());
    duplicates.push_back(std::move(d));
  }
  std::stable_sort(duplicates.begin(), duplicates.end(),
                   [](const Duplicate& a, const Duplicate& b) { return a.wasted() > b.wasted(); });
  if (duplicates.size() > kDuplicates) duplicates.resize(kDuplicates);

  ordered_json result{{"files", static_cast<std::int64_t>(state->entries.size())}, {"size", size}, {"byType", by_type}};
  if (*since) {
    std::vector<const Entry*> entries;
    for (const auto& e : state->entries) entries.push_back(&e);
    newest_first(entries);
    std::int64_t added = 0, changed = 0, removed = 0;
    ordered_json recent = ordered_json::array();
    for (const Entry* e : entries) {
      if (e->modified < **since) continue;
      if (e->created == core::Time{} || e->created < **since) {
        ++changed;
      } else {
        ++added;
      }
      if (recent.size() < kRecent) recent.push_back(file_record(*e));
    }
    ordered_json gone = ordered_json::array();
    for (auto it = state->events.rbegin(); it != state->events.rend(); ++it) {
      if (it->kind != "removed" || it->at < **since) continue;
      ++removed;
      if (gone.size() < kRecent) gone.push_back(version(it->path, it->at));
    }
    ordered_json changes{{"new", added}, {"changed", changed}, {"removed", removed}, {"recent", std::move(recent)}};
    if (!gone.empty()) changes["removedFiles"] = std::move(gone);
    result["since"] = std::move(changes);
  }
  if (!duplicates.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& d : duplicates) list.push_back(ordered_json{{"size", d.size}, {"paths", d.paths}});
    result["duplicates"] = std::move(list);
  }
  if (pending > 0) result["fingerprintsPending"] = pending;
  result["folders"] = state->folders.empty() ? ordered_json(nullptr) : ordered_json(state->folders);
  result["updated"] = stamp(state->scanned);
  return result;
}

}  // namespace olink::index
