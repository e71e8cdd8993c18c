#pragma once
// The person's known folders as the system reports them.

#include <string>
#include <string_view>
#include <vector>

namespace olink::platform {

// Their names, which are also the names of their usual places in the home folder.
inline constexpr std::string_view kKnownFolderNames[] = {"Desktop", "Documents", "Downloads",
                                                         "Pictures", "Music", "Videos"};

struct KnownFolder {
  std::string name;  // "Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"
  std::string path;  // where the system says it is now; may not exist

  bool operator==(const KnownFolder&) const = default;
};

// The known folders in the order above, read anew on every call. A folder the person
// switched off (or the shell does not know) is left out; all are left out when the
// home folder is unknown.
std::vector<KnownFolder> known_folders();

}  // namespace olink::platform
