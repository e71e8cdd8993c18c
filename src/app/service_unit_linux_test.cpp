// The systemd user unit: its text, install --service through the real executable with
// a fake systemctl first on PATH, and its removal.
#include <sys/stat.h>

#include "app/commands.h"
#include "app/program_testing.h"
#include "app/service_unit.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;

// A systemctl that records its arguments, one call a line, and exits with `status`.
class FakeSystemctl {
 public:
  explicit FakeSystemctl(int status) {
    fs::path script = bin_ / "systemctl";
    olink::testing::write_text(script, "#!/bin/sh\necho \"$*\" >> '" + calls_file().string() + "'\nexit " +
                                           std::to_string(status) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // PATH with the fake first.
  std::string path() const { return bin_.str() + ":" + std::getenv("PATH"); }
  std::string calls() const {
    return fs::exists(calls_file()) ? olink::testing::read_text(calls_file()) : std::string();
  }

 private:
  fs::path calls_file() const { return bin_ / "calls"; }
  olink::testing::TempDir bin_;
};

const std::string kEnable = "--user daemon-reload\n--user enable --now --no-block orvane-link.service\n";

std::string exec_start_of(const std::string& executable) {
  std::string unit = service_unit(executable);
  auto start = unit.find("\nExecStart=") + 1;
  return unit.substr(start, unit.find('\n', start) - start);
}

TEST(ServiceUnit, Text) {
  EXPECT_EQ(service_unit("/usr/bin/orvane-link"),
            "[Unit]\n"
            "Description=Orvane Link: the Orvane assistant's tool calls on this computer\n"
            "Documentation=man:orvane-link(1)\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/usr/bin/orvane-link\" run\n"
            "TimeoutStartSec=infinity\n"
            "Restart=on-failure\n"
            "RestartPreventExitStatus=1\n"
            "RestartSec=5s\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(ServiceUnit, ExecutablePathQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/My Apps/orvane-link", R"(ExecStart="/opt/My Apps/orvane-link" run)"},
      {"/home/a%h/orvane-link", R"(ExecStart="/home/a%%h/orvane-link" run)"},
      {"/home/$USER/orvane-link", R"(ExecStart="/home/$USER/orvane-link" run)"},
      {R"(/x/"q"\y)", R"(ExecStart="/x/\"q\"\\y" run)"},
  };
  for (const auto& [path, line] : cases) EXPECT_EQ(exec_start_of(path), line) << path;
}

// systemd itself reads the unit, also for an executable whose path needs quoting.
TEST(ServiceUnit, SystemdAcceptsIt) {
  auto analyze = platform::run_process({.argv = {"systemd-analyze", "--version"}});
  if (!analyze || analyze->exit_code != 0) {
    GTEST_SKIP() << "systemd-analyze is missing: the check needs systemd";
  }
  olink::testing::TempDir dir;
  fs::path odd = dir / "My Apps %n $HOME";
  fs::create_directories(odd);
  fs::create_symlink(OLINK_EXECUTABLE, odd / "orvane-link");
  for (fs::path executable : {fs::path(OLINK_EXECUTABLE), odd / "orvane-link"}) {
    olink::testing::write_text(dir / kUnitName, service_unit(executable.string()));
    auto verified = platform::run_process(
        {.argv = {"systemd-analyze", "verify", "--man=no", (dir / kUnitName).string()}, .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->exit_code, 0) << executable;
    EXPECT_EQ(verified->errors, "") << executable;
  }
}

class InstallService : public ProgramTest {
 protected:
  fs::path unit() const { return home.config_dir().parent_path() / "systemd/user" / kUnitName; }
};

TEST_F(InstallService, WritesTheUnitAndEnablesIt) {
  pair();
  FakeSystemctl systemctl(0);
  auto r = run({"install", "--service"}, {{"PATH", systemctl.path()}});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(r.output.starts_with("Wrote " + unit().string() + "\nEnabled and started orvane-link.service"))
      << r.output;
  EXPECT_EQ(systemctl.calls(), kEnable);
  EXPECT_EQ(olink::testing::read_text(unit()), service_unit(fs::canonical(OLINK_EXECUTABLE).string()));
  struct stat info;
  ASSERT_EQ(::stat(unit().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InstallService, PrintsTheCommandsWithoutAUserManager) {
  pair();
  FakeSystemctl systemctl(1);
  auto r = run({"install", "--service"}, {{"PATH", systemctl.path()}});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_TRUE(r.output.ends_with("\n  systemctl --user daemon-reload\n  systemctl --user enable --now "
                                 "orvane-link.service\n"))
      << r.output;
  EXPECT_EQ(systemctl.calls(), "--user daemon-reload\n");
  EXPECT_TRUE(fs::exists(unit()));
}

TEST_F(InstallService, Refusals) {
  FakeSystemctl systemctl(0);
  const EnvChanges path{{"PATH", systemctl.path()}};
  auto r = run({"install", "--service"}, path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.errors, "Error: this computer is not paired: run orvane-link pair\n");
  pair();
  for (std::vector<std::string> args : {std::vector<std::string>{"install", "--services"}, {"install", "--service", "x"}}) {
    r = run(args, path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.errors, "Error: usage: orvane-link install [--service]\n");
  }
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(systemctl.calls(), "");
}

TEST_F(InstallService, RemovedWithItsLinkWhetherOrNotAManagerAnswers) {
  pair();
  for (int status : {0, 1}) {
    FakeSystemctl installer(0);
    ASSERT_EQ(run({"install", "--service"}, {{"PATH", installer.path()}}).exit_code, 0);
    fs::path wants = unit().parent_path() / "default.target.wants" / kUnitName;
    fs::create_directories(wants.parent_path());
    fs::create_symlink(unit(), wants);

    FakeSystemctl systemctl(status);
    olink::testing::ScopedEnv path("PATH", systemctl.path());
    ASSERT_TRUE(remove_service());
    EXPECT_FALSE(fs::exists(unit())) << status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants))) << status;
    EXPECT_EQ(systemctl.calls(), "--user disable --now orvane-link.service\n--user daemon-reload\n") << status;
  }
}

TEST_F(InstallService, NothingToRemove) {
  FakeSystemctl systemctl(0);
  olink::testing::ScopedEnv path("PATH", systemctl.path());
  EXPECT_TRUE(remove_service());
  EXPECT_EQ(systemctl.calls(), "");
}

}  // namespace
}  // namespace olink::app
