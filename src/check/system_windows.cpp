// What the check takes from Windows: the download mark in the Zone.Identifier stream,
// the system's signature verdict, and Microsoft Defender's command-line scanner.

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <algorithm>

#include "check/detail.h"
#include "core/system_windows.h"
#include "index/index.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace olink::check::detail {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Far more than any mark holds; a line longer than the reader takes ends it anyway.
constexpr std::size_t kMarkLimit = 1 << 20;
// MpCmdRun's exit code for a threat found.
constexpr int kThreatFound = 2;

// Whether a regular file is at the path, links followed.
bool is_file(const std::string& path) {
  auto info = platform::look(path);
  return info && info->kind == platform::Kind::kFile;
}

// The newest platform version's scanner under the program data folder, else the one
// under the program files folder; empty when neither is there.
std::string defender() {
  if (const std::string data = core::environment(L"ProgramData"); !data.empty()) {
    const std::string platforms = platform::join(platform::join(data, "Microsoft\\Windows Defender"), "Platform");
    std::vector<std::string> found;
    for (const auto& version : platform::names_in(platforms)) {
      std::string program = platform::join(platform::join(platforms, version), "MpCmdRun.exe");
      if (is_file(program)) found.push_back(std::move(program));
    }
    if (!found.empty()) return *std::max_element(found.begin(), found.end());
  }
  if (const std::string programs = core::environment(L"ProgramFiles"); !programs.empty()) {
    std::string program = platform::join(programs, "Windows Defender\\MpCmdRun.exe");
    if (is_file(program)) return program;
  }
  return {};
}

}  // namespace

std::optional<std::string> download_mark(const std::string& path) {
  // A path with a NUL would name another file to the system.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  core::Handle stream(CreateFileW(core::to_wide(path + ":Zone.Identifier").c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!stream.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < kMarkLimit) {
    auto n = platform::read_some(stream.get(), buffer, sizeof buffer, path);
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  return parse_zone_identifier(text);
}

Signature signature(const std::string& path) {
  if (!signable(index::ext(platform::base_name(path))) || path.find('\0') != std::string::npos) return {};
  std::wstring file = core::to_wide(path);
  WINTRUST_FILE_INFO target{};
  target.cbStruct = sizeof target;
  target.pcwszFilePath = file.c_str();
  WINTRUST_DATA trust{};
  trust.cbStruct = sizeof trust;
  trust.dwUIChoice = WTD_UI_NONE;
  trust.fdwRevocationChecks = WTD_REVOKE_NONE;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &target;
  trust.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG verdict = WinVerifyTrustEx(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  // The verification keeps state until told it is done with.
  trust.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrustEx(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  return Signature{.is_signed = verdict == ERROR_SUCCESS, .told = true};
}

std::optional<Scanner> find_scanner(const std::string& path) {
  const std::string program = defender();
  if (program.empty()) return std::nullopt;
  return Scanner{.name = "Microsoft Defender",
                 .called = "Defender",
                 .commands = {{program, "-Scan", "-ScanType", "3", "-File", path}},
                 .threat_code = kThreatFound};
}

}  // namespace olink::check::detail
