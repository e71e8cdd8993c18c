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
    : chunks_(std::move(other.chunks_)),
      ends_(std::move(other.ends_)),
      first_chunk_of_stretch_(std::move(other.first_chunk_of_stretch_)),
      size_(std::exchange(other.size_, 0)),
      paths_(std::move(other.paths_)) {}

Entries& Entries::operator=(Entries&& other) noexcept {
  chunks_ = std::move(other.chunks_);
  ends_ = std::move(other.ends_);
  first_chunk_of_stretch_ = std::move(other.first_chunk_of_stretch_);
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
  chunk.entries[count_of(chunks_.size() - 1) - 1].path = path;
  fold_append(file_name(path), chunk.names);
  name_added(chunk, packed_ext_of(path));
}

void Entries::push_back_shared(const Entries& from, std::size_t i) {
  const Place at = from.place_of(i);
  const Chunk& source = *from.chunks_[at.chunk];
  Chunk& chunk = append(source.entries[at.slot]);
  chunk.names += source.folded_name(at.slot);
  name_added(chunk, source.exts[at.slot]);
}

void Entries::append_shared(const Entries& from, std::size_t i, std::size_t end) {
  while (i < end) {
    const Place at = from.place_of(i);
    const std::size_t count = from.count_of(at.chunk);
    // Part of a chunk is copied.
    if (at.slot != 0 || from.ends_[at.chunk] > end) {
      push_back_shared(from, i++);
      continue;
    }
    const std::size_t here = chunks_.empty() ? kChunk : count_of(chunks_.size() - 1);
    if (here >= kChunk / 2) {
      chunks_.push_back(from.chunks_[at.chunk]);
      size_ += count;
      ends_.push_back(size_);
      note_stretches();
      i += count;
      continue;
    }
    // The last chunk here, under half full, takes the whole chunk, or as much of it as
    // leaves itself and a new chunk for the rest both at least half full.
    const std::size_t taken = here + count <= kChunk ? count : (here + count) / 2 - here;
    for (std::size_t k = 0; k < count; ++k) {
      if (k == taken) open_chunk();
      push_back_shared(from, i++);
    }
  }
}

void Entries::open_chunk() {
  chunks_.push_back(std::make_shared<Chunk>());
  ends_.push_back(size_);
}

Entries::Chunk& Entries::append(const Entry& entry) {
  if (chunks_.empty() || count_of(chunks_.size() - 1) == kChunk) open_chunk();
  const std::size_t last = chunks_.size() - 1;
  Chunk& chunk = writable(last);
  const std::size_t slot = count_of(last);
  chunk.entries[slot] = entry;
  // A copy cut short inside the chunk drops the names of the entries it let go.
  chunk.names.resize(slot == 0 ? 0 : chunk.name_ends[slot - 1]);
  ++size_;
  ++ends_.back();
  note_stretches();
  return chunk;
}

void Entries::name_added(Chunk& chunk, std::uint64_t ext) {
  const std::size_t slot = count_of(chunks_.size() - 1) - 1;
  chunk.name_ends[slot] = static_cast<std::uint32_t>(chunk.names.size());
  chunk.exts[slot] = ext;
  // A full chunk takes no more names: let go of the room grown for them.
  if (slot == kChunk - 1) chunk.names.shrink_to_fit();
}

void Entries::note_stretches() {
  std::size_t chunk = first_chunk_of_stretch_.empty() ? 0 : first_chunk_of_stretch_.back();
  for (std::size_t stretch = first_chunk_of_stretch_.size(); stretch * kChunk < size_; ++stretch) {
    while (ends_[chunk] <= stretch * kChunk) ++chunk;
    first_chunk_of_stretch_.push_back(static_cast<std::uint32_t>(chunk));
  }
}

Entries::Names Entries::names(std::size_t run) const {
  const Chunk& chunk = *chunks_[run];
  const std::size_t count = count_of(run);
  return {.first = start_of(run),
          .folded = std::string_view(chunk.names).substr(0, count == 0 ? 0 : chunk.name_ends[count - 1]),
          .ends = std::span(chunk.name_ends).first(count),
          .exts = std::span(chunk.exts).first(count),
          .entries = std::span(chunk.entries).first(count)};
}

void Entries::truncate(std::size_t count) {
  const std::size_t chunks = count == 0 ? 0 : place_of(count - 1).chunk + 1;
  chunks_.resize(chunks);
  ends_.resize(chunks);
  if (chunks > 0) ends_.back() = count;
  first_chunk_of_stretch_.resize((count + kChunk - 1) / kChunk);
  size_ = count;
}

void Entries::set_hash(std::size_t i, const Fingerprint& hash) {
  const Place at = place_of(i);
  writable(at.chunk).entries[at.slot].hash = hash;
}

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
