#include "core/files.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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

// What the program makes is the person's and the system's alone, not inherited.
TEST(PrivateFiles, OnlyThePersonAndTheSystemMayOpen) {
  testing::TempDir dir;
  fs::path file = dir / "a/b/state.json";
  ASSERT_TRUE(write_private_file(file, "one"));
  const std::wstring folder = access_list_of(dir / "a");
  if (folder.find(L"D:P") == std::wstring::npos) {
    GTEST_SKIP() << "this system keeps no access lists for files (Wine without extended attributes)";
  }
  const std::wstring expected = L"D:P(A;OICI;FA;;;" + my_sid() + L")(A;OICI;FA;;;SY)";
  EXPECT_EQ(folder, expected);
  EXPECT_EQ(access_list_of(dir / "a/b"), expected);
  EXPECT_EQ(access_list_of(file), expected);
}

TEST(PrivateFiles, ReadErrorSaysWhatTheSystemSays) {
  testing::TempDir dir;
  EXPECT_EQ(read_file(dir / "missing").error().text,
            "open " + (dir / "missing").string() + ": the system cannot find the file specified");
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
