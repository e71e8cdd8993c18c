#include "core/decode.h"

namespace olink::core {

Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string message = e.what();
    if (auto end = message.find("] "); message.starts_with("[json.exception") && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    return fail(std::move(message));
  }
}

ObjectReader::ObjectReader(const nlohmann::json& value) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    ok_ = false;
    error_ = "not an object";
  }
}

const nlohmann::json* ObjectReader::find(std::string_view key) const {
  if (!ok_ || !object_) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

ObjectReader& ObjectReader::wrong(std::string_view key) {
  if (ok_) error_ = "wrong type for \"" + std::string(key) + "\"";
  ok_ = false;
  return *this;
}

ObjectReader& ObjectReader::text(std::string_view key, std::string& out) {
  const nlohmann::json* v = find(key);
  if (!v) return *this;
  if (!v->is_string()) return wrong(key);
  out = v->get<std::string>();
  return *this;
}

ObjectReader& ObjectReader::boolean(std::string_view key, bool& out) {
  const nlohmann::json* v = find(key);
  if (!v) return *this;
  if (!v->is_boolean()) return wrong(key);
  out = v->get<bool>();
  return *this;
}

ObjectReader& ObjectReader::texts(std::string_view key, std::vector<std::string>& out) {
  const nlohmann::json* v = find(key);
  if (!v) return *this;
  if (!v->is_array()) return wrong(key);
  std::vector<std::string> items;
  for (const auto& item : *v) {
    if (item.is_null()) {
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return wrong(key);
    }
  }
  out = std::move(items);
  return *this;
}

ObjectReader& ObjectReader::any(std::string_view key, nlohmann::json& out) {
  if (!ok_ || !object_) return *this;
  if (auto it = object_->find(key); it != object_->end()) out = *it;
  return *this;
}

}  // namespace olink::core
