// powershell.exe for the Windows tests under Wine, which has no PowerShell: runs the
// text after -Command through cmd.exe (the tests write their commands for it) and
// exits with its exit code. The other switches are accepted and ignored.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring command;
  // As PowerShell does, everything after -Command is the command, joined by spaces.
  for (int i = 1; argv && i < argc; ++i) {
    if (_wcsicmp(argv[i], L"-Command") != 0) continue;
    for (++i; i < argc; ++i) command += (command.empty() ? L"" : L" ") + std::wstring(argv[i]);
  }
  if (command.empty()) return 1;
  return _wsystem(command.c_str());
}
