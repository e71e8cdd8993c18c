#pragma once
// Shell shortcuts (.lnk files), made through the shell's own link object. Windows only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"

namespace olink::platform {

struct Shortcut {
  std::filesystem::path target;
  std::string arguments;  // the command line after the target, as the shell passes it
  std::filesystem::path working_dir;
  std::string description;
  std::filesystem::path icon;  // a file with icons (an executable); empty for the target's own
  int icon_index = 0;
};

// Writes `link` (its folder must exist), replacing any file there. The shell's object
// lives in an apartment of its own thread, so the caller's thread is left as it was; a
// shell that hangs is left behind after `limit`, with an error of code kDeadline and the
// text "Windows did not answer" (the shortcut may still appear later). An exception in
// that thread becomes an error with its text.
core::Status make_shortcut(const std::filesystem::path& link, const Shortcut& shortcut,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

// What a shortcut holds, read the same way.
core::Result<Shortcut> read_shortcut(const std::filesystem::path& link);

namespace detail {
// Runs `work` on a new thread and waits for its result at most `limit`; afterwards the
// thread goes on alone and its result is dropped. What make_shortcut does around COM.
core::Status on_own_thread(std::function<core::Status()> work, std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace olink::platform
