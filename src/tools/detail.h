#pragma once
// Helpers shared by the files of the tools component; not part of its interface.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "core/timetext.h"
#include "platform/files.h"

namespace olink::tools::detail {

// ---- Text ----

using core::contains_all;
using core::lower;
using core::trim;
using core::words;

// ---- Files ----

using platform::resolve;

// True when an allowed folder is written, clean, as the start of `real`: a path whose
// every name is real, so that folder is real too and need not be resolved.
bool named_within_real_folder(std::string_view real, const std::vector<std::string>& folders);
// True when something is at the path, links not followed.
bool exists_here(const std::string& path);
// True when both name the same item lexically.
bool same_path(std::string_view a, std::string_view b);
// The program's own folder (its ".app" bundle or the folder of the executable).
std::optional<std::string> own_folder();
// Whether a first name in the home folder is one the system keeps for itself (its own
// folders and files in the profile on Windows; none on Linux, where dot names do it).
bool system_owned(std::string_view name);
// is_protected() with the program's own folder given.
bool is_protected_in(std::string_view resolved, std::string_view home, const std::optional<std::string>& own);

// An item named relative to a folder held open (kNoFolder: `name` is the whole path);
// `path` is its full path, for messages.
struct At {
  platform::Native dir = platform::kNoFolder;
  std::string name;
  std::string path;
};

// The folder of an item, held open, and the item in it.
struct Held {
  platform::Fd folder;
  At item;
};
// The item at `path`, its folder already held open as `folder`.
Held held_in(platform::Fd folder, const std::string& path);
// Holds the folder of a resolved path, entered without following any link, so that a
// folder swapped for a link since the path was checked cannot redirect what follows.
core::Result<Held> hold(const std::string& resolved);

// Copies the file open as `source` (its path `source_path`, for messages) to a new
// destination, never replacing one, with the given permission bits; a partly written
// destination is removed.
core::Status copy_into(platform::Native source, const std::string& source_path, const At& destination,
                       unsigned permissions);
// Puts a finished temporary file at `target` only when nothing is there, so a file
// that appeared meanwhile is never replaced.
core::Status place_new(const At& temp, const At& target);

// ---- The system's commands (one file per system) ----

// The shell's command line for one command.
std::vector<std::string> shell(std::string_view command);
// The command line that opens a web address or a file in the person's default app.
std::vector<std::string> opener(std::string_view target);
// The command line that starts an installed app by its name.
std::vector<std::string> app_launcher(std::string_view name);

}  // namespace olink::tools::detail
