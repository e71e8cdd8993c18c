#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "app/app.h"
#include "core/system_windows.h"

namespace olink::app {
namespace {

// The console's code pages from before the program made them UTF-8; 0 where it left
// them alone. A console control handler has no context of its own, so they live here.
std::atomic<UINT> earlier_input{0};
std::atomic<UINT> earlier_output{0};

constexpr std::size_t kConsoleBuffer = 1 << 16;

bool is_console(DWORD standard) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard), &mode);
}

// Makes the console's page UTF-8; gives the earlier page, or 0 when nothing changed
// (no console, or UTF-8 already).
UINT make_utf8(UINT (*get)(), BOOL (*set)(UINT)) {
  const UINT earlier = get();
  if (earlier == 0 || earlier == CP_UTF8 || !set(CP_UTF8)) return 0;
  return earlier;
}

void put_back() {
  if (UINT page = earlier_output.exchange(0)) SetConsoleOutputCP(page);
  if (UINT page = earlier_input.exchange(0)) SetConsoleCP(page);
}

// Ctrl+C while pair waits ends the program without a return from main: the console
// gets its pages back first. The default handling goes on.
BOOL WINAPI put_back_at_end(DWORD) {
  put_back();
  return FALSE;
}

std::vector<std::string> wide_arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(core::from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace

Console::Console(int, char**) : args_(wide_arguments()) {
  // Input stays in text mode: a line typed at the console ends in "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The commands write UTF-8 ("Devices › Connect this computer", folder names), which
  // a console shows as such only in its UTF-8 page; the pairing code is read the same way.
  const bool to_console = is_console(STD_OUTPUT_HANDLE), errors_to_console = is_console(STD_ERROR_HANDLE);
  if (to_console || errors_to_console) earlier_output = make_utf8(GetConsoleOutputCP, SetConsoleOutputCP);
  // The console decodes each write by itself: a character split between two writes
  // (unbuffered, the C library writes byte by byte) would show as garbage. Buffered,
  // the text goes whole at each flush: std::endl, errors (whose stream flushes the
  // output first), a read from the console, the end.
  if (to_console) std::setvbuf(stdout, nullptr, _IOFBF, kConsoleBuffer);
  if (errors_to_console) std::setvbuf(stderr, nullptr, _IOFBF, kConsoleBuffer);
  if (is_console(STD_INPUT_HANDLE)) earlier_input = make_utf8(GetConsoleCP, SetConsoleCP);
  if (earlier_output || earlier_input) SetConsoleCtrlHandler(put_back_at_end, TRUE);
}

Console::~Console() {
  // What is still buffered shows in the page it was written for.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  SetConsoleCtrlHandler(put_back_at_end, FALSE);
  put_back();
}

}  // namespace olink::app
