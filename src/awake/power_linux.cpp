#include <fstream>
#include <string>
#include <system_error>

#include "awake/awake.h"
#include "core/text.h"

namespace olink::awake {
namespace {

// The first line of a supply's attribute file, trimmed; empty when unreadable.
std::string attribute(const std::filesystem::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string line;
  std::getline(in, line);
  return std::string(core::trim(line));
}

}  // namespace

// Checks each supply so that a laptop's adapter is found whatever its name (AC, ACAD, ADP1).
bool on_mains(const std::filesystem::path& power_folder) {
  std::error_code ec;
  std::filesystem::directory_iterator supply(power_folder, ec);
  bool battery = false;
  for (; !ec && supply != std::filesystem::directory_iterator(); supply.increment(ec)) {
    std::string type = attribute(supply->path(), "type");
    if (type == "Mains" && attribute(supply->path(), "online") == "1") return true;
    // A wireless mouse or keyboard reports its battery too, with the scope "Device".
    if (type == "Battery" && attribute(supply->path(), "scope") != "Device") battery = true;
  }
  return !ec && !battery;
}

}  // namespace olink::awake
