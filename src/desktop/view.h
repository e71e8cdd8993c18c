#pragma once
// What the pairing window shows, as the page receives it.

#include <string>

#include <nlohmann/json.hpp>

namespace olink::desktop {

struct View {
  std::string view = "code";  // code, working, phrase, done, status, error
  std::string phrase;
  std::string folder;
  std::string error;
  bool online = false;

  bool operator==(const View&) const = default;
};

// The view's JSON: "view" and "online" always, the texts only when not empty.
nlohmann::json to_json(const View& view);

// An event's text: a text, or the first element of a list, looked into again; empty
// for anything else.
std::string text_of(const nlohmann::json& data);

}  // namespace olink::desktop
