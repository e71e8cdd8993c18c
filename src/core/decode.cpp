#include "core/decode.h"

namespace olink::core {
namespace {

// Whether no array or object in the text opens deeper than kMaxJsonDepth; brackets
// inside strings do not count. Checked before parsing, so that nothing built from
// the value, nor anything walking it, ever sees deeper nesting.
bool within_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  if (!within_depth(text)) return fail(kTooDeep);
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

namespace olink::core {
namespace {

// A cursor over JSON text that steps over whole values without building them.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  void blanks() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
  }
  bool at(char c) {
    blanks();
    return pos < text.size() && text[pos] == c;
  }
  bool string() {
    if (!at('"')) return false;
    for (++pos; pos < text.size(); ++pos) {
      if (text[pos] == '\\') {
        ++pos;
      } else if (text[pos] == '"') {
        ++pos;
        return true;
      }
    }
    return false;
  }
  bool member_name() {
    if (!string() || !at(':')) return false;
    ++pos;
    return true;
  }
  bool literal() {
    blanks();
    std::size_t start = pos;
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && text[pos] != ' ' &&
           text[pos] != '\t' && text[pos] != '\n' && text[pos] != '\r')
      ++pos;
    return pos > start;
  }
  // Steps over one value inside `enclosing` open containers; false on malformed text
  // or nesting deeper than kMaxJsonDepth in all. Containers are tracked on a stack of
  // their own, not by recursion.
  bool value(std::size_t enclosing) {
    std::string closers;  // the closing bracket of each open container, innermost last
    for (;;) {
      if (at('{') || at('[')) {
        const char close = text[pos] == '{' ? '}' : ']';
        if (enclosing + closers.size() >= kMaxJsonDepth) return false;
        ++pos;
        if (!at(close)) {
          closers.push_back(close);
          if (close == '}' && !member_name()) return false;
          continue;
        }
        ++pos;
      } else if (at('"')) {
        if (!string()) return false;
      } else if (!literal()) {
        return false;
      }
      // A whole value: close the containers that end here, then on to the next member.
      for (;;) {
        if (closers.empty()) return true;
        if (at(closers.back())) {
          ++pos;
          closers.pop_back();
          continue;
        }
        if (!at(',')) return false;
        ++pos;
        if (closers.back() == '}' && !member_name()) return false;
        break;
      }
    }
  }
};

// Whether the member name written as `quoted` (quotes included) is `key`. Names
// without escapes, nearly all, are compared as written; the others are decoded first.
bool member_is(std::string_view quoted, std::string_view key) {
  if (quoted.find('\\') == std::string_view::npos) {
    return quoted.size() == key.size() + 2 && quoted.substr(1, key.size()) == key;
  }
  auto name = parse_json(quoted);
  return name && name->is_string() && name->get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> raw_member(std::string_view object_text, std::string_view key) {
  Scanner s{object_text};
  if (!s.at('{')) return std::nullopt;
  ++s.pos;
  std::optional<std::string_view> found;
  if (s.at('}')) return std::nullopt;
  for (;;) {
    s.blanks();
    std::size_t key_start = s.pos;
    if (!s.string()) return std::nullopt;
    const std::string_view quoted = object_text.substr(key_start, s.pos - key_start);
    if (!s.at(':')) return std::nullopt;
    ++s.pos;
    s.blanks();
    std::size_t value_start = s.pos;
    if (!s.value(1)) return std::nullopt;
    if (member_is(quoted, key)) {
      found = object_text.substr(value_start, s.pos - value_start);
    }
    if (s.at(',')) {
      ++s.pos;
      continue;
    }
    if (s.at('}')) return found;
    return std::nullopt;
  }
}

}  // namespace olink::core
