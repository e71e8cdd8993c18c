#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/system_windows.h"
#include "testing/testing.h"

namespace olink::platform {

bool held_folders_follow_moves() { return !olink::testing::under_wine(); }

namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

// Makes `junction` (an empty folder) a junction to the folder `target`; false where the
// system cannot.
bool make_junction(const fs::path& junction, const fs::path& target) {
  fs::create_directories(junction);
  core::Handle folder(CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return false;
  const std::wstring substitute = L"\\??\\" + target.wstring(), print = target.wstring();
  const std::size_t names = (substitute.size() + print.size() + 2) * sizeof(wchar_t);
  // Tag, data length, reserved; then the names' offsets and lengths, then the names.
  std::vector<unsigned char> data(8 + 8 + names);
  const auto put = [&](std::size_t at, std::uint32_t value, std::size_t size) { std::memcpy(&data[at], &value, size); };
  put(0, IO_REPARSE_TAG_MOUNT_POINT, 4);
  put(4, static_cast<std::uint32_t>(data.size() - 8), 2);
  put(8, 0, 2);
  put(10, static_cast<std::uint32_t>(substitute.size() * sizeof(wchar_t)), 2);
  put(12, static_cast<std::uint32_t>((substitute.size() + 1) * sizeof(wchar_t)), 2);
  put(14, static_cast<std::uint32_t>(print.size() * sizeof(wchar_t)), 2);
  std::memcpy(&data[16], substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(&data[16 + (substitute.size() + 1) * sizeof(wchar_t)], print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  return DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                         &returned, nullptr);
}

class Junctions : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "real/inner");
    write_text(dir / "real/inner/file", "f");
    if (!make_junction(dir / "junction", dir / "real")) {
      GTEST_SKIP() << "this system makes no junctions (Wine 8 has no FSCTL_SET_REPARSE_POINT)";
    }
  }
  olink::testing::TempDir dir;
};

TEST_F(Junctions, ResolveFollowsThem) {
  auto through = resolve((dir / "junction/inner/file").string());
  ASSERT_TRUE(through) << through.error().text;
  EXPECT_EQ(core::utf8_path(*through), fs::path(*resolve((dir / "real").string())) / "inner" / "file");
}

TEST_F(Junctions, HeldFoldersRefuseThemOnTheWay) {
  for (int access : {kNameItems, kListNames}) {
    EXPECT_TRUE(open_folder((dir / "real/inner").string(), access));
    EXPECT_EQ(open_folder((dir / "junction").string(), access).error().sys, ELOOP);
    EXPECT_EQ(open_folder((dir / "junction/inner").string(), access).error().sys, ELOOP);
  }
}

TEST_F(Junctions, ItemsAtLookAtThemAsLinks) {
  auto held = open_folder(dir.str());
  ASSERT_TRUE(held);
  EXPECT_EQ(look_at(held->get(), "junction").value().kind, Kind::kLink);
  EXPECT_EQ(open_folder_at(held->get(), "junction").error().sys, ELOOP);
  EXPECT_EQ(look((dir / "junction").string()).value().kind, Kind::kFolder);
}

// The hidden and the system attribute both hide an item.
TEST(LookAt, HiddenAndSystemItems) {
  olink::testing::TempDir dir;
  const std::pair<const char*, DWORD> cases[] = {
      {"plain", FILE_ATTRIBUTE_NORMAL}, {"hidden", FILE_ATTRIBUTE_HIDDEN}, {"system", FILE_ATTRIBUTE_SYSTEM}};
  for (const auto& [name, attribute] : cases) {
    write_text(dir / name, name);
    ASSERT_TRUE(SetFileAttributesW((dir / name).c_str(), attribute)) << name;
    auto info = look_at(kNoFolder, (dir / name).string());
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->hidden, attribute != FILE_ATTRIBUTE_NORMAL) << name;
  }
}

// Copies between open files; a failure names the side that failed.
TEST(CopyContents, CopiesEverythingAndNamesTheFailingSide) {
  olink::testing::TempDir dir;
  const std::string big(200'000, 'x');
  write_text(dir / "from", big + "end");
  const auto open = [](const fs::path& path, DWORD access, DWORD disposition) {
    return Fd(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  {
    Fd from = open(dir / "from", GENERIC_READ, OPEN_EXISTING);
    Fd to = open(dir / "to", GENERIC_WRITE, CREATE_NEW);
    ASSERT_TRUE(copy_contents(from.get(), "from", to.get(), "to"));
  }
  EXPECT_EQ(read_text(dir / "to"), big + "end");

  Fd again = open(dir / "from", GENERIC_READ, OPEN_EXISTING);
  Fd read_only = open(dir / "to", GENERIC_READ, OPEN_EXISTING);
  auto unwritable = copy_contents(again.get(), "from", read_only.get(), "read-only");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().text.starts_with("write read-only: ")) << unwritable.error().text;
  Fd write_only = open(dir / "to", GENERIC_WRITE, OPEN_EXISTING);
  auto unreadable = copy_contents(write_only.get(), "write-only", read_only.get(), "to");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text.starts_with("read write-only: ")) << unreadable.error().text;
}

}  // namespace
}  // namespace olink::platform
