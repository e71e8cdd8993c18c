#include "core/files.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <vector>

#include "core/system_windows.h"
#include "testing/testing.h"

namespace olink::core {
namespace {

namespace fs = std::filesystem;

// The access list of `path` in the system's text form (SDDL); empty when the system
// keeps none for it.
std::wstring access_list_of(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::wstring out;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    out = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
}

std::wstring my_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  Handle held(token);
  char buffer[256];
  DWORD size = sizeof buffer;
  if (!GetTokenInformation(token, TokenUser, buffer, size, &size)) return {};
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
  std::wstring out = sid;
  LocalFree(sid);
  return out;
}

// Who the access list of `path` lets in, each allowing entry's account as SDDL writes it.
std::vector<std::wstring> allowed_in(const fs::path& path) {
  const std::wstring list = access_list_of(path);
  std::vector<std::wstring> accounts;
  const std::wregex allowing(LR"(\(A;[^;]*;[^;]*;[^;]*;[^;]*;([^)]*)\))");
  for (std::wsregex_iterator it(list.begin(), list.end(), allowing), end; it != end; ++it) {
    accounts.push_back((*it)[1]);
  }
  return accounts;
}

// What the program makes is the person's and the system account's alone: no entry for
// everyone, the users or anyone else, whatever the folder above allows.
TEST(PrivateFiles, OnlyThePersonAndTheSystemMayOpen) {
  testing::TempDir dir;
  fs::path file = dir / "a/b/state.json";
  ASSERT_TRUE(write_private_file(file, "one"));
  const std::vector<std::wstring> expected{L"SY", my_sid()};
  for (const fs::path& made : {dir / "a", dir / "a/b", file}) {
    std::vector<std::wstring> accounts = allowed_in(made);
    std::sort(accounts.begin(), accounts.end(), [](const auto& x, const auto& y) { return x.size() < y.size(); });
    EXPECT_EQ(accounts, expected) << made.string() << ": " << from_wide(access_list_of(made));
  }
}

// The system's own text for a missing file (its wording differs between Windows and
// Wine), written as every reason is: lower case first, no closing period.
TEST(PrivateFiles, ReadErrorSaysWhatTheSystemSays) {
  testing::TempDir dir;
  const std::string text = read_file(dir / "missing").error().text;
  EXPECT_EQ(text, windows_error(ERROR_FILE_NOT_FOUND, "open", (dir / "missing").string()).text);
  const std::string reason = text.substr(("open " + (dir / "missing").string() + ": ").size());
  ASSERT_FALSE(reason.empty());
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(reason.front()))) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
}

// Whether this system makes symbolic links for the tests (Wine answers yes and makes none).
bool links_work(const fs::path& dir) {
  const fs::path probe = dir / "probe-link";
  CreateSymbolicLinkW(probe.c_str(), L"nowhere", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const bool made = GetFileAttributesW(probe.c_str()) != INVALID_FILE_ATTRIBUTES;
  DeleteFileW(probe.c_str());
  return made;
}

TEST(PrivateFiles, WritesThroughSymbolicLinks) {
  testing::TempDir dir;
  if (!links_work(dir.path())) GTEST_SKIP() << "this system makes no symbolic links (Wine 8 reports them made)";
  struct Case {
    const char* name;
    const wchar_t* link_to;  // what dir\config.json points at
    const char* target;      // where the text lands, relative to dir
  } cases[] = {
      {"relative", L"dotfiles\\config.json", "dotfiles/config.json"},
      {"dangling", L"dotfiles\\new.json", "dotfiles/new.json"},
  };
  for (const auto& c : cases) {
    testing::TempDir d;
    fs::create_directories(d / "dotfiles");
    testing::write_text(d / "dotfiles/config.json", "old");
    ASSERT_TRUE(CreateSymbolicLinkW((d / "config.json").c_str(), c.link_to, SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    ASSERT_TRUE(write_private_file(d / "config.json", "new")) << c.name;
    EXPECT_TRUE(GetFileAttributesW((d / "config.json").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << c.name;
    EXPECT_EQ(testing::read_text(d / c.target), "new") << c.name;
  }
}

}  // namespace
}  // namespace olink::core
