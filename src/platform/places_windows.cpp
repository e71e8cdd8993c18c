#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folder_windows.h"
#include "platform/places.h"
#include "platform/wide_windows.h"

namespace olink::platform {

namespace {

struct Row {
  const char* name;
  const GUID& id;
};

const Row kRows[] = {
    {"Desktop", FOLDERID_Desktop},   {"Documents", FOLDERID_Documents}, {"Downloads", FOLDERID_Downloads},
    {"Pictures", FOLDERID_Pictures}, {"Music", FOLDERID_Music},         {"Videos", FOLDERID_Videos},
};

}  // namespace

std::string known_folder(const GUID& id) {
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::string out = SUCCEEDED(result) && path ? from_wide(path) : "";
  CoTaskMemFree(path);
  return out;
}

std::vector<KnownFolder> known_folders() {
  std::vector<KnownFolder> out;
  for (const Row& row : kRows) {
    std::string path = known_folder(row.id);
    if (!path.empty()) out.push_back({row.name, std::move(path)});
  }
  return out;
}

}  // namespace olink::platform
