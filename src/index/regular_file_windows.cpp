#include <windows.h>

#include <algorithm>

#include "index/regular_file.h"

namespace olink::index {

std::optional<std::size_t> RegularFile::read_at(std::int64_t offset, std::span<char> out) {
  // A read at an offset moves the position of a handle opened for plain reads: put back.
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &position, FILE_CURRENT)) return std::nullopt;
  std::optional<std::size_t> result;
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      result = got;
      break;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    if (!ReadFile(file_.get(), out.data() + got, chunk, &n, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) result = got;
      break;
    }
    if (n == 0) {
      result = got;
      break;
    }
    got += n;
  }
  SetFilePointerEx(file_.get(), position, nullptr, FILE_BEGIN);
  return result;
}

zip_t* RegularFile::open_archive() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_win32handle_create(file_.get(), 0, -1, &error);
  zip_t* archive = nullptr;
  if (source) {
    // The source closes the handle when it goes, with the archive or right here.
    (void)file_.release();
    archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) zip_source_free(source);
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace olink::index
