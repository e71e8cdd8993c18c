#pragma once
// The files the index reads. Internal to the index component.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/files.h"

namespace olink::index {

// A regular file open for reading. Opened without following links and without waiting,
// so a pipe or a device put in place of an indexed file can neither hold a reader nor
// feed it without end.
class RegularFile {
 public:
  // None when the path cannot be opened or is no regular file (a link, pipe, device, folder).
  static std::optional<RegularFile> open(const std::string& path);

  // The size when it was opened.
  std::int64_t size() const { return size_; }
  // Reads until `out` is full or the file ends; gives the bytes read, none on a read error.
  std::optional<std::size_t> read(std::span<char> out);
  // The same from `offset`, leaving the file position alone.
  std::optional<std::size_t> read_at(std::int64_t offset, std::span<char> out);
  // The file read as a ZIP archive, which then owns it; null when it is none (read the
  // file no further then: it may be closed).
  zip_t* open_archive();

 private:
  RegularFile(platform::Fd file, std::int64_t size) : file_(std::move(file)), size_(size) {}
  platform::Fd file_;
  std::int64_t size_;
};

}  // namespace olink::index
