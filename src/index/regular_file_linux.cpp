#include <unistd.h>

#include <cerrno>

#include "index/regular_file.h"

namespace olink::index {

std::optional<std::size_t> RegularFile::read_at(std::int64_t offset, std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(file_.get(), out.data() + got, out.size() - got,
                        static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

zip_t* RegularFile::open_archive() {
  int error = 0;
  zip_t* archive = zip_fdopen(file_.get(), 0, &error);
  if (archive) (void)file_.release();  // libzip closes it with the archive
  return archive;
}

}  // namespace olink::index
