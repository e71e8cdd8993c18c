// The snapshot's entries: chunks and path blocks shared between copies.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "index/index.h"
#include "index/names.h"
#include "platform/paths.h"

namespace olink::index {

PathStore& PathStore::operator=(const PathStore& other) {
  blocks_ = other.blocks_;
  last_size_ = free_ = 0;
  return *this;
}

PathStore::PathStore(PathStore&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      last_size_(std::exchange(other.last_size_, 0)),
      free_(std::exchange(other.free_, 0)) {}

PathStore& PathStore::operator=(PathStore&& other) noexcept {
  blocks_ = std::move(other.blocks_);
  last_size_ = std::exchange(other.last_size_, 0);
  free_ = std::exchange(other.free_, 0);
  return *this;
}

std::string_view PathStore::add(std::string_view text) {
  constexpr std::size_t kBlock = 64 * 1024;
  if (blocks_.empty() || text.size() > free_) {
    std::size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_shared_for_overwrite<char[]>(size));
    last_size_ = free_ = size;
  }
  // The last block is always the one with room; its used part ends where the free part starts.
  char* at = blocks_.back().get() + (last_size_ - free_);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  free_ -= text.size();
  return {at, text.size()};
}

Entries::Entries(Entries&& other) noexcept
    : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)), paths_(std::move(other.paths_)) {}

Entries& Entries::operator=(Entries&& other) noexcept {
  chunks_ = std::move(other.chunks_);
  size_ = std::exchange(other.size_, 0);
  paths_ = std::move(other.paths_);
  return *this;
}

Entries::Chunk& Entries::writable(std::size_t chunk) {
  std::shared_ptr<Chunk>& at = chunks_[chunk];
  if (at.use_count() > 1) {
    at = std::make_shared<Chunk>(*at);
  } else {
    // The count only falls while this object holds the chunk: seeing one owner means the
    // others are done reading it, and the fence orders their reads before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *at;
}

void Entries::push_back(const Entry& entry) {
  Chunk& chunk = append(entry);
  const std::string_view path = paths_.add(entry.path);
  chunk.entries[(size_ - 1) % kChunk].path = path;
  fold_append(file_name(path), chunk.names);
  name_added(chunk, packed_ext_of(path));
}

void Entries::push_back_shared(const Entries& from, std::size_t i) {
  Chunk& chunk = append(from[i]);
  chunk.names += from.folded_name(i);
  name_added(chunk, from.chunks_[i / kChunk]->exts[i % kChunk]);
}

Entries::Chunk& Entries::append(const Entry& entry) {
  if (size_ % kChunk == 0) chunks_.push_back(std::make_shared<Chunk>());
  Chunk& chunk = writable(size_ / kChunk);
  const std::size_t slot = size_ % kChunk;
  chunk.entries[slot] = entry;
  // A copy cut short inside the chunk drops the names of the entries it let go.
  chunk.names.resize(slot == 0 ? 0 : chunk.name_ends[slot - 1]);
  ++size_;
  return chunk;
}

void Entries::name_added(Chunk& chunk, std::uint64_t ext) {
  const std::size_t slot = (size_ - 1) % kChunk;
  chunk.name_ends[slot] = static_cast<std::uint32_t>(chunk.names.size());
  chunk.exts[slot] = ext;
  // A full chunk takes no more names: let go of the room grown for them.
  if (slot == kChunk - 1) chunk.names.shrink_to_fit();
}

Entries::Names Entries::names(std::size_t run) const {
  const Chunk& chunk = *chunks_[run];
  const std::size_t count = std::min(kChunk, size_ - run * kChunk);
  return {.first = run * kChunk,
          .folded = std::string_view(chunk.names).substr(0, count == 0 ? 0 : chunk.name_ends[count - 1]),
          .ends = std::span(chunk.name_ends).first(count),
          .exts = std::span(chunk.exts).first(count)};
}

void Entries::truncate(std::size_t count) {
  chunks_.resize((count + kChunk - 1) / kChunk);
  size_ = count;
}

void Entries::set_hash(std::size_t i, const Fingerprint& hash) { writable(i / kChunk).entries[i % kChunk].hash = hash; }

std::string_view file_name(std::string_view path) {
  const std::size_t separator = path.rfind(platform::kSeparator);
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::uint64_t packed_ext_of(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == platform::kSeparator) return 0;
    if (c == '.') return packed_ext(path.substr(i));
  }
  return 0;
}

void newest_first(const Entries& entries, std::vector<std::size_t>& positions) {
  std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    const core::Time ta = entries[a].modified;
    const core::Time tb = entries[b].modified;
    return ta != tb ? ta > tb : a < b;
  });
}

}  // namespace olink::index
