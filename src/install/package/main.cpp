// Writes the files a system-wide package installs beside the program, made the way the
// per-user installation makes them: the menu entry, the icon and the browsers' host
// manifest, for the program at `exe`.
//
//   olink_package_files <folder> <exe>
#include <filesystem>
#include <iostream>

#include "bridge/bridge.h"
#include "core/files.h"
#include "install/detail.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace olink;
  if (argc != 3) {
    std::cerr << "usage: olink_package_files <folder> <exe>" << std::endl;
    return 2;
  }
  const fs::path out = argv[1];
  // No folder of its own to work in, and the icon by its theme name.
  const install::Places at{.exe = argv[2], .icon = "orvane-link"};
  const std::pair<fs::path, std::string> files[] = {
      {out / "orvane-link.desktop", install::desktop_entry(at, false)},
      {out / "orvane-link.svg", install::icon_svg()},
      {out / (std::string(bridge::kHostName) + ".json"), bridge::manifest(at.exe.string())},
  };
  std::error_code ignored;
  fs::create_directories(out, ignored);
  for (const auto& [path, bytes] : files) {
    if (auto written = core::write_private_file(path, bytes); !written) {
      std::cerr << written.error().text << std::endl;
      return 1;
    }
  }
  return 0;
}
