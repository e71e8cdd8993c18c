// What the real executable leaves for the browsers, the Windows way (the manifest beside
// it and a key for each browser, in the test's own Wine prefix or test account), what
// its usage names, and how it leaves a console.
#include <windows.h>

#include "app/program_testing.h"
#include "bridge/bridge.h"
#include "core/system_windows.h"
#include "platform/registry.h"
#include "platform/spawn_windows.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;

class RunCommand : public ProgramTest {
 protected:
  void TearDown() override { bridge::unregister_host(executable); }

  const std::string executable = fs::canonical(OLINK_EXECUTABLE).string();
};

TEST_F(RunCommand, RegistersTheHostForItself) {
  pair();
  run({"run"});  // ends at once here: there is no device key
  const fs::path beside = fs::path(executable).parent_path() / "com.brask.orvane.json";
  EXPECT_EQ(olink::testing::read_text(beside), bridge::manifest(executable));
  for (const char* key : {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.brask.orvane",
                          "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.brask.orvane"}) {
    auto named = registry::text(registry::Root::current_user, key, "");
    ASSERT_TRUE(named && *named) << key;
    EXPECT_EQ(**named, beside.string()) << key;
  }
}

using SystemHelp = ProgramTest;

// The usage names Windows' places and facilities, and none of Linux's.
TEST_F(SystemHelp, NamesWindowsPlaces) {
  auto usage = run({"help"});
  EXPECT_NE(usage.output.find("\n  install                      Install for this user: start at login and from the "
                              "Start menu\n"),
            std::string::npos)
      << usage.output;
  EXPECT_TRUE(usage.output.ends_with("\nRun 'orvane-link help <command>' for a command's usage.\n")) << usage.output;
  // No desktop application in this build to promise.
  EXPECT_NE(usage.output.find("\nyou allow.\n\nCommands:\n"), std::string::npos) << usage.output;
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"pair", {"\nwith %USERPROFILE%\\Orvane as its allowed folder.\n"}},
      {"run", {"Lost connections are retried.\n"}},
      {"install",
       {"%LOCALAPPDATA%\\Orvane Link\\Orvane Link.exe",
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "the Start menu shortcut"}},
      {"uninstall",
       {"Credential Manager", "the Run value", "%LOCALAPPDATA%\\Orvane Link,", "(%USERPROFILE%\\.orvane\\audit.log)"}},
      {"unpair", {}},
      {"status", {}},
  };
  std::vector<std::string> texts = {usage.output};
  for (const auto& [command, words] : cases) {
    auto help = run({"help", command});
    EXPECT_TRUE(help.output.starts_with("Usage: orvane-link " + command)) << help.output;
    for (const auto& word : words) EXPECT_NE(help.output.find(word), std::string::npos) << command << ": " << word;
    texts.push_back(help.output);
  }
  for (const auto& text : texts) {
    for (std::string linux_word : {"systemd", "systemctl", "--service", "~/", "XDG", ".local", ".config", "keyring",
                                   "orvane-link(1)"}) {
      EXPECT_EQ(text.find(linux_word), std::string::npos) << linux_word << " in\n" << text;
    }
  }
}

TEST_F(SystemHelp, InstallTakesNoArguments) {
  auto extra = run({"install", "now"});
  EXPECT_EQ(extra.exit_code, 1);
  EXPECT_EQ(extra.errors, "Error: usage: orvane-link install\n");
  auto service = run({"install", "--service"});
  EXPECT_EQ(service.exit_code, 1);
  EXPECT_EQ(service.errors,
            "Error: install --service needs systemd: on Windows, install alone starts Orvane Link at login\n");
}

// Run on a console, as from cmd.exe: the program's UTF-8 shows as such there, and the
// console has its earlier code pages back once the program has ended.
class ConsolePages : public ProgramTest {
 protected:
  void TearDown() override {
    if (earlier_output_) SetConsoleOutputCP(earlier_output_);
    if (earlier_input_) SetConsoleCP(earlier_input_);
  }

  // Runs this test again in a copy of this program on a new console; gives its report.
  std::string run_on_a_new_console() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path report = home.home() / "report.txt";
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    core::Handle file(CreateFileW(report.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr));
    auto nul = platform::detail::null_device();
    EXPECT_TRUE(file.valid() && nul);
    if (!file.valid() || !nul) return "";
    auto started = platform::detail::spawn(
        {.argv = {*platform::executable_path(),
                  std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
         .env_changes = {{kOnNewConsole, "1"}}},
        nul->get(), file.get(), file.get(), CREATE_NEW_CONSOLE);
    EXPECT_TRUE(started) << started.error().text;
    if (!started) return "";
    EXPECT_EQ(WaitForSingleObject(started->process.get(), 60'000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(started->process.get(), &code);
    file = core::Handle();
    std::string said = olink::testing::read_text(report);
    EXPECT_EQ(code, 0u) << said;
    return said;
  }

  // Runs the program with the console for its standard handles; gives what it wrote there.
  std::wstring run_on_console(const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    core::Handle in(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, 0, nullptr));
    core::Handle out(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(in.valid() && out.valid());
    CONSOLE_SCREEN_BUFFER_INFO before = {};
    GetConsoleScreenBufferInfo(out.get(), &before);
    std::vector<std::string> argv = {OLINK_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto started = platform::detail::spawn({.argv = argv}, in.get(), out.get(), out.get(), 0);
    EXPECT_TRUE(started) << started.error().text;
    if (!started) return {};
    EXPECT_EQ(WaitForSingleObject(started->process.get(), 30'000), WAIT_OBJECT_0);
    CONSOLE_SCREEN_BUFFER_INFO after = {};
    GetConsoleScreenBufferInfo(out.get(), &after);
    // The cells from the line where the program began to the one where it ended.
    const DWORD width = static_cast<DWORD>(before.dwSize.X);
    const DWORD cells = (after.dwCursorPosition.Y - before.dwCursorPosition.Y + 1) * width;
    std::wstring shown(cells, L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out.get(), shown.data(), cells, {0, before.dwCursorPosition.Y}, &read);
    shown.resize(read);
    return shown;
  }

  static constexpr char kOnNewConsole[] = "OLINK_ON_NEW_CONSOLE";
  UINT earlier_output_ = 0;
  UINT earlier_input_ = 0;
};

TEST_F(ConsolePages, UTF8WhileItRunsTheEarlierPagesAfter) {
  // Without a console (a test runner's pipes), on a new one.
  if (GetConsoleOutputCP() == 0) {
    if (std::getenv(kOnNewConsole)) GTEST_SKIP() << "no console, not even a new one (Wine makes one only on a display)";
    const std::string report = run_on_a_new_console();
    if (report.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << report;
    return;
  }
  earlier_output_ = GetConsoleOutputCP();
  earlier_input_ = GetConsoleCP();
  ASSERT_TRUE(SetConsoleOutputCP(437));
  ASSERT_TRUE(SetConsoleCP(850));
  const std::wstring shown = run_on_console({"help", "pair"});
  EXPECT_NE(shown.find(L"(Devices \u203a Connect this computer)"), std::wstring::npos) << core::from_wide(shown);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  EXPECT_EQ(GetConsoleCP(), 850u);
}

}  // namespace
}  // namespace olink::app
