// Opening something for the person to see: a web address, an allowed document,
// picture or media file, or an app by its name. plan() checks and starts nothing.

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <utf8proc.h>

#include <algorithm>
#include <iterator>

#include "core/utf8.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

constexpr std::size_t kAddressLimit = 2048;
constexpr std::size_t kAppNameLimit = 60;  // characters

constexpr std::string_view kOpenable[] = {
    // documents
    ".pdf", ".txt", ".md", ".rtf", ".csv", ".tsv", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods",
    ".odp", ".pages", ".numbers", ".key", ".epub",
    // images
    ".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic", ".heif", ".bmp", ".tif", ".tiff",
    // audio and video
    ".mp3", ".m4a", ".wav", ".aac", ".flac", ".ogg", ".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm",
};

bool is_letter_or_digit(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// A letter or digit, then up to 59 letters, digits, spaces, ".", "_", "+" or "-": never
// a path separator, a quote or anything a shell would act on.
bool is_app_name(std::string_view name) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    core::Rune r = core::decode_rune(name, pos);
    if (!r.valid || ++count > kAppNameLimit) return false;
    bool allowed = is_letter_or_digit(r.value) ||
                   (count > 1 && r.value < 0x80 &&
                    std::string_view(" ._+-").find(static_cast<char>(r.value)) != std::string_view::npos);
    if (!allowed) return false;
    pos += r.width;
  }
  return count > 0;
}

// The address with spaces, letters beyond ASCII and other bytes no URI may hold
// percent-encoded after the host: assistants write addresses as people read them, and
// the parser takes only well-formed ones. The host is left as written.
std::string escape_after_host(std::string_view address) {
  std::size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : address.find_first_of("/?#", start + 3);
  if (start == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, start));
  for (char c : address.substr(start)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::string_view(" \"<>\\^`{|}").find(c) != std::string_view::npos) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The address written out again by the parser with its scheme in lower case, when it
// is an http or https address with a host and without a user name or password.
core::Result<std::string> web_address(std::string_view target) {
  const auto refused = [] { return core::fail("only https and http web addresses can be opened"); };
  if (target.size() > kAddressLimit) return refused();
  const std::string escaped = escape_after_host(target);  // the parsed view points into it
  auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed) return refused();
  std::string scheme = detail::lower(parsed->scheme());
  if ((scheme != "https" && scheme != "http") || parsed->encoded_host().empty() || parsed->has_userinfo()) {
    return refused();
  }
  boost::urls::url address(*parsed);
  address.normalize_scheme();
  return std::string(address.buffer());
}

// The resolved path of an allowed regular file whose kind is made to be viewed.
core::Result<std::string> viewable_file(std::string_view target, const Folders& folders) {
  auto expanded = expand(target, folders);
  if (!expanded) return expanded;
  auto real = within(*expanded, folders);
  if (!real) return real;
  auto info = platform::look(*real);
  if (!info) return core::fail(info.error());
  const std::string extension = detail::lower(platform::extension(*real));
  const bool openable = std::ranges::find(kOpenable, extension) != std::end(kOpenable);
  if (info->kind == platform::Kind::kFile && openable) return real;
  return core::fail("only documents, images, audio and video can be opened, not programs or scripts");
}

}  // namespace

core::Result<OpenPlan> plan(const OpenInput& input, const Folders& folders) {
  std::string_view target = detail::trim(input.target);
  if (input.kind == "app") {
    if (!is_app_name(target)) return core::fail("give the app's name, not a path");
    return OpenPlan{.argv = detail::app_launcher(target), .target = std::string(target)};
  }
  if (input.kind == "url") {
    OLINK_TRY(address, web_address(target));
    return OpenPlan{.argv = detail::opener(address), .target = std::move(address)};
  }
  if (input.kind == "file") {
    OLINK_TRY(path, viewable_file(target, folders));
    return OpenPlan{.argv = detail::opener(path), .target = std::move(path)};
  }
  return core::fail("kind must be url, file or app");
}

core::Result<Opened> open(const OpenInput& input, const Folders& folders) {
  OLINK_TRY(planned, plan(input, folders));
  if (!platform::start_detached(planned.argv)) return core::fail("could not open it on this computer");
  return Opened{.kind = input.kind, .target = std::move(planned.target)};
}

nlohmann::ordered_json to_json(const Opened& opened) {
  nlohmann::ordered_json out;
  out["kind"] = opened.kind;
  out["target"] = opened.target;
  return out;
}

}  // namespace olink::tools
