// A browser for the bridge's tests on Windows, found through App Paths: appends its
// name and arguments as one line to the file "started" beside it, and starts nothing.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (length == 0 || length >= self.size() || !argv) return 1;
  self.resize(length);
  const std::filesystem::path exe(self);
  std::string line = utf8(exe.stem().wstring());
  for (int i = 1; i < argc; ++i) line += " " + utf8(argv[i]);
  line += "\n";
  LocalFree(argv);
  FILE* file = _wfopen((exe.parent_path() / L"started").c_str(), L"ab");
  if (!file) return 1;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 0;
}
