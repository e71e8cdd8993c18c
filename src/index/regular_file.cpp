#include "index/regular_file.h"

namespace olink::index {

std::optional<RegularFile> RegularFile::open(const std::string& path) {
  auto file = platform::open_file_at(platform::kNoFolder, path);
  if (!file) return std::nullopt;
  auto info = platform::info_of(file->get(), path);
  if (!info || info->kind != platform::Kind::kFile) return std::nullopt;
  return RegularFile(std::move(*file), info->size);
}

std::optional<std::size_t> RegularFile::read(std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = platform::read_some(file_.get(), out.data() + got, out.size() - got, {});
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

}  // namespace olink::index
