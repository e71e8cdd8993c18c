// Processes by the image path the system records for them.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <unordered_set>

#include "platform/processes.h"
#include "platform/spawn_windows.h"
#include "platform/wide_windows.h"

namespace olink::platform {
namespace {

using detail::Handle;
using SteadyClock = std::chrono::steady_clock;

// The full, long form of a path, so a short (8.3) or relative name of the same file compares equal.
std::wstring full_path(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(size > 0 && size < full.size() ? size : 0);
  if (full.empty()) return path;
  std::wstring long_form(32768, L'\0');
  size = GetLongPathNameW(full.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
  if (size == 0 || size >= long_form.size()) return full;
  long_form.resize(size);
  return long_form;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool runs(HANDLE process, const std::wstring& exe) {
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
  image.resize(size);
  return same_path(full_path(image), exe);
}

std::vector<DWORD> all_processes() {
  std::vector<DWORD> pids;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return pids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    pids.push_back(entry.th32ProcessID);
  }
  return pids;
}

// The other processes running `exe`, opened with `access` besides the query right.
std::vector<std::pair<DWORD, Handle>> open_running(const std::string& path, DWORD access) {
  std::vector<std::pair<DWORD, Handle>> out;
  const std::wstring exe = full_path(to_wide(path));
  const DWORD self = GetCurrentProcessId();
  for (DWORD pid : all_processes()) {
    if (pid == 0 || pid == self) continue;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | access, FALSE, pid));
    if (process.valid() && runs(process.get(), exe)) out.emplace_back(pid, std::move(process));
  }
  return out;
}

struct Windows {
  std::unordered_set<DWORD> pids;
};

BOOL CALLBACK close_window(HWND window, LPARAM context) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (reinterpret_cast<Windows*>(context)->pids.contains(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// Waits until every process has ended or the time is up; gives those still running.
std::vector<std::pair<DWORD, Handle>> wait_for_end(std::vector<std::pair<DWORD, Handle>> running,
                                                    std::chrono::milliseconds grace) {
  const auto deadline = SteadyClock::now() + grace;
  std::vector<std::pair<DWORD, Handle>> still;
  for (auto& entry : running) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (WaitForSingleObject(entry.second.get(), static_cast<DWORD>(std::max<long long>(left, 0))) == WAIT_TIMEOUT) {
      still.push_back(std::move(entry));
    }
  }
  return still;
}

// The system folder (C:\Windows\System32), where the system's own programs are.
std::string system_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  UINT size = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  folder.resize(size < folder.size() ? size : 0);
  return from_wide(folder);
}

// cmd.exe reads its input to the end, which comes when this process has ended and the
// pipe's other end, kept here and never inherited, closes with it; then it runs `then`
// in `folder` (empty: this process's current one). Nothing else of this process is
// open in it. The system's own cmd.exe, not whichever PATH finds first.
core::Status after_exit(const std::string& then, const std::string& folder) {
  const std::string system = system_folder();
  if (system.empty()) return core::fail(core::windows_error(GetLastError(), "system folder"));
  detail::Pipe wait;
  OLINK_CHECK(wait.open());
  OLINK_TRY(nul, detail::null_device());
  OLINK_TRY(started, detail::spawn({.argv = {system + "\\cmd.exe"},
                                    .working_dir = folder,
                                    .command_line = "cmd.exe /d /c set /p olink_wait= & " + then,
                                    .hidden = true},
                                   wait.read.get(), nul.get(), nul.get(), CREATE_NEW_PROCESS_GROUP));
  (void)started;
  // Deliberately left open until this process ends.
  (void)wait.write.release();
  return {};
}

}  // namespace

std::vector<int> processes_running(const std::string& path) {
  std::vector<int> pids;
  for (const auto& [pid, process] : open_running(path, 0)) pids.push_back(static_cast<int>(pid));
  return pids;
}

void end_processes_running(const std::string& path, std::chrono::milliseconds grace) {
  // The handles are held from here on, so a reused process id is never ended.
  auto targets = open_running(path, SYNCHRONIZE | PROCESS_TERMINATE);
  if (targets.empty()) return;
  // The request: their windows are asked to close, as when the person closes them.
  Windows windows;
  for (const auto& [pid, process] : targets) windows.pids.insert(pid);
  EnumWindows(close_window, reinterpret_cast<LPARAM>(&windows));
  auto stubborn = wait_for_end(std::move(targets), grace);
  for (const auto& [pid, process] : stubborn) TerminateProcess(process.get(), 1);
  wait_for_end(std::move(stubborn), grace);
}

core::Status start_after_exit(const std::vector<std::string>& argv) {
  const bool absolute = !argv.empty() && argv[0].size() > 2 && (argv[0][1] == ':' || argv[0].starts_with("\\\\"));
  if (!absolute) return core::fail("no program to run");
  // cmd.exe would expand or act on these even inside quotes.
  for (const std::string& argument : argv) {
    if (argument.find_first_of("\"%\r\n") != std::string::npos) return core::fail("cannot pass " + argument);
  }
  std::string start = "start \"\"";
  for (const std::string& argument : argv) start += " " + detail::quote_argument(argument, true);
  return after_exit(start, "");
}

core::Status run_after_exit(const std::string& command) { return after_exit(command, system_folder()); }

}  // namespace olink::platform
