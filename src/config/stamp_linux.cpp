#include <sys/stat.h>

#include "config/reader.h"

namespace olink::config {

std::optional<Reader::Stamp> Reader::stamp_of(std::filesystem::path path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto nanoseconds = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return Stamp{.path = std::move(path),
               .device = st.st_dev,
               .inode = st.st_ino,
               .size = st.st_size,
               .modified = nanoseconds(st.st_mtim),
               .changed = nanoseconds(st.st_ctim)};
}

}  // namespace olink::config
