#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "app/app.h"
#include "core/system_windows.h"

namespace olink::app {

std::vector<std::string> console_start(int, char**) {
  // Input stays in text mode: a line typed at the console ends in "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(core::from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace olink::app
