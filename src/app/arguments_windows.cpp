#include <windows.h>
#include <shellapi.h>

#include "app/app.h"
#include "core/system_windows.h"

namespace olink::app {

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(core::from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace olink::app
