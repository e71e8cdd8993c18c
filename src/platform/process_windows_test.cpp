// Programs run on Windows: cmd.exe for the plain cases, copies of this test program
// (its ProcessHelper tests, run in processes of their own) where a program must start
// another, wait or look at itself.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/system_windows.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/spawn_windows.h"
#include "testing/testing.h"

namespace olink::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kHelperVariable[] = "OLINK_PROCESS_HELPER";

bool is_helper() { return std::getenv(kHelperVariable) != nullptr; }

std::string self() { return *executable_path(); }

// This program run as one of its helpers below.
ProcessSpec helper(const std::string& name, const std::string& program = self()) {
  return {.argv = {program, "--gtest_filter=ProcessHelper." + name}, .env_changes = {{kHelperVariable, "1"}}};
}

// A build-tree path as Wine's Windows side sees it (its drive Z: is the root folder).
std::string windows_path(std::string path) {
  if (!path.starts_with('/')) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// Whether the process has ended, and with which exit code.
std::optional<DWORD> ended_with(int pid) {
  core::Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return STILL_ACTIVE + 1;  // gone altogether
  if (WaitForSingleObject(process.get(), 10'000) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

// The numbers after `prefix` on the line of the output that starts with it.
std::vector<int> numbers_after(const std::string& output, const std::string& prefix) {
  std::istringstream lines(output);
  std::vector<int> numbers;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(prefix)) continue;
    std::istringstream words(line.substr(prefix.size()));
    for (int n; words >> n;) numbers.push_back(n);
  }
  return numbers;
}

// Reads the child's output up to the line, past what the test framework prints first.
bool reaches(Child& child, const std::string& line) {
  for (;;) {
    auto next = child.read_line(60s);
    if (!next) return false;
    if (next->ends_with('\r')) next->pop_back();
    if (*next == line) return true;
  }
}

core::Result<ProcessResult> cmd(const std::string& line, ProcessSpec spec = {}) {
  spec.argv = {"cmd.exe", "/d", "/c", line};
  return run_process(spec);
}

// --- Helpers, each run by the test named in its skip message.

TEST(ProcessHelper, WaitForInputEnd) {
  if (!is_helper()) GTEST_SKIP() << "run by Processes.FoundByTheirPathInAnyCaseAndEnded";
  std::cout << "waiting" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
}

TEST(ProcessHelper, StartAGrandchild) {
  if (!is_helper()) GTEST_SKIP() << "run by RunProcess.TheTimeLimitEndsTheProgramAndWhatItStarted";
  auto grandchild = Child::start(helper("WaitForInputEnd"));
  ASSERT_TRUE(grandchild) << grandchild.error().text;
  ASSERT_TRUE(reaches(**grandchild, "waiting"));
  std::cout << "pids " << GetCurrentProcessId() << " " << (*grandchild)->pid() << std::endl;
  Sleep(INFINITE);
}

// Exits with this code when its window is asked to close.
constexpr int kClosedCode = 7;

LRESULT CALLBACK closing_window(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(kClosedCode);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

TEST(ProcessHelper, CloseWhenAsked) {
  if (!is_helper()) GTEST_SKIP() << "run by Processes.AskedToCloseTheirWindowsFirst";
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = closing_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"olink-close-when-asked";
  HWND window = RegisterClassW(&window_class) ? CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0,
                                                                  10, 10, nullptr, nullptr, window_class.hInstance, nullptr)
                                              : nullptr;
  std::cout << (window ? "window" : "no window") << std::endl;
  if (!window) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  std::exit(static_cast<int>(message.wParam));
}

TEST(ProcessHelper, PrintWhatAHandleIs) {
  if (!is_helper()) GTEST_SKIP() << "run by RunProcess.TheProgramGetsNoHandleOfOurs";
  auto value = static_cast<std::uintptr_t>(std::stoull(std::getenv("OLINK_HANDLE")));
  auto path = core::final_path(reinterpret_cast<HANDLE>(value));
  std::cout << "handle " << (path ? core::from_wide(*path) : "none") << std::endl;
}

TEST(ProcessHelper, PrintExecutablePath) {
  if (!is_helper()) GTEST_SKIP() << "run by ExecutablePath.EvenLongerThanMaxPath";
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error().text;
  std::cout << "path " << *path << std::endl;
}

TEST(ProcessHelper, StartAfterExit) {
  if (!is_helper()) GTEST_SKIP() << "run by StartAfterExit.StartsTheProgramOnceThisOneEnded";
  olink::testing::write_text(std::getenv("OLINK_PID_FILE"), std::to_string(GetCurrentProcessId()));
  auto next = helper("NoteWhetherTheStarterEnded").argv;
  ASSERT_TRUE(start_after_exit(next));
}

TEST(ProcessHelper, NoteWhetherTheStarterEnded) {
  if (!is_helper()) GTEST_SKIP() << "run by StartAfterExit.StartsTheProgramOnceThisOneEnded";
  int pid = std::stoi(olink::testing::read_text(std::getenv("OLINK_PID_FILE")));
  core::Handle starter(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  bool ended = !starter.valid() || WaitForSingleObject(starter.get(), 0) == WAIT_OBJECT_0;
  olink::testing::write_text(std::getenv("OLINK_MARKER"), ended ? "ended" : "running");
}

// Holds the marker open with no sharing until it ends, with its own folder as the
// current one; the command writes its current folder into the marker.
TEST(ProcessHelper, RunAfterExit) {
  if (!is_helper()) GTEST_SKIP() << "run by RunAfterExit.RunsTheCommandOnceThisOneEnded";
  const std::string marker = std::getenv("OLINK_MARKER");
  HANDLE held = CreateFileW(core::to_wide(marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(run_after_exit("cd > \"" + marker + "\""));
}

// Starts a copy of this program detached, which waits, and ends at once.
TEST(ProcessHelper, StartDetachedAndEnd) {
  if (!is_helper()) GTEST_SKIP() << "run by StartDetached.WhoeverReadsOurOutputDoesNotWaitForIt";
  ProcessSpec waiting = helper("WaitDetached");
  waiting.env_changes.push_back({"OLINK_MARKER", std::getenv("OLINK_MARKER")});
  ASSERT_TRUE(start_detached(waiting));
}

// Notes its standard handles, then waits until the marker is there, and takes it away.
TEST(ProcessHelper, WaitDetached) {
  if (!is_helper()) GTEST_SKIP() << "run by StartDetached.WhoeverReadsOurOutputDoesNotWaitForIt";
  const fs::path marker = core::utf8_path(std::getenv("OLINK_MARKER"));
  std::string handles;
  for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(standard);
    auto path = handle && handle != INVALID_HANDLE_VALUE ? core::final_path(handle) : std::nullopt;
    handles += path ? core::from_wide(*path) + "\n" : "none\n";
  }
  ASSERT_TRUE(core::write_private_file(core::utf8_path(marker.string() + ".handles"), handles));
  (void)olink::testing::eventually([&] { return fs::exists(marker); }, 60s);
  fs::remove(marker);
}

TEST(ProcessHelper, WatchForInterrupts) {
  if (!is_helper()) GTEST_SKIP() << "run by tests/windows/ctrl_c_test.py on a terminal of its own";
  core::Handle interrupted(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  InterruptWatch watch([event = interrupted.get()] { SetEvent(event); });
  std::cout << "watching" << std::endl;
  ASSERT_EQ(WaitForSingleObject(interrupted.get(), 60'000), WAIT_OBJECT_0);
  std::cout << "interrupted" << std::endl;
}

// --- The tests.

TEST(CommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", ""},
      {"a\"quote", "\"", "\"\""},
      {"back\\slash", "trailing\\", "trailing space\\", "\\\\server\\share\\"},
      {"before\\\"quote", "many\\\\\\\"", "tab\there", "new\nline"},
      {"ünïcode wörds", "%PATH%", "a&b|c<d>e^f"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {"C:\\Program Files\\program.exe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string line = detail::command_line(argv);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(core::to_wide(line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(core::from_wide(split[i]));
    LocalFree(split);
    EXPECT_EQ(back, argv) << line;
  }
  // The command lines the run and open tools start.
  EXPECT_EQ(detail::command_line({"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                                  "Get-ChildItem \"C:\\My Files\\\" | Select -First 1"}),
            "powershell.exe -NoProfile -NonInteractive -Command \"Get-ChildItem \\\"C:\\My Files\\\\\\\" | Select -First 1\"");
  EXPECT_EQ(detail::command_line({"rundll32", "url.dll,FileProtocolHandler", "C:\\My Files\\a.pdf"}),
            "rundll32 url.dll,FileProtocolHandler \"C:\\My Files\\a.pdf\"");
  EXPECT_EQ(detail::command_line({"cmd", "/c", "start", "", "App Name"}), "cmd /c start \"\" \"App Name\"");
}

TEST(RunProcess, OutputErrorsAndExitCode) {
  auto result = cmd("echo out& echo err>&2& exit 3");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(result->exited);
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(exit_status(*result), 3);
  EXPECT_EQ(result->output, "out\r\n");
  EXPECT_EQ(result->errors, "err\r\n");
  EXPECT_FALSE(result->timed_out);
}

TEST(RunProcess, MergedOutputInArrivalOrder) {
  auto result = cmd("echo one& echo two>&2& echo three", {.merge_output = true});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->output, "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(result->errors, "");
}

TEST(RunProcess, KeepsTheLastBytes) {
  struct Case {
    std::size_t keep_last;
    std::string output;
    bool truncated;
  };
  for (const Case& c : {Case{0, "0123456789\r\n", false}, Case{12, "0123456789\r\n", false},
                        Case{5, "789\r\n", true}}) {
    auto result = cmd("echo 0123456789", {.keep_last = c.keep_last});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->output, c.output) << c.keep_last;
    EXPECT_EQ(result->truncated, c.truncated) << c.keep_last;
  }
  // More than a pipe holds: 5,000 lines of 21 bytes.
  auto long_output = cmd("for /l %i in (1,1,5000) do @echo 0123456789012345678", {.keep_last = 65'536});
  ASSERT_TRUE(long_output) << long_output.error().text;
  EXPECT_EQ(long_output->output.size(), 65'536u);
  EXPECT_TRUE(long_output->output.ends_with("0123456789012345678\r\n"));
  EXPECT_TRUE(long_output->truncated);
}

TEST(RunProcess, InputAndWorkingFolder) {
  olink::testing::TempDir dir;
  auto result = run_process(
      {.argv = {"cmd.exe", "/d", "/v:on", "/c", "set /p line=& echo !line!& cd"}, .working_dir = dir.str(), .input = "hello\r\n"});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->output, "hello\r\n" + dir.str() + "\r\n");
}

TEST(RunProcess, EnvironmentChanges) {
  olink::testing::ScopedEnv outer("OLINK_SPAWN_PROBE", "outer");
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::string output;
    std::string listed;
  };
  const Case cases[] = {
      {{}, "outer", "OLINK_SPAWN_PROBE=outer\r\n"},
      {{{"OLINK_SPAWN_PROBE", "first"}, {"OLINK_SPAWN_PROBE", "last"}}, "last", "OLINK_SPAWN_PROBE=last\r\n"},
      // Windows names are the same in any case.
      {{{"olink_spawn_probe", "lower"}}, "lower", "olink_spawn_probe=lower\r\n"},
      {{{"OLINK_SPAWN_PROBE", "first"}, {"Olink_Spawn_Probe", std::nullopt}}, "%OLINK_SPAWN_PROBE%", ""},
  };
  for (const Case& c : cases) {
    // The value, then every variable of that name in any case: one at most.
    auto result = cmd("echo %OLINK_SPAWN_PROBE%& set olink_spawn_probe", {.env_changes = c.changes});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->output, c.output + "\r\n" + c.listed);
  }
}

// Sockets and files this process opened inheritable (as Winsock opens sockets) stay ours.
TEST(RunProcess, TheProgramGetsNoHandleOfOurs) {
  olink::testing::TempDir dir;
  const fs::path file = dir / "ours.txt";
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  core::Handle ours(CreateFileW(file.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(ours.valid());
  ProcessSpec spec = helper("PrintWhatAHandleIs");
  spec.env_changes.push_back({"OLINK_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(ours.get()))});
  auto result = run_process(spec);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->output.find("ours.txt"), std::string::npos) << result->output;
  EXPECT_NE(result->output.find("handle "), std::string::npos) << result->output;
}

TEST(RunProcess, AMissingProgramIsAnError) {
  auto result = run_process({.argv = {"olink-no-such-program"}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("olink-no-such-program"), std::string::npos) << result.error().text;
}

TEST(RunProcess, TheTimeLimitEndsTheProgramAndWhatItStarted) {
  ProcessSpec spec = helper("StartAGrandchild");
  spec.timeout = 5s;
  auto result = run_process(spec);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(result->timed_out);
  EXPECT_FALSE(result->exited);
  EXPECT_EQ(exit_status(*result), 1);
  auto pids = numbers_after(result->output, "pids ");
  ASSERT_EQ(pids.size(), 2u) << "the helper did not start its child in time: " << result->output;
  for (int pid : pids) EXPECT_EQ(ended_with(pid), 1u) << pid << " still runs";
}

// Wine has no PowerShell: the stand-in powershell.exe of tests/windows, put first on
// PATH, runs the -Command text through cmd.exe. It checks the program is found through
// PATH and the command arrives as one argument, quotes and spaces intact.
TEST(RunProcess, PowerShellFoundThroughPath) {
  auto path = std::getenv("PATH");
  olink::testing::ScopedEnv first(
      "PATH", windows_path(OLINK_POWERSHELL_STANDIN_DIR) + ";" + (path ? path : ""));
  auto result = run_process({.argv = {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                                      "(echo \"two  spaces\" & echo back\\slash\\)& exit 3"},
                             .merge_output = true});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->output, "\"two  spaces\" \r\nback\\slash\\\r\n");
}

TEST(ExecutablePath, ThisProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_TRUE(path->ends_with("\\olink_platform_test.exe")) << *path;
  EXPECT_TRUE(fs::is_regular_file(core::utf8_path(*path)));
}

TEST(ExecutablePath, EvenLongerThanMaxPath) {
  olink::testing::TempDir dir;
  fs::path folder = dir.path();
  while (folder.native().size() < MAX_PATH + 20) folder /= std::string(40, 'd');
  fs::create_directories(folder);
  const fs::path copy = folder / "olink copy.exe";
  fs::copy_file(core::utf8_path(self()), copy);
  auto result = run_process(helper("PrintExecutablePath", copy.string()));
  if (!result && olink::testing::under_wine()) GTEST_SKIP() << "Wine cannot start a program whose path is longer than MAX_PATH";
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_NE(result->output.find("path " + copy.string() + "\n"), std::string::npos) << result->output;
}

TEST(Child, ReadsLinesWritesInputAndWaits) {
  auto child = Child::start(helper("WaitForInputEnd"));
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_TRUE(reaches(**child, "waiting"));
  EXPECT_FALSE((*child)->wait(0ms));
  (*child)->write("a line\n");
  (*child)->close_input();
  EXPECT_EQ((*child)->wait(60s), 0);
  EXPECT_NE((*child)->output().find("waiting\r\n"), std::string::npos);
}

TEST(Child, ASignalOtherThanAnInterruptEndsIt) {
  auto child = Child::start(helper("WaitForInputEnd"));
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(reaches(**child, "waiting"));
  (*child)->signal(SIGTERM);
  EXPECT_EQ((*child)->wait(60s), 128 + SIGTERM);
}

TEST(InterruptWatch, CtrlBreakCallsBack) {
  core::Handle interrupted(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  InterruptWatch watch([event = interrupted.get()] { SetEvent(event); });
  // To every program on this console: this one, alone under the test runner.
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    GTEST_SKIP() << "this console cannot deliver Ctrl+Break (error " << GetLastError() << ")";
  }
  EXPECT_EQ(WaitForSingleObject(interrupted.get(), 60'000), WAIT_OBJECT_0);
}

TEST(Processes, FoundByTheirPathInAnyCaseAndEnded) {
  olink::testing::TempDir dir;
  const fs::path copy = dir / "Second Copy.exe";
  fs::copy_file(core::utf8_path(self()), copy);
  auto child = Child::start(helper("WaitForInputEnd", copy.string()));
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(reaches(**child, "waiting"));

  std::string other_case = copy.string();
  for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(processes_running(other_case), std::vector<int>{(*child)->pid()});
  // Other copies of this test program may run beside it; this process is never counted.
  auto copies = processes_running(self());
  EXPECT_EQ(std::count(copies.begin(), copies.end(), static_cast<int>(GetCurrentProcessId())), 0);

  end_processes_running(other_case, 2s);
  EXPECT_TRUE((*child)->wait(10s).has_value()) << "the copy still runs";
  EXPECT_EQ(processes_running(copy.string()), std::vector<int>{});
}

TEST(Processes, AskedToCloseTheirWindowsFirst) {
  olink::testing::TempDir dir;
  const fs::path copy = dir / "windowed.exe";
  fs::copy_file(core::utf8_path(self()), copy);
  auto child = Child::start(helper("CloseWhenAsked", copy.string()));
  ASSERT_TRUE(child) << child.error().text;
  auto said = (*child)->read_line(60s);
  while (said && !said->starts_with("window") && !said->starts_with("no window")) said = (*child)->read_line(60s);
  ASSERT_TRUE(said);
  if (said->starts_with("no window")) GTEST_SKIP() << "no window can be made here (no display)";
  end_processes_running(copy.string(), 60s);
  EXPECT_EQ((*child)->wait(10s), kClosedCode) << "ended otherwise than by closing its window";
}

TEST(StartAfterExit, StartsTheProgramOnceThisOneEnded) {
  olink::testing::TempDir dir;
  const fs::path marker = dir / "marker";
  ProcessSpec spec = helper("StartAfterExit");
  spec.env_changes.push_back({"OLINK_PID_FILE", (dir / "starter.pid").string()});
  spec.env_changes.push_back({"OLINK_MARKER", marker.string()});
  spec.timeout = 60s;
  auto result = run_process(spec);
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(result->exit_code, 0) << result->output;
  ASSERT_TRUE(olink::testing::eventually([&] { return fs::exists(marker); }, 60s)) << "the program never started";
  // The marker may be seen before its text is in.
  ASSERT_TRUE(olink::testing::eventually([&] { return !olink::testing::read_text(marker).empty(); }, 10s));
  EXPECT_EQ(olink::testing::read_text(marker), "ended");
}

// Run early, the command could not write into the file the helper holds. It runs in
// the system folder, not in the helper's.
TEST(RunAfterExit, RunsTheCommandOnceThisOneEnded) {
  olink::testing::TempDir dir;
  const fs::path marker = dir / "marker";
  ProcessSpec spec = helper("RunAfterExit");
  spec.working_dir = dir.path().string();
  spec.env_changes.push_back({"OLINK_MARKER", marker.string()});
  spec.timeout = 60s;
  auto result = run_process(spec);
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(result->exit_code, 0) << result->output;
  ASSERT_TRUE(olink::testing::eventually([&] { return !olink::testing::read_text(marker).empty(); }, 60s))
      << "the command never ran";
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
  EXPECT_EQ(olink::testing::read_text(marker), core::from_wide(system) + "\r\n");
}

// Whoever reads our output to its end (a script running install, a test) does not wait
// for the program we started detached, which holds none of our handles.
TEST(StartDetached, WhoeverReadsOurOutputDoesNotWaitForIt) {
  olink::testing::TempDir dir;
  const fs::path marker = dir / "marker";
  // The detached copy ends when it finds the marker, which it takes away: before the
  // folder goes, whatever the outcome. (Under Wine it keeps the test runner's errors.)
  struct EndIt {
    fs::path marker;
    ~EndIt() {
      olink::testing::write_text(marker, "");
      (void)olink::testing::eventually([&] { return !fs::exists(marker); }, 60s);
    }
  } end_it{marker};
  ProcessSpec spec = helper("StartDetachedAndEnd");
  spec.env_changes.push_back({"OLINK_MARKER", marker.string()});
  spec.timeout = 60s;
  auto result = run_process(spec);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_FALSE(result->timed_out) << "the detached program kept our output";
  EXPECT_EQ(result->exit_code, 0) << result->output;
  const fs::path handles = marker.string() + ".handles";
  ASSERT_TRUE(olink::testing::eventually([&] { return fs::exists(handles); }, 60s)) << "it never started";
  ASSERT_TRUE(olink::testing::eventually([&] { return !olink::testing::read_text(handles).empty(); }, 10s));
  EXPECT_EQ(olink::testing::read_text(handles), "none\nnone\nnone\n");
}

TEST(StartAfterExit, ARelativeProgramIsRefused) {
  EXPECT_FALSE(start_after_exit({"cmd.exe", "/c", "exit"}));
  EXPECT_FALSE(start_after_exit({}));
}

}  // namespace
}  // namespace olink::platform
