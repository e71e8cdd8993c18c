#pragma once
// Parsing JSON and reading objects into typed fields as a typed decoder would: a
// present key of the wrong type is an error, null leaves the default, unknown keys
// are ignored.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace olink::core {

// The deepest nesting of arrays and objects in any JSON the program reads; deeper
// text is malformed. Far deeper than real messages, and shallow enough that code
// walking a value recursively stays within a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 10000;
inline constexpr char kTooDeep[] = "exceeded max depth";

// One JSON value; the parser's message on failure, kTooDeep beyond kMaxJsonDepth.
Result<nlohmann::json> parse_json(std::string_view text);

// The exact text of the value of `key` in the JSON object `object_text` (the last
// one when the key repeats); none when the text is not an object, lacks the key or
// nests deeper than kMaxJsonDepth. Numbers and strings come back as written, which
// re-serialising would not keep.
std::optional<std::string_view> raw_member(std::string_view object_text, std::string_view key);

class ObjectReader {
 public:
  // `value` must be an object or null (null reads as an empty object).
  explicit ObjectReader(const nlohmann::json& value);

  ObjectReader& text(std::string_view key, std::string& out);
  ObjectReader& boolean(std::string_view key, bool& out);
  ObjectReader& texts(std::string_view key, std::vector<std::string>& out);
  // Any JSON value, kept as it is (null included).
  ObjectReader& any(std::string_view key, nlohmann::json& out);

  template <std::integral T>
  ObjectReader& integer(std::string_view key, T& out) {
    const nlohmann::json* v = find(key);
    if (!v) return *this;
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return wrong(key);
      out = static_cast<T>(u);
    } else if (v->is_number_integer()) {
      auto i = v->get<std::int64_t>();
      if (std::cmp_less(i, std::numeric_limits<T>::min()) || std::cmp_greater(i, std::numeric_limits<T>::max()))
        return wrong(key);
      out = static_cast<T>(i);
    } else {
      return wrong(key);
    }
    return *this;
  }

  // A nested object, read by `read(const nlohmann::json&) -> bool`.
  template <class Read>
  ObjectReader& object(std::string_view key, Read&& read) {
    const nlohmann::json* v = find(key);
    if (!v) return *this;
    if (!v->is_object() || !read(*v)) return wrong(key);
    return *this;
  }

  // A list of nested objects, each read by `read(const nlohmann::json&) -> bool`.
  template <class Read>
  ObjectReader& objects(std::string_view key, Read&& read) {
    const nlohmann::json* v = find(key);
    if (!v) return *this;
    if (!v->is_array()) return wrong(key);
    for (const auto& item : *v) {
      if (item.is_null()) continue;
      if (!item.is_object() || !read(item)) return wrong(key);
    }
    return *this;
  }

  bool ok() const { return ok_; }
  // Names the first key that failed.
  const std::string& error() const { return error_; }

 private:
  // The member, or null when absent or JSON null.
  const nlohmann::json* find(std::string_view key) const;
  ObjectReader& wrong(std::string_view key);

  const nlohmann::json* object_ = nullptr;
  bool ok_ = true;
  std::string error_;
};

}  // namespace olink::core
