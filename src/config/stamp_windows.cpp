#include <windows.h>

#include "config/reader.h"
#include "core/system_windows.h"

namespace olink::config {

namespace {

// A file time (100-nanosecond ticks since 1601) as nanoseconds since 1970.
std::int64_t nanoseconds(const FILETIME& time) {
  constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;
  const std::int64_t ticks = (std::int64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return (ticks - kTicksTo1970) * 100;
}

}  // namespace

std::optional<Reader::Stamp> Reader::stamp_of(std::filesystem::path path) {
  // Opened for its attributes only, sharing everything, so no writer is kept out.
  core::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  // The system keeps no change time apart from the write time here; a file put in place
  // by a rename is another file index.
  const std::int64_t written = nanoseconds(info.ftLastWriteTime);
  return Stamp{.path = std::move(path),
               .device = info.dwVolumeSerialNumber,
               .inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
               .size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
               .modified = written,
               .changed = written};
}

}  // namespace olink::config
