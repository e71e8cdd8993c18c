// What the check takes from Linux: the download mark desktops leave in an extended
// attribute, signatures (which cannot be told here) and ClamAV as the scanner.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "check/detail.h"
#include "platform/paths.h"

namespace olink::check::detail {

namespace {

constexpr char kOriginAttribute[] = "user.xdg.origin.url";
// clamdscan's exit code when no daemon answers (and for other errors it cannot get past).
constexpr int kNoDaemon = 2;

// The program's path in a folder of PATH; empty when none has it.
std::string on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path == nullptr ? std::string_view() : std::string_view(path);
  while (true) {
    std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    std::string candidate = platform::join(folder.empty() ? std::string_view(".") : folder, program);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::string> download_mark(const std::string& path) {
  // Any origin address counts as the internet zone: nothing else sets it.
  for (;;) {
    ssize_t size = ::getxattr(path.c_str(), kOriginAttribute, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    ssize_t got = ::getxattr(path.c_str(), kOriginAttribute, value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew between the two calls
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

Signature signature(const std::string&) { return Signature{}; }

std::optional<Scanner> find_scanner(const std::string& path) {
  Scanner scanner{.name = "ClamAV", .called = "ClamAV", .next_code = kNoDaemon, .threat_code = 1};
  // The daemon has its signatures loaded already; the stand-alone scanner loads them each time.
  if (std::string daemon = on_path("clamdscan"); !daemon.empty()) {
    scanner.commands.push_back({daemon, "--no-summary", "--fdpass", path});
  }
  if (std::string alone = on_path("clamscan"); !alone.empty()) {
    scanner.commands.push_back({alone, "--no-summary", path});
  }
  if (scanner.commands.empty()) return std::nullopt;
  return scanner;
}

}  // namespace olink::check::detail
