#include <fcntl.h>
#include <sys/stat.h>

#include "config/file_times_test.h"

namespace olink::config::test {

const std::int64_t kTick = 1;

std::int64_t modified_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool set_modified(const std::filesystem::path& path, std::int64_t nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace olink::config::test
