#include "desktop/view.h"

namespace olink::desktop {

nlohmann::json to_json(const View& view) {
  nlohmann::json out{{"view", view.view}};
  if (!view.phrase.empty()) out["phrase"] = view.phrase;
  if (!view.folder.empty()) out["folder"] = view.folder;
  if (!view.error.empty()) out["error"] = view.error;
  out["online"] = view.online;
  return out;
}

std::string text_of(const nlohmann::json& data) {
  const nlohmann::json* at = &data;
  while (at->is_array() && !at->empty()) at = &at->front();
  return at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace olink::desktop
