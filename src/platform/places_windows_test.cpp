#include "platform/places.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "core/system_windows.h"
#include "platform/paths.h"
#include "testing/testing.h"

namespace olink::platform {
namespace {

// The folder by its older shell number, which maps to the same place.
std::string by_csidl(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return "";
  return core::from_wide(path);
}

constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The user's setting for a shell folder ("My Music"), as the shell keeps it; empty when unset.
std::wstring shell_folder_setting(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kShellFolders, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   value, &size) != ERROR_SUCCESS) {
    return L"";
  }
  return value;
}

// Moves the folder the way the Location page of its properties does: the user's setting.
bool set_shell_folder(const wchar_t* name, const std::wstring& path) {
  auto bytes = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, name, REG_EXPAND_SZ, path.c_str(), bytes) == ERROR_SUCCESS;
}

TEST(KnownFoldersWindows, TheShellsFoldersInOrder) {
  auto folders = known_folders();
  ASSERT_EQ(folders.size(), 6u);
  const char* names[] = {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(folders[i].name, names[i]);
    EXPECT_TRUE(is_absolute(folders[i].path)) << folders[i].path;
  }
  EXPECT_EQ(folders[0].path, by_csidl(CSIDL_DESKTOPDIRECTORY));
  EXPECT_EQ(folders[1].path, by_csidl(CSIDL_PERSONAL));
  EXPECT_EQ(folders[3].path, by_csidl(CSIDL_MYPICTURES));
  EXPECT_EQ(folders[4].path, by_csidl(CSIDL_MYMUSIC));
  EXPECT_EQ(folders[5].path, by_csidl(CSIDL_MYVIDEO));
}

TEST(KnownFoldersWindows, AMovedFolderWhereItIsNow) {
  // Moving a folder changes the signed-in user's profile: only in a throw-away prefix.
  if (!olink::testing::under_wine()) GTEST_SKIP() << "moves the user's Music folder; runs only in a throw-away Wine prefix";
  const std::string before = known_folders()[4].path;
  olink::testing::TempDir elsewhere;
  const std::string moved = core::from_wide(elsewhere.path().native());
  const std::wstring setting = shell_folder_setting(L"My Music");
  ASSERT_FALSE(setting.empty());
  ASSERT_TRUE(set_shell_folder(L"My Music", elsewhere.path().native()));
  auto folders = known_folders();
  EXPECT_TRUE(set_shell_folder(L"My Music", setting));
  ASSERT_EQ(folders.size(), 6u);
  EXPECT_EQ(folders[4].name, "Music");
  EXPECT_EQ(folders[4].path, moved);
  EXPECT_EQ(known_folders()[4].path, before);
}

}  // namespace
}  // namespace olink::platform
