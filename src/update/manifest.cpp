// The signed manifest and version numbers.
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <optional>

#include "core/base64.h"
#include "keys/keys.h"
#include "platform/folders.h"
#include "update/update.h"

namespace olink::update {
namespace {

using Json = nlohmann::json;

core::Error not_envelope() { return {core::ErrorCode::kFailed, "not an update manifest"}; }
core::Error malformed() { return {core::ErrorCode::kFailed, "the update manifest is malformed"}; }

// A text field as a typed decoder reads it: missing or null is empty, another type fails.
std::optional<std::string> text_field(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<File> file_of(const Json& entry) {
  if (entry.is_null()) return File{};
  if (!entry.is_object()) return std::nullopt;
  File file;
  auto url = text_field(entry, "url");
  auto sha = text_field(entry, "sha256");
  if (!url || !sha) return std::nullopt;
  file.url = *url;
  file.sha256 = *sha;
  if (auto size = entry.find("size"); size != entry.end() && !size->is_null()) {
    if (!size->is_number_integer()) return std::nullopt;
    if (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    file.size = size->get<std::int64_t>();
  }
  return file;
}

core::Result<Manifest> manifest_of(std::string_view bytes) {
  Json doc = Json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return core::fail(malformed());
  Manifest m;
  auto version = text_field(doc, "version");
  auto published = text_field(doc, "published");
  if (!version || !published || version->empty()) return core::fail(malformed());
  m.version = *version;
  m.published = *published;
  if (auto files = doc.find("files"); files != doc.end() && !files->is_null()) {
    if (!files->is_object()) return core::fail(malformed());
    for (const auto& [name, entry] : files->items()) {
      auto file = file_of(entry);
      if (!file) return core::fail(malformed());
      m.files[name] = *file;
    }
  }
  return m;
}

// The three numbers of a version; none when it does not count as one.
std::optional<std::array<unsigned long long, 3>> numbers(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  version = version.substr(0, version.find('-'));
  std::array<unsigned long long, 3> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::string_view part = version.substr(0, version.find('.'));
    if (part.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    const bool last = i + 1 == out.size();
    if (last != (part.size() == version.size())) return std::nullopt;
    version.remove_prefix(last ? part.size() : part.size() + 1);
  }
  return out;
}

}  // namespace

core::Error signature_error() { return {core::ErrorCode::kSignature, "the update is not signed by BRASK"}; }
core::Error busy_error() { return {core::ErrorCode::kBusy, "an update check is already under way"}; }

std::string platform_key() {
#if defined(__aarch64__)
  constexpr const char* kArch = "arm64";
#else
  constexpr const char* kArch = "amd64";
#endif
  return platform::os_name() + "-" + kArch;
}

core::Result<Manifest> parse(std::string_view envelope, std::string_view key) {
  Json doc = Json::parse(envelope, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return core::fail(not_envelope());
  auto manifest_text = text_field(doc, "manifest");
  auto signature_text = text_field(doc, "signature");
  if (!manifest_text || !signature_text) return core::fail(not_envelope());
  auto bytes = core::base64_decode(*manifest_text);
  auto signature = core::base64_decode(*signature_text);
  if (!bytes || !signature || key.size() != 32 || !keys::verify(key, *bytes, *signature)) {
    return core::fail(signature_error());
  }
  return manifest_of(*bytes);
}

bool newer(std::string_view candidate, std::string_view current) {
  auto a = numbers(candidate);
  auto b = numbers(current);
  return a && b && *a > *b;
}

std::string old_path(std::string_view exe) {
  const std::size_t separator = exe.find_last_of("/\\");
  const std::size_t dot = exe.rfind('.');
  const bool has_extension = dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
  if (!has_extension) return std::string(exe) + ".old";
  return std::string(exe.substr(0, dot)) + ".old" + std::string(exe.substr(dot));
}

}  // namespace olink::update
