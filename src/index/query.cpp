// files.search and files.summary over the index's snapshot.

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "core/text.h"
#include "core/utf8.h"
#include "index/index.h"
#include "index/names.h"
#include "platform/paths.h"

namespace olink::index {

namespace {

using nlohmann::ordered_json;

constexpr std::size_t kListed = 50;
constexpr std::size_t kDuplicates = 20;
constexpr std::size_t kRecent = 30;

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

// Extensions whose files search reads: text, then Office documents.
constexpr std::string_view kReadableExts[] = {"txt", "md",  "csv", "json", "xml",  "html",
                                              "htm", "rtf", "log", "docx", "xlsx", "pptx"};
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

// fold() for one ASCII byte: letters lowered, "_", "-" and "." made spaces.
constexpr std::array<char, 128> kAsciiFold = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = static_cast<char>(core::ascii_lower(static_cast<unsigned char>(c)));
  table['_'] = table['-'] = table['.'] = ' ';
  return table;
}();

// Eight bytes at a time for the long ASCII runs of document text.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of every byte of an ASCII block that equals `c`.
std::uint64_t bytes_equal(std::uint64_t block, char c) {
  std::uint64_t differ = block ^ (kOnes * static_cast<unsigned char>(c));
  return ~(differ + kOnes * 0x7F) & kHighBits;
}

// kAsciiFold applied to each byte of an ASCII block. Byte sums stay below 0x100, so no
// carry crosses into the next byte.
std::uint64_t fold_ascii_block(std::uint64_t block) {
  std::uint64_t upper = ((block + kOnes * (0x80 - 'A')) ^ (block + kOnes * (0x7F - 'Z'))) & kHighBits;
  block |= upper >> 2;  // 0x20: the lower-case letter
  std::uint64_t spaces = bytes_equal(block, '_') | bytes_equal(block, '-') | bytes_equal(block, '.');
  std::uint64_t fill = (spaces >> 7) * 0xFF;
  return (block & ~fill) | (kOnes * ' ' & fill);
}

bool letter_or_digit(char32_t rune) {
  if (rune < 0x80) return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') || (rune >= '0' && rune <= '9');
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

ordered_json version(std::string_view path, core::Time modified) {
  return ordered_json{{"path", path}, {"modified", stamp(modified)}};
}

ordered_json file_record(const Entry& e) {
  ordered_json file{{"path", e.path}, {"size", e.size}, {"modified", stamp(e.modified)}};
  if (auto created = stamp(e.created); !created.empty()) file["created"] = created;
  return file;
}

// The folder part of an index path; the whole path when it has no separator.
std::string_view folder_of(std::string_view path) {
  const std::size_t name = file_name(path).size();
  return name == path.size() ? path : path.substr(0, path.size() - name - 1);
}

constexpr auto kReadableCodes = [] {
  std::array<std::uint64_t, std::size(kReadableExts)> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = packed_ext(kReadableExts[i]);
  return codes;
}();

// Whether search reads the content of the file at `path`, whose packed extension is
// `code` (packed_ext_of()). Runs for every name that did not match, so short ASCII
// extensions are compared as numbers and the path is read only for others.
bool readable(std::uint64_t code, std::string_view path) {
  if (code) return std::find(kReadableCodes.begin(), kReadableCodes.end(), code) != kReadableCodes.end();
  return listed(kReadableExts, ext(path));
}

// type_matcher()'s test, given the path's packed extension (packed_ext_of()) as well:
// most paths end in a short ASCII extension, compared as a number without reading the
// path; others take the general path.
class TypeTest {
 public:
  explicit TypeTest(std::string_view type) : type_(core::lower(core::trim(type))) {
    if (type_.starts_with('.')) type_.erase(0, 1);
    const std::string singular = type_.ends_with('s') ? type_.substr(0, type_.size() - 1) : type_;
    kind_ = kind_named(singular);
    if (!kind_) {
      codes_.push_back(packed_ext(type_));
      return;
    }
    for (std::string_view rest = kind_->exts; !rest.empty();) {
      const std::size_t space = std::min(rest.find(' '), rest.size());
      codes_.push_back(packed_ext(rest.substr(0, space)));
      rest.remove_prefix(std::min(space + 1, rest.size()));
    }
  }

  // Whether every path passes.
  bool any() const { return type_.empty(); }

  bool operator()(std::uint64_t code, std::string_view path) const {
    if (any()) return true;
    if (kind_) {
      if (code) return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
      return has_ext(*kind_, ext(path));
    }
    // An extension asked for: a number when it packs, its text otherwise.
    if (codes_.front() && code) return code == codes_.front();
    return ext(path) == type_;
  }

 private:
  std::string type_;  // lowered, without a leading dot
  const Kind* kind_ = nullptr;
  std::vector<std::uint64_t> codes_;  // the kind's extensions packed, or the one asked for
};

// Whether `text` holds `word` (not empty); inline, as names are short and many.
bool holds(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  const char first = word.front();
  const std::size_t last = text.size() - word.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (text[i] == first && std::memcmp(text.data() + i + 1, word.data() + 1, word.size() - 1) == 0) return true;
  }
  return false;
}

// Whether the folded name holds all the words.
bool name_holds(std::string_view folded_name, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return holds(folded_name, w); });
}

// The names of a run that may hold a word, found by looking for it in all their folded
// names at once rather than name by name: the first of them at or after a given name.
// A find that spans two names counts for the first; its check against the whole words
// rejects it.
class NameFinder {
 public:
  NameFinder(const Entries::Names& names, std::string_view word) : names_(names), word_(word) {}

  // The first name from `from` on that may hold the word; the run's size when none does.
  std::size_t next(std::size_t from) const {
    if (from >= names_.ends.size()) return names_.ends.size();
    const std::size_t start = from == 0 ? 0 : names_.ends[from - 1];
    const std::size_t at = names_.folded.find(word_, start);
    if (at == std::string_view::npos) return names_.ends.size();
    // The name holding the find's first byte: the first that ends after it.
    return static_cast<std::size_t>(std::upper_bound(names_.ends.begin() + static_cast<std::ptrdiff_t>(from),
                                                     names_.ends.end(), at) -
                                    names_.ends.begin());
  }

 private:
  const Entries::Names& names_;
  std::string_view word_;
};

// A match and what orders the results: newest first, ties in the snapshot's order.
struct Ranked {
  core::Time modified;
  std::size_t at;  // position in the snapshot
};

// The order of newest_first().
bool newer(const Ranked& a, const Ranked& b) { return a.modified != b.modified ? a.modified > b.modified : a.at < b.at; }

// Adds to `found` the files of `to_read` whose text holds all the words, reading the
// newest first so that the budget goes to the files most likely meant. Gives how many
// could not be checked before `budget` ran out.
std::int64_t match_contents(const Entries& entries, std::vector<std::size_t>& to_read,
                            const std::vector<std::string>& words, std::chrono::steady_clock::duration budget,
                            std::vector<Ranked>& found) {
  newest_first(entries, to_read);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  TextReader reader(deadline);
  std::string folded_text;
  std::int64_t not_checked = 0;
  for (std::size_t at : to_read) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ++not_checked;
      continue;
    }
    std::string_view text = reader.read(std::string(entries[at].path));
    bool matched = false;
    if (!text.empty()) {
      fold_into(text, folded_text);
      matched = core::contains_all(folded_text, words);
    }
    if (matched) {
      found.push_back({entries[at].modified, at});
    } else if (reader.cut_short()) {
      ++not_checked;  // the budget ran out inside it
    }
  }
  return not_checked;
}

// The files of a search, newest first, grouped by folder and stem: the first kListed
// groups are listed, each with the later files of its group as older versions, and every
// other file counts on its own. Only the newest matches are sorted and given a stem; the
// others are checked against the listed groups' folders first, which few share.
class Grouping {
 public:
  explicit Grouping(const Entries& entries) : entries_(entries) {}

  // `found` in any order.
  void add_all(const std::vector<Ranked>& found) {
    std::vector<Ranked> order(found);
    std::size_t done = 0;
    while (groups_.size() < kListed && done < order.size()) {
      const std::size_t head = std::min(order.size(), std::max<std::size_t>(4 * kListed, 4 * done));
      const auto from = order.begin() + static_cast<std::ptrdiff_t>(done);
      const auto to = order.begin() + static_cast<std::ptrdiff_t>(head);
      std::nth_element(from, to, order.end(), newer);
      std::sort(from, to, newer);
      for (; done < head && groups_.size() < kListed; ++done) add_newest(order[done]);
    }
    if (done == order.size()) return;
    // The rest, in the snapshot's order so their paths are read in the order they lie.
    const Ranked last = order[done - 1];
    std::vector<std::pair<Ranked, std::size_t>> older;  // with their group
    for (const Ranked& r : found) {
      if (!newer(last, r)) continue;  // among the newest, done above
      if (auto group = listed_group(entries_[r.at].path)) {
        older.emplace_back(r, *group);
      } else {
        ++total_;
      }
    }
    std::sort(older.begin(), older.end(), [](const auto& a, const auto& b) { return newer(a.first, b.first); });
    for (const auto& [r, group] : older) add_older(r, group);
  }

  ordered_json files() && { return std::move(files_); }
  std::int64_t total() const { return total_; }

 private:
  struct Group {
    std::string_view folder;
    std::string stem;
  };

  // A cheap mark of a folder text from its length and last bytes: folders with different
  // marks differ.
  static std::size_t mark(std::string_view folder) {
    std::uint64_t tail = 0;
    const std::size_t n = std::min(folder.size(), sizeof tail);
    std::memcpy(&tail, folder.data() + folder.size() - n, n);
    return static_cast<std::size_t>(((tail ^ folder.size()) * 0x9E3779B97F4A7C15ULL) >> 54);  // 10 bits
  }

  // The listed group with this folder and stem.
  std::optional<std::size_t> group_of(std::string_view folder, const std::string& stem_text) const {
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      if (groups_[i].folder == folder && groups_[i].stem == stem_text) return i;
    }
    return std::nullopt;
  }

  // The listed group of the file at `path`, the stem made only when its folder is one of theirs.
  std::optional<std::size_t> listed_group(std::string_view path) const {
    const std::string_view folder = folder_of(path);
    if (!folders_[mark(folder)]) return std::nullopt;
    const bool shared = std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.folder == folder; });
    return shared ? group_of(folder, stem(path)) : std::nullopt;
  }

  // The next newest match while fewer than kListed groups are listed.
  void add_newest(const Ranked& r) {
    const std::string_view path = entries_[r.at].path;
    const std::string_view folder = folder_of(path);
    std::string stem_text = stem(path);
    if (auto group = group_of(folder, stem_text)) return add_older(r, *group);
    ++total_;
    groups_.push_back({folder, std::move(stem_text)});
    folders_.set(mark(folder));
    files_.push_back(file_record(entries_[r.at]));
  }

  void add_older(const Ranked& r, std::size_t group) {
    ordered_json& file = files_[group];
    if (!file.contains("olderVersions")) file["olderVersions"] = ordered_json::array();
    file["olderVersions"].push_back(version(entries_[r.at].path, entries_[r.at].modified));
  }

  const Entries& entries_;
  std::vector<Group> groups_;  // in the order of files_
  std::bitset<1024> folders_;  // the marks of their folders
  ordered_json files_ = ordered_json::array();
  std::int64_t total_ = 0;
};

}  // namespace

std::string stamp(core::Time t) { return t == kNoTime ? std::string() : core::utc_seconds(t); }

std::string ext(std::string_view path) {
  std::string e = platform::extension(path);
  return e.empty() ? e : core::lower(std::string_view(e).substr(1));
}

std::string fold(std::string_view text) {
  std::string out;
  fold_into(text, out);
  return out;
}

void fold_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  fold_append(text, out);
}

void fold_append(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    if (auto block = core::ascii_block(text, i)) {
      std::uint64_t folded_block = fold_ascii_block(*block);
      out.append(reinterpret_cast<const char*>(&folded_block), core::kAsciiBlock);
      i += core::kAsciiBlock;
      continue;
    }
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += kAsciiFold[c];
      ++i;
      continue;
    }
    core::Rune r = core::decode_rune(text, i);
    auto lowered = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value)));
    std::string_view replacement = folded(lowered);
    if (replacement.empty()) {
      core::append_utf8(out, lowered);
    } else {
      out.append(replacement);
    }
    i += r.width;
  }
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
  return [test = TypeTest(type)](std::string_view path) { return test(packed_ext_of(path), path); };
}

core::Result<ordered_json> Index::search(const Query& query, std::chrono::steady_clock::duration content_budget) const {
  OLINK_TRY(since, day(query.since, false));
  OLINK_TRY(before, day(query.before, true));
  const TypeTest matches_type(query.type);
  const std::vector<std::string> words = core::words(fold(query.text));
  // The longest word is looked for first: it is found least often, and skips the most.
  const std::string_view longest =
      words.empty() ? std::string_view()
                    : *std::max_element(words.begin(), words.end(),
                                        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });

  auto state = snapshot();
  const Entries& entries = state->entries;
  // Names are matched in the same pass as type and dates: no list of every candidate is
  // made on the way, and an entry is read only when its type or dates need testing, its
  // name matched, or it has to be told whether its content is read.
  std::vector<Ranked> found;
  std::vector<std::size_t> to_read;
  for (std::size_t run = 0; run < entries.runs(); ++run) {
    const Entries::Names names = entries.names(run);
    const NameFinder finder(names, longest);
    std::size_t may_hold = words.empty() ? 0 : finder.next(0);
    for (std::size_t i = 0; i < names.ends.size(); ++i) {
      const std::size_t at = names.first + i;
      const Entry& entry = names.entries[i];
      const bool candidate = i == may_hold;
      if (candidate && !words.empty()) may_hold = finder.next(i + 1);
      if (!matches_type.any() && !matches_type(names.exts[i], entry.path)) continue;
      if (since && entry.modified < *since) continue;
      if (before && !(entry.modified < *before)) continue;
      if (words.empty() || (candidate && name_holds(entries.folded_name(at), words))) {
        found.push_back({entry.modified, at});
      } else if (readable(names.exts[i], entry.path)) {
        to_read.push_back(at);
      }
    }
  }
  const std::int64_t not_checked = match_contents(entries, to_read, words, content_budget, found);

  Grouping grouping(entries);
  grouping.add_all(found);
  const std::int64_t total = grouping.total();
  ordered_json files = std::move(grouping).files();
  ordered_json result{{"files", std::move(files)}, {"total", total}};
  if (not_checked > 0) result["contentNotChecked"] = not_checked;
  return result;
}

core::Result<ordered_json> Index::summary(std::string_view since_text) const {
  OLINK_TRY(since, day(since_text, false));
  auto state = snapshot();

  struct Count {
    std::int64_t count = 0;
    std::int64_t size = 0;
  };
  std::int64_t size = 0;
  std::int64_t pending = 0;
  std::map<std::string_view, Count> kinds;
  std::map<Fingerprint, std::vector<const Entry*>> by_hash;
  for (const auto& e : state->entries) {
    size += e.size;
    Count& kind = kinds[kind_of(ext(e.path))];
    ++kind.count;
    kind.size += e.size;
    if (!e.hash.empty()) {
      by_hash[e.hash].push_back(&e);
    } else if (gets_fingerprint(e.size)) {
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
    for (const Entry* e : group) d.paths.emplace_back(e->path);
    std::sort(d.paths.begin(), d.paths.end());
    duplicates.push_back(std::move(d));
  }
  std::stable_sort(duplicates.begin(), duplicates.end(),
                   [](const Duplicate& a, const Duplicate& b) { return a.wasted() > b.wasted(); });
  if (duplicates.size() > kDuplicates) duplicates.resize(kDuplicates);

  ordered_json result{{"files", static_cast<std::int64_t>(state->entries.size())}, {"size", size}, {"byType", by_type}};
  if (since) {
    std::int64_t added = 0, changed = 0, removed = 0;
    ordered_json recent = ordered_json::array();
    for (std::size_t at : newest_first(state->entries, [&](const Entry& e) { return !(e.modified < *since); })) {
      const Entry* e = &state->entries[at];
      if (e->created == kNoTime || e->created < *since) {
        ++changed;
      } else {
        ++added;
      }
      if (recent.size() < kRecent) recent.push_back(file_record(*e));
    }
    ordered_json gone = ordered_json::array();
    for (auto it = state->events->rbegin(); it != state->events->rend(); ++it) {
      if (it->kind != "removed" || it->at < *since) continue;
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
