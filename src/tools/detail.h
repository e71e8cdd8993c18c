#pragma once
// Helpers shared by the files of the tools component; not part of its interface.

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "core/timetext.h"

namespace olink::tools::detail {

// ---- Text ----

using core::contains_all;
using core::lower;
using core::trim;
using core::words;

// ---- Files ----

// The real path, links followed; the system's error when there is none.
core::Result<std::string> resolve(std::string_view path);
// True when something is at the path, links not followed.
bool exists_here(const std::string& path);
// The names in a folder in byte order, without "." and ".."; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder);
// The same for a folder already open; the caller closes it.
std::vector<std::string> names_in(DIR* dir);
// True when both name the same item lexically.
bool same_path(std::string_view a, std::string_view b);
// The program's own folder (its ".app" bundle or the folder of the executable).
std::optional<std::string> own_folder();
// is_protected() with the program's own folder given.
bool is_protected_in(std::string_view resolved, std::string_view home, const std::optional<std::string>& own);

// Copies one file to a new destination (never replacing one) with the given
// permission bits; a partly written destination is removed.
core::Status copy_file(const std::string& source, const std::string& destination, unsigned permissions);
// Puts a finished temporary file at `target` only when nothing is there, so a file
// that appeared meanwhile is never replaced. Leaves removing the temporary name to the caller.
core::Status place_new(const std::string& temp, const std::string& target);

// ---- The system's commands (one file per system) ----

// The shell's command line for one command.
std::vector<std::string> shell(std::string_view command);
// The command line that opens a web address or a file in the person's default app.
std::vector<std::string> opener(std::string_view target);
// The command line that starts an installed app by its name.
std::vector<std::string> app_launcher(std::string_view name);

inline core::Time modified_time(const struct stat& st) {
  return core::Time(std::chrono::duration_cast<core::Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace olink::tools::detail
