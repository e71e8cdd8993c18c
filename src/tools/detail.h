#pragma once
// Helpers shared by the files of the tools component; not part of its interface.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timetext.h"

namespace olink::tools::detail {

// ---- Text ----

// White space at both ends removed (Unicode white space).
std::string_view trim(std::string_view text);
// Lower case rune by rune; an invalid byte becomes U+FFFD.
std::string lower(std::string_view text);
// The pieces between runs of white space.
std::vector<std::string> words(std::string_view text);
// True when every word occurs in the text (so also for no words).
bool contains_all(std::string_view text, const std::vector<std::string>& words);

// ---- Files ----

// The real path, links followed; the system's error when there is none.
core::Result<std::string> resolve(std::string_view path);
// True when something is at the path, links not followed.
bool exists_here(const std::string& path);
// True when both name the same item lexically.
bool same_path(std::string_view a, std::string_view b);
// The program's own folder (its ".app" bundle or the folder of the executable).
std::optional<std::string> own_folder();
// is_protected() with the program's own folder given.
bool is_protected_in(std::string_view resolved, std::string_view home, const std::optional<std::string>& own);

inline core::Time modified_time(const struct stat& st) {
  return core::Time(std::chrono::duration_cast<core::Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace olink::tools::detail
