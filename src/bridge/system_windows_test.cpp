// What the bridge's tests ask of Windows.
#include <windows.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/system_windows.h"
#include "core/files.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace olink::bridge {

std::pair<platform::Fd, platform::Fd> make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) throw std::runtime_error("pipe failed");
  return {platform::Fd(read), platform::Fd(write)};
}

// Windows has no signal for it: the write fails.
void ignore_broken_pipes() {}

// The system's own words for a pipe whose reader is gone.
std::string broken_pipe_error() { return core::windows_error(ERROR_NO_DATA, "write", "the pipe to the browser").text; }

namespace {

constexpr char kAppPaths[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr std::array kFound{"chrome", "msedge"};

}  // namespace

std::string found_as(const std::string& name) { return name.starts_with("microsoft-edge") ? "msedge" : "chrome"; }

// A copy of the fake browser built beside the test program, registered for this user.
void fake_browser(const std::filesystem::path& bin, const std::string& name) {
  const std::string exe = found_as(name) + ".exe";
  auto self = platform::executable_path();
  if (!self) throw std::runtime_error(self.error().text);
  const std::filesystem::path fake = core::utf8_path(*self).parent_path() / "olink_fake_browser.exe";
  std::filesystem::copy_file(fake, bin / exe, std::filesystem::copy_options::overwrite_existing);
  auto set = platform::registry::set_text(kAppPaths + exe, "", core::from_wide((bin / exe).native()));
  if (!set) throw std::runtime_error(set.error().text);
}

void forget_fake_browsers() {
  for (const char* found : kFound) (void)platform::registry::remove_key(kAppPaths + std::string(found) + ".exe");
}

extern const bool kSocketsListedThroughProc = false;

}  // namespace olink::bridge
