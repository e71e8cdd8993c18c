#include "platform/spawn_windows.h"

#include <algorithm>
#include <optional>

#include "platform/process_detail.h"
#include "platform/wide_windows.h"

namespace olink::platform::detail {
namespace {

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring variable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  DWORD size = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(size < value.size() ? size : 0);
  return value;
}

// The program's full path from PATH, as the shells find it; a name with a folder in it,
// or one not found, is left to CreateProcess.
std::wstring find_program(const std::string& name) {
  std::wstring program = to_wide(name);
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const bool has_extension = program.find(L'.') != std::wstring::npos;
  const std::wstring path = variable(L"PATH");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (has_extension && is_file(folder + program)) return folder + program;
    if (is_file(folder + program + L".exe")) return folder + program + L".exe";
  }
  return {};
}

// Paths past MAX_PATH reach CreateProcess only in their \\?\ form.
std::wstring long_form(std::wstring path) {
  if (path.size() < MAX_PATH || path.starts_with(L"\\\\?\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() > 2 && path[1] == L':') return L"\\\\?\\" + path;
  return path;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) entries.push_back(from_wide(entry));
  FreeEnvironmentStringsW(block);
  return entries;
}

// The environment block for the request: none (this process's own) without changes;
// else the changed entries sorted by name without regard to case, as Windows keeps them.
std::wstring environment_block(const ProcessSpec& spec) {
  if (spec.env_changes.empty()) return {};
  std::vector<std::wstring> entries;
  for (const std::string& entry : with_changes(own_environment(), spec, true)) entries.push_back(to_wide(entry));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    std::wstring_view name_a = std::wstring_view(a).substr(0, a.find(L'=', 1));
    std::wstring_view name_b = std::wstring_view(b).substr(0, b.find(L'=', 1));
    return CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

// The attribute list naming the only handles a new program inherits.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritList() {
    if (ok_) DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list_ : nullptr; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

}  // namespace

core::Status Pipe::open() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return core::fail(core::windows_error(GetLastError(), "pipe"));
  read = Handle(r);
  write = Handle(w);
  return {};
}

core::Result<Handle> null_device() {
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return core::fail(core::windows_error(GetLastError(), "open", "NUL"));
  return nul;
}

std::string quote_argument(std::string_view argument, bool always) {
  if (!always && !argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += ' ';
    line += quote_argument(argument);
  }
  return line;
}

core::Result<Started> spawn(const ProcessSpec& spec, HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
  if (spec.argv.empty()) return core::fail("no program to run");
  const std::wstring program = long_form(find_program(spec.argv[0]));
  std::wstring line = to_wide(spec.command_line.empty() ? command_line(spec.argv) : spec.command_line);
  std::wstring environment = environment_block(spec);
  const std::wstring folder = to_wide(spec.working_dir);
  const bool gives_handles = in || out || err;
  std::optional<InheritList> inherit;
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  if (gives_handles) {
    for (HANDLE handle : {in, out, err}) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    inherit.emplace(std::vector<HANDLE>{in, out, err});
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = inherit->get();
  }
  flags |= CREATE_UNICODE_ENVIRONMENT | (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  if (spec.hidden) flags = (flags & ~DETACHED_PROCESS) | CREATE_NO_WINDOW;
  PROCESS_INFORMATION info = {};
  BOOL created = CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr,
                                gives_handles, flags, environment.empty() ? nullptr : environment.data(),
                                folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
  DWORD error = GetLastError();
  // Given to the program, these are its now; ours are closed by the caller.
  if (gives_handles) {
    for (HANDLE handle : {in, out, err}) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }
  if (!created) return core::fail(core::windows_error(error, "exec", spec.argv[0]));
  return Started{Handle(info.hProcess), Handle(info.hThread), info.dwProcessId};
}

}  // namespace olink::platform::detail
