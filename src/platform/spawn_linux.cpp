#include "platform/spawn_linux.h"

extern char** environ;

namespace olink::platform::detail {

std::vector<std::string> environment_with(const ProcessSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& [key, value] : spec.env_changes) changed = changed || key == name;
    if (!changed) env.emplace_back(entry);
  }
  for (const auto& [key, value] : spec.env_changes) {
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace olink::platform::detail
