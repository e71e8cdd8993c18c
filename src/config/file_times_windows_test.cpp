#include <windows.h>

#include "config/file_times_test.h"
#include "core/system_windows.h"

namespace olink::config::test {

namespace {

constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;

core::Handle open_attributes(const std::filesystem::path& path, DWORD access) {
  return core::Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

const std::int64_t kTick = 100;

std::int64_t modified_of(const std::filesystem::path& path) {
  core::Handle file = open_attributes(path, FILE_READ_ATTRIBUTES);
  FILETIME written{};
  GetFileTime(file.get(), nullptr, nullptr, &written);
  const std::int64_t ticks = (std::int64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  return (ticks - kTicksTo1970) * 100;
}

bool set_modified(const std::filesystem::path& path, std::int64_t nanoseconds) {
  core::Handle file = open_attributes(path, FILE_WRITE_ATTRIBUTES);
  const auto ticks = static_cast<std::uint64_t>(nanoseconds / 100 + kTicksTo1970);
  const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return file.valid() && SetFileTime(file.get(), nullptr, nullptr, &written);
}

}  // namespace olink::config::test
