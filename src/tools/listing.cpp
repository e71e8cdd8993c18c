// Listing one folder's items for the assistant.

#include <algorithm>

#include "platform/files.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

constexpr std::size_t kMaxEntries = 500;

// The visible items of a held folder (taken over): no dot names, no links, no devices
// or pipes.
std::vector<Entry> entries_of(platform::Fd folder, const std::string& path) {
  std::vector<Entry> out;
  platform::visit_folder(folder.release(), path, 0, [&](const platform::FolderItem& item) {
    if (item.name.starts_with('.')) return true;
    auto info = platform::look_at(item.at, item.here());
    if (!info || (info->kind != platform::Kind::kFile && info->kind != platform::Kind::kFolder)) return true;
    Entry entry{.name = item.name, .modified = core::local_seconds(info->modified)};
    if (info->kind == platform::Kind::kFolder) {
      entry.folder = true;
    } else {
      entry.size = info->size;
    }
    out.push_back(std::move(entry));
    return true;
  });
  return out;
}

// Folders first, then by lowered name.
void sort_entries(std::vector<Entry>& entries) {
  struct Keyed {
    std::string lowered;
    Entry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) keyed.push_back({detail::lower(entry.name), std::move(entry)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.folder != b.entry.folder) return a.entry.folder;
    return a.lowered < b.lowered;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

}  // namespace

core::Result<Listing> list(std::string_view path, const Folders& folders) {
  if (detail::trim(path).empty()) return Listing{.folders = folders};
  OLINK_TRY(real, within(must_expand(path, folders), folders));
  // Opened without following links: a folder swapped for one since the check is refused.
  OLINK_TRY(folder, platform::open_folder(real, platform::kListNames));
  Listing listing{.path = real, .entries = entries_of(std::move(folder), real)};
  sort_entries(listing.entries);
  if (listing.entries.size() > kMaxEntries) {
    listing.more = static_cast<std::int64_t>(listing.entries.size() - kMaxEntries);
    listing.entries.resize(kMaxEntries);
  }
  return listing;
}

nlohmann::ordered_json to_json(const Listing& listing) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!listing.path.empty()) out["path"] = listing.path;
  auto& entries = out["entries"] = nlohmann::ordered_json::array();
  for (const auto& entry : listing.entries) {
    nlohmann::ordered_json item;
    item["name"] = entry.name;
    if (entry.folder) item["folder"] = true;
    if (entry.size != 0) item["size"] = entry.size;
    item["modified"] = entry.modified;
    entries.push_back(std::move(item));
  }
  if (listing.more != 0) out["more"] = listing.more;
  if (!listing.folders.empty()) out["folders"] = listing.folders;
  if (!listing.home.empty()) out["home"] = listing.home;
  if (!listing.places.empty()) {
    auto& places = out["places"] = nlohmann::ordered_json::array();
    for (const auto& place : listing.places) places.push_back(to_json(place));
  }
  return out;
}

}  // namespace olink::tools
