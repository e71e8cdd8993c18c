// The snapshot's entries: chunks and path blocks shared between copies.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "index/index.h"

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

void Entries::push_back(const Entry& entry) { append(entry).path = paths_.add(entry.path); }

void Entries::push_back_shared(const Entry& entry) { append(entry); }

Entry& Entries::append(const Entry& entry) {
  if (size_ % kChunk == 0) chunks_.push_back(std::make_shared<Chunk>());
  Entry& slot = writable(size_ / kChunk)[size_ % kChunk];
  slot = entry;
  ++size_;
  return slot;
}

void Entries::truncate(std::size_t count) {
  chunks_.resize((count + kChunk - 1) / kChunk);
  size_ = count;
}

void Entries::set_hash(std::size_t i, const Fingerprint& hash) { writable(i / kChunk)[i % kChunk].hash = hash; }

void newest_first(const Entries& entries, std::vector<std::size_t>& positions) {
  std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    const core::Time ta = entries[a].modified;
    const core::Time tb = entries[b].modified;
    return ta != tb ? ta > tb : a < b;
  });
}

}  // namespace olink::index
