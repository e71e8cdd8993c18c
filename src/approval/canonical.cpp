// Canonical JSON for approvals. A tokenizer of its own, because the service hashes
// number texts exactly as written (1.0, 1e3, -0) and a general JSON library would
// normalise them.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "approval/approval.h"
#include "approval/internal.h"
#include "core/base64.h"
#include "core/decode.h"
#include "core/utf8.h"

namespace olink::approval {
namespace {

// The nesting limit is the one of all JSON the program reads. The parser and the
// writer keep their own stacks, so nesting costs heap, not the thread's stack.
constexpr char kHex[] = "0123456789abcdef";

// One value of the document, kept in a flat list in document order: a container's
// members follow it up to `end`.
struct Node {
  enum class Kind { kLiteral, kString, kArray, kObject };
  Kind kind = Kind::kLiteral;
  std::string text;     // literal or number as written; the decoded string
  std::string key;      // the decoded member name, inside an object
  std::size_t end = 0;  // one past the last node of this value
};

class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  core::Result<std::vector<Node>> document() {
    OLINK_CHECK(parse());
    skip_space();
    // A closing bracket right after the value ends it without being another value.
    if (pos_ < in_.size() && in_[pos_] != '}' && in_[pos_] != ']') return core::fail("trailing data");
    return std::move(nodes_);
  }

 private:
  std::unexpected<core::Error> error(std::string_view what) const {
    if (pos_ >= in_.size()) return core::fail("unexpected end of JSON input");
    return core::fail(fmt::format("invalid JSON at offset {}: {}", pos_, what));
  }

  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

  void skip_space() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // One value, its containers filled without recursion.
  core::Status parse() {
    std::vector<std::size_t> open;  // the containers being filled, innermost last
    std::string key;                // the name of the member whose value comes next
    for (;;) {
      skip_space();
      Node& node = nodes_.emplace_back();
      node.key = std::move(key);
      key.clear();
      if (at('{') || at('[')) {
        if (open.size() >= core::kMaxJsonDepth) return core::fail(core::kTooDeep);
        node.kind = at('{') ? Node::Kind::kObject : Node::Kind::kArray;
        const char close = at('{') ? '}' : ']';
        ++pos_;
        skip_space();
        if (!at(close)) {
          open.push_back(nodes_.size() - 1);
          if (node.kind == Node::Kind::kObject) {
            if (auto named = parse_member_name(key); !named) return named;
          }
          continue;
        }
        ++pos_;
      } else if (auto parsed = parse_scalar(node); !parsed) {
        return parsed;
      }
      node.end = nodes_.size();

      // The value is whole: on to the next member, closing every container that ends here.
      for (;;) {
        if (open.empty()) return {};
        skip_space();
        Node& container = nodes_[open.back()];
        const bool object = container.kind == Node::Kind::kObject;
        if (at(',')) {
          ++pos_;
          if (object) {
            if (auto named = parse_member_name(key); !named) return named;
          }
          break;
        }
        if (!at(object ? '}' : ']')) {
          return error(object ? "expected ',' or '}' in an object" : "expected ',' or ']' in an array");
        }
        ++pos_;
        container.end = nodes_.size();
        open.pop_back();
      }
    }
  }

  // "name" and the colon after it.
  core::Status parse_member_name(std::string& out) {
    skip_space();
    if (!at('"')) return error("expected a member name");
    if (auto parsed = parse_string(out); !parsed) return parsed;
    skip_space();
    if (!at(':')) return error("expected ':' after a member name");
    ++pos_;
    return {};
  }

  core::Status parse_scalar(Node& out) {
    if (pos_ >= in_.size()) return error("");
    switch (in_[pos_]) {
      case '"':
        out.kind = Node::Kind::kString;
        return parse_string(out.text);
      case 't':
        return parse_word("true", out);
      case 'f':
        return parse_word("false", out);
      case 'n':
        return parse_word("null", out);
      default:
        return parse_number(out);
    }
  }

  core::Status parse_word(std::string_view word, Node& out) {
    for (char c : word) {
      if (!at(c)) return error("invalid literal");
      ++pos_;
    }
    out.text = word;
    return {};
  }

  bool digit() const { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; }

  // Digits, at least one.
  core::Status parse_digits() {
    if (!digit()) return error("expected a digit");
    while (digit()) ++pos_;
    return {};
  }

  core::Status parse_number(Node& out) {
    const std::size_t start = pos_;
    if (at('-')) ++pos_;
    if (at('0')) {
      ++pos_;  // a leading zero stands alone; what follows it is not this number
    } else if (auto digits = parse_digits(); !digits) {
      return pos_ == start ? error("expected a value") : digits;
    }
    if (at('.')) {
      ++pos_;
      if (auto digits = parse_digits(); !digits) return digits;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (auto digits = parse_digits(); !digits) return digits;
    }
    out.text = in_.substr(start, pos_ - start);
    return {};
  }

  // Four hex digits at `from`, or -1.
  int hex4(std::size_t from) const {
    if (from + 4 > in_.size()) return -1;
    int value = 0;
    for (std::size_t i = from; i < from + 4; ++i) {
      const char c = in_[i];
      int nibble;
      if (c >= '0' && c <= '9') {
        nibble = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        nibble = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        nibble = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + nibble;
    }
    return value;
  }

  // After "\u": one code point, joining a surrogate pair; a lone surrogate is U+FFFD.
  core::Status parse_unicode_escape(std::string& out) {
    const int unit = hex4(pos_);
    if (unit < 0) return error("invalid \\u escape");
    pos_ += 4;
    char32_t rune = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      rune = core::kReplacementRune;
      const int low = unit <= 0xDBFF && in_.substr(pos_, 2) == "\\u" ? hex4(pos_ + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        pos_ += 6;
      }
    }
    core::append_utf8(out, rune);
    return {};
  }

  core::Status parse_string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= in_.size()) return error("");
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return error("control character in a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= in_.size()) return error("");
        const char escape = in_[pos_++];
        switch (escape) {
          case '"':
          case '\\':
          case '/':
            out += escape;
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u':
            if (auto decoded = parse_unicode_escape(out); !decoded) return decoded;
            break;
          default:
            --pos_;
            return error("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      const core::Rune rune = core::decode_rune(in_, pos_);
      if (rune.valid) {
        out.append(in_.substr(pos_, rune.width));
      } else {
        core::append_utf8(out, core::kReplacementRune);
      }
      pos_ += rune.width;
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Node> nodes_;
};

// The key as UTF-16 code units, the order the service sorts members in.
std::u16string utf16_of(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Rune rune = core::decode_rune(text, pos);
    pos += rune.width;
    if (rune.value < 0x10000) {
      out += static_cast<char16_t>(rune.value);
    } else {
      out += static_cast<char16_t>(0xD800 + ((rune.value - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((rune.value - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// The values directly inside the container at `index`, in writing order: objects by
// member name as UTF-16, of a repeated name only the last (as decoding into a map
// keeps it).
std::vector<std::size_t> members_of(const std::vector<Node>& nodes, std::size_t index) {
  std::vector<std::size_t> members;
  for (std::size_t i = index + 1; i < nodes[index].end; i = nodes[i].end) members.push_back(i);
  if (nodes[index].kind != Node::Kind::kObject) return members;
  std::vector<std::pair<std::u16string, std::size_t>> order;
  order.reserve(members.size());
  for (std::size_t i : members) order.emplace_back(utf16_of(nodes[i].key), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  members.clear();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
    members.push_back(order[i].second);
  }
  return members;
}

void write(const std::vector<Node>& nodes, std::string& out) {
  struct Open {
    std::size_t index;
    std::vector<std::size_t> members;
    std::size_t next = 0;
  };
  std::vector<Open> open;
  std::size_t index = 0;
  for (;;) {
    const Node& node = nodes[index];
    switch (node.kind) {
      case Node::Kind::kLiteral:
        out += node.text;
        break;
      case Node::Kind::kString:
        internal::append_quoted(out, node.text);
        break;
      case Node::Kind::kArray:
      case Node::Kind::kObject:
        out += node.kind == Node::Kind::kObject ? '{' : '[';
        open.push_back({index, members_of(nodes, index)});
        break;
    }
    // Close what is finished, then go on with the next member.
    for (;;) {
      if (open.empty()) return;
      Open& container = open.back();
      const bool object = nodes[container.index].kind == Node::Kind::kObject;
      if (container.next < container.members.size()) {
        if (container.next > 0) out += ',';
        index = container.members[container.next++];
        if (object) {
          internal::append_quoted(out, nodes[index].key);
          out += ':';
        }
        break;
      }
      out += object ? '}' : ']';
      open.pop_back();
    }
  }
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    const auto byte = static_cast<unsigned char>(b);
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

}  // namespace

namespace internal {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const core::Rune rune = core::decode_rune(text, pos);
      if (rune.valid) {
        out.append(text.substr(pos, rune.width));
      } else {
        core::append_utf8(out, core::kReplacementRune);
      }
      pos += rune.width;
      continue;
    }
    ++pos;
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace internal

core::Result<std::string> canonical(std::string_view json) {
  OLINK_TRY(nodes, Parser(json).document());
  std::string out;
  out.reserve(json.size());
  write(nodes, out);
  return out;
}

core::Result<std::string> args_hash(std::string_view json) {
  auto text = canonical(json);
  if (!text) return text;
  return hex(internal::sha256(*text));
}

std::string challenge(std::string_view device_id, std::string_view tool, std::string_view args_hash,
                      std::string_view nonce, std::int64_t exp) {
  std::string text = "{\"argsHash\":";
  internal::append_quoted(text, args_hash);
  text += ",\"deviceId\":";
  internal::append_quoted(text, device_id);
  text += ",\"exp\":";
  text += std::to_string(exp);
  text += ",\"nonce\":";
  internal::append_quoted(text, nonce);
  text += ",\"tool\":";
  internal::append_quoted(text, tool);
  text += '}';
  return core::base64url_encode(internal::sha256(text));
}

}  // namespace olink::approval
