#pragma once
// The file tools: path scope and protected places, the reading and writing tools,
// running a command and opening things for the person.
// Every path the assistant names passes expand() and within() before anything is
// read, written, opened or scanned.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timetext.h"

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
// not; the system's error when it cannot be resolved; "empty path" for a blank one,
// never the current folder. Does not expand.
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

// ---- Writing ----

struct WriteInput {
  std::string action;  // "create", "overwrite", "move", "copy", "folder" or "delete"; case matters
  std::string path;
  std::string content;  // text, at most 1 MiB
  std::string data;     // standard base64 with padding, at most 10 MiB decoded; not with content
  std::string to;       // destination of "move" and "copy"
};

struct Written {
  std::string action;
  std::string path;   // resolved; the source of "move" and "copy"
  std::string to;     // resolved destination of "move" and "copy"
  std::string trash;  // where the deleted or replaced file lies now
};
nlohmann::ordered_json to_json(const Written& written);

// Carries out one action. New content goes to a temporary file beside the target and
// is put in place in one step; "create" never replaces anything, and a replaced or
// deleted file goes to today's trash folder instead of being lost.
core::Result<Written> write(const Folders& folders, const WriteInput& input);

// The trash: ".orvane/trash" in the home folder (links not resolved), one folder per
// local day named like 2024-05-01.
core::Result<std::string> trash_dir();
// Removes the day folders dated more than 30 calendar days before `now`; errors are
// ignored. Called once when the service starts.
void prune_trash(core::Time now = core::Clock::now());

// ---- Commands and opening ----

inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::seconds(50);

struct RunInput {
  std::string command;
};

struct RunResult {
  // The command's exit code; 1 when killed at the time limit; 128 + the signal's
  // number when a signal ended it otherwise; -1 when it could not run in time.
  int exit_code = 0;
  std::string output;  // the last 64 KiB of standard output and error together, as they came
  bool truncated = false;
  bool timed_out = false;
};
// Invalid UTF-8 in the output comes out as U+FFFD.
nlohmann::ordered_json to_json(const RunResult& result);

// Runs one command through the system's shell in the first folder (the current one
// when there is none), with this program's environment, killing it and everything it
// started when `limit` passes. A command that fails is no error: its exit code says so.
core::Result<RunResult> run(const RunInput& input, const Folders& folders, std::chrono::milliseconds limit = kRunLimit);

struct OpenInput {
  std::string kind;  // "url", "file" or "app"
  std::string target;
};

struct OpenPlan {
  std::vector<std::string> argv;  // program first
  std::string target;             // the normalised address, the resolved file or the trimmed app name
};

struct Opened {
  std::string kind;
  std::string target;  // as planned
};
nlohmann::ordered_json to_json(const Opened& opened);

// Checks the request and gives the command that opens it, starting nothing: an http(s)
// address, an allowed document, picture or media file, or an app by its name.
core::Result<OpenPlan> plan(const OpenInput& input, const Folders& folders);
// plan(), then starts the command without waiting for it.
core::Result<Opened> open(const OpenInput& input, const Folders& folders);

}  // namespace olink::tools
