#pragma once
// The file tools: path scope and protected places, and the reading tools.
// Every path the assistant names passes expand() and within() before anything is
// read, written, opened or scanned.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace olink::tools {

// Ordered absolute folders; the first is the base of relative paths. Empty allows nothing.
using Folders = std::vector<std::string>;

// ErrOutside: "outside the allowed folders". Compare with Error::is().
core::Error outside_error();

// ---- Path scope ----

// Home words and "~", relative paths against the first folder, a moved known folder's
// usual place mapped to its real one; trimmed and cleaned. Does not need to exist.
// Fails with "empty path" or, for a relative path without folders, ErrOutside.
core::Result<std::string> expand(std::string_view path, const Folders& folders);
// expand(), or the path as given when that fails (so within() reports the problem).
std::string must_expand(std::string_view path, const Folders& folders);
// The real path (links followed) when it lies in one of the folders; ErrOutside when
// not; the system's error when it cannot be resolved. Does not expand.
core::Result<std::string> within(std::string_view path, const Folders& folders);
// within() for a path that may not exist yet: expands it, resolves its nearest
// existing ancestor and gives that joined with the missing names.
core::Result<std::string> within_new(std::string_view path, const Folders& folders);
// True when the resolved path is one of the (resolved) folders itself.
bool is_root(std::string_view resolved, const Folders& folders);

// A known folder of the person.
struct Place {
  std::string name;  // "Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"
  std::string path;
};
nlohmann::ordered_json to_json(const Place& place);

// The person's home folder, resolved.
core::Result<std::string> home();
// The known folders that exist now, in table order.
std::vector<Place> places();
// True for places that stay out of reach even at Full control: anything outside the
// home folder, hidden items and everything below them, the system's own names, and
// the program's own folder.
bool is_protected(std::string_view resolved, std::string_view home);
// True for one of the user folder's own folders (directly in the home folder, or a
// known folder), which must not be moved or renamed.
bool is_own_folder(std::string_view resolved, std::string_view home);

// ---- Reading ----

struct File {
  std::string path;
  std::string text;
  std::string note;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string data;  // standard base64
};

struct Entry {
  std::string name;
  bool folder = false;
  std::int64_t size = 0;
  std::string modified;  // local RFC 3339 with offset
};

struct Listing {
  std::string path;
  std::vector<Entry> entries;
  std::int64_t more = 0;
  std::vector<std::string> folders;
  std::string home;
  std::vector<Place> places;
};

struct Match {
  std::string path;
  std::int64_t size = 0;
  std::string modified;  // UTC to the second
};

core::Result<Listing> list(std::string_view path, const Folders& folders);
// Size refusals and non-text content come back as a File with a note.
core::Result<File> read(std::string_view path, const Folders& folders);
// Every refusal is an error.
core::Result<File> get(std::string_view path, const Folders& folders);
// The plain search by name and text; an empty result is sent as null.
core::Result<std::vector<Match>> search(std::string_view query, const Folders& folders);

nlohmann::ordered_json to_json(const File& file);
nlohmann::ordered_json to_json(const Listing& listing);
nlohmann::ordered_json to_json(const std::vector<Match>& matches);

}  // namespace olink::tools
