#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include "index/index.h"
#include "index/item.h"

namespace olink::index {

namespace {

constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

core::Time time_of(const struct statx_timestamp& t) {
  return core::Time(std::chrono::duration_cast<core::Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

platform::Kind kind_of(unsigned mode) {
  if (S_ISREG(mode)) return platform::Kind::kFile;
  if (S_ISDIR(mode)) return platform::Kind::kFolder;
  if (S_ISLNK(mode)) return platform::Kind::kLink;
  return platform::Kind::kOther;
}

}  // namespace

const std::size_t kPathLimit = PATH_MAX;

std::optional<Item> look_item(platform::Native at, const std::string& name) {
  // statx rather than the neutral look: it also tells when the file was made.
  struct statx st {};
  if (::statx(at, name.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0) return std::nullopt;
  return Item{.kind = kind_of(st.stx_mode),
              .size = static_cast<std::int64_t>(st.stx_size),
              .modified = time_of(st.stx_mtime),
              .created = (st.stx_mask & STATX_BTIME) ? time_of(st.stx_btime) : kNoTime};
}

}  // namespace olink::index
