#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "index/index.h"
#include "index/names.h"
#include "platform/paths.h"

namespace olink::index {
namespace {

using ::testing::ElementsAreArray;

const core::Time kStart = core::Clock::from_time_t(1'714'564'989);

// A path written with the system's separator, as walked paths are.
std::string written(std::string path) {
  std::ranges::replace(path, '/', platform::kSeparator);
  return path;
}

std::string path_of(std::size_t i) {
  return written("/home/someone/folder-" + std::to_string(i / 7) + "/file-" + std::to_string(i));
}

// `count` entries, the i-th a second older than the one before it.
Entries made(std::size_t count) {
  Entries entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = path_of(i);  // gone when push_back returns: the entries keep their own copy
    entries.push_back(Entry{.path = path, .size = static_cast<std::int64_t>(i), .modified = kStart - std::chrono::seconds(i)});
  }
  return entries;
}

Fingerprint fingerprint_of(std::size_t i) {
  Fingerprint hash;
  hash.bytes[0] = static_cast<std::uint8_t>(i + 1);
  return hash;
}

TEST(EntriesTest, ReadsLikeAVectorAcrossChunkEnds) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, Entries::kChunk, 2 * Entries::kChunk + 3}) {
    const Entries entries = made(count);
    ASSERT_EQ(entries.size(), count);
    EXPECT_EQ(entries.empty(), count == 0);
    std::vector<std::string> walked;
    for (const Entry& e : entries) walked.emplace_back(e.path);
    std::vector<std::string> indexed;
    for (std::size_t i = 0; i < count; ++i) {
      indexed.emplace_back(entries[i].path);
      EXPECT_EQ(entries[i].path, path_of(i));
      EXPECT_EQ(entries[i].size, static_cast<std::int64_t>(i));
    }
    EXPECT_THAT(walked, ElementsAreArray(indexed)) << count;
  }
}

TEST(EntriesTest, ACopySharesWhatItDoesNotChange) {
  const Entries original = made(3 * Entries::kChunk);
  Entries copy = original;
  const std::size_t changed = Entries::kChunk + 5;
  copy.set_hash(changed, fingerprint_of(1));
  copy.set_hash(changed + 1, fingerprint_of(2));

  for (std::size_t i = 0; i < original.size(); ++i) {
    EXPECT_TRUE(original[i].hash.empty()) << i;
    EXPECT_EQ(copy[i].path, original[i].path) << i;
    // Only the chunk holding the change was copied; the rest is the very same memory.
    const bool same_chunk = i / Entries::kChunk == changed / Entries::kChunk;
    EXPECT_EQ(&copy[i] == &original[i], !same_chunk) << i;
    EXPECT_EQ(copy[i].path.data(), original[i].path.data()) << i;
  }
  EXPECT_EQ(copy[changed].hash, fingerprint_of(1));
  EXPECT_EQ(copy[changed + 1].hash, fingerprint_of(2));
}

TEST(EntriesTest, CopiesGrowApart) {
  Entries original = made(Entries::kChunk + 1);  // the last chunk has room left
  Entries copy = original;
  original.push_back(Entry{.path = "/original/next"});
  copy.push_back(Entry{.path = "/copy/next"});
  copy.push_back(Entry{.path = "/copy/after"});
  ASSERT_EQ(original.size(), Entries::kChunk + 2);
  ASSERT_EQ(copy.size(), Entries::kChunk + 3);
  EXPECT_EQ(original[Entries::kChunk + 1].path, "/original/next");
  EXPECT_EQ(copy[Entries::kChunk + 1].path, "/copy/next");
  EXPECT_EQ(copy[Entries::kChunk + 2].path, "/copy/after");
  for (std::size_t i = 0; i <= Entries::kChunk; ++i) ASSERT_EQ(copy[i].path, original[i].path) << i;
}

// A copy cut short inside a shared chunk writes its own entries there, not the original's.
TEST(EntriesTest, ACopyCutShortGrowsApartFromTheOriginal) {
  const Entries original = made(2 * Entries::kChunk);
  Entries copy = original;
  copy.truncate(Entries::kChunk + 10);
  copy.push_back(Entry{.path = "/copy/next"});
  ASSERT_EQ(copy.size(), Entries::kChunk + 11);
  EXPECT_EQ(copy[Entries::kChunk + 10].path, "/copy/next");
  ASSERT_EQ(original.size(), 2 * Entries::kChunk);
  for (std::size_t i = 0; i < original.size(); ++i) ASSERT_EQ(original[i].path, path_of(i)) << i;
}

// Readers of one snapshot while others derive theirs from it: what they read never
// changes under them (run under the address sanitizer, it also shows no freed chunk is read).
TEST(EntriesTest, CopiesChangedOnManyThreadsLeaveTheOriginalAsItWas) {
  auto original = std::make_shared<const Entries>(made(4 * Entries::kChunk));
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([original, t] {
      for (int round = 0; round < 20; ++round) {
        Entries copy = *original;
        for (std::size_t i = static_cast<std::size_t>(t); i < copy.size(); i += 97) copy.set_hash(i, fingerprint_of(i));
        std::size_t unchanged = 0;
        for (const Entry& e : *original) unchanged += e.hash.empty();
        EXPECT_EQ(unchanged, original->size());
      }
    });
  }
}

// Every entry's folded name is fold() of its file name, however it came in: added,
// shared from another Entries, in a chunk a change copied, after a cut inside a chunk.
TEST(EntriesTest, FoldedNamesFollowTheirEntries) {
  const std::string odd[] = {written("/d/Città_Ünd-Straße.TXT"), "no-separator.PDF", "", written("/d/\xff\xfe bad.txt"),
                             written("/ends/in/x.")};
  auto expect_folded = [](const Entries& entries, const std::string& when) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries.folded_name(i), fold(file_name(entries[i].path))) << when << ", entry " << i;
    }
  };
  Entries entries;
  for (std::size_t i = 0; i < 2 * Entries::kChunk + 3; ++i) {
    // The odd names land on both sides of each chunk end as well as inside chunks.
    const std::size_t near_end = (i + 2) % Entries::kChunk;
    const std::string path = near_end < std::size(odd) ? odd[near_end] : path_of(i) + ".Docx";
    entries.push_back(Entry{.path = path});
  }
  expect_folded(entries, "added");
  EXPECT_EQ(entries.folded_name(Entries::kChunk - 2), "citta und strasse txt");
  EXPECT_EQ(entries.folded_name(Entries::kChunk - 1), "no separator pdf");
  EXPECT_EQ(entries.folded_name(Entries::kChunk), "");

  Entries hashed = entries;
  hashed.set_hash(Entries::kChunk - 1, fingerprint_of(1));
  expect_folded(hashed, "a chunk copied for a fingerprint");

  Entries cut = entries;
  cut.truncate(Entries::kChunk + 1);
  cut.push_back(Entry{.path = written("/new/ÉLAN.md")});
  for (std::size_t i = 0; i < entries.size(); i += 5) cut.push_back_shared(entries, i);
  expect_folded(cut, "cut short, then grown");
  EXPECT_EQ(cut.folded_name(Entries::kChunk + 1), "elan md");
  expect_folded(entries, "the original after its copies changed");
}

// Rounds of changes as a watch brings them: each round inserts and removes entries at a
// few places of a copy, taking the stretches between over from the original. The entries
// read as the same changes made to a plain list, every chunk but the last stays at least
// half full, and the earlier rounds' states stay as they were.
TEST(EntriesTest, ChangesAtAFewPlacesKeepTheRestAndTheChunksHalfFull) {
  std::mt19937 random(7);
  Entries entries = made(20 * Entries::kChunk + 5);
  std::vector<std::string> model;
  for (const Entry& e : entries) model.emplace_back(e.path);
  std::vector<std::pair<std::shared_ptr<const Entries>, std::vector<std::string>>> earlier;
  int added = 0;
  for (int round = 0; round < 60; ++round) {
    const auto old = std::make_shared<const Entries>(std::move(entries));
    earlier.emplace_back(old, model);
    // A few places, in order; at each, entries removed from the old and new ones put in.
    std::vector<std::size_t> places;
    for (int n = 0; n < 1 + round % 4; ++n) places.push_back(random() % (old->size() + 1));
    std::sort(places.begin(), places.end());
    Entries next = *old;
    std::vector<std::string> changed;
    std::size_t from = places.front();
    next.truncate(from);
    changed.assign(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(from));
    for (std::size_t place : places) {
      place = std::max(place, from);
      next.append_shared(*old, from, place);
      changed.insert(changed.end(), model.begin() + static_cast<std::ptrdiff_t>(from),
                     model.begin() + static_cast<std::ptrdiff_t>(place));
      for (std::size_t k = random() % 3; k > 0; --k) {
        const std::string path = written("/added/" + std::to_string(added++));
        next.push_back(Entry{.path = path});
        changed.push_back(path);
      }
      from = std::min(old->size(), place + random() % 40);  // the entries removed there
    }
    next.append_shared(*old, from, old->size());
    changed.insert(changed.end(), model.begin() + static_cast<std::ptrdiff_t>(from), model.end());
    entries = std::move(next);
    model = std::move(changed);

    ASSERT_EQ(entries.size(), model.size()) << "round " << round;
    std::size_t i = 0;
    for (const Entry& e : entries) {
      ASSERT_EQ(e.path, model[i]) << "round " << round << ", entry " << i;
      ASSERT_EQ(entries[i].path, model[i]) << "round " << round << ", entry " << i;
      ASSERT_EQ(entries.folded_name(i), fold(file_name(model[i]))) << "round " << round << ", entry " << i;
      ++i;
    }
    for (std::size_t run = 0; run + 1 < entries.runs(); ++run) {
      const Entries::Names names = entries.names(run);
      ASSERT_GE(names.ends.size(), Entries::kChunk / 2) << "round " << round << ", chunk " << run;
      ASSERT_EQ(names.first + names.ends.size(), entries.names(run + 1).first);
    }
  }
  for (const auto& [state, paths] : earlier) {
    ASSERT_EQ(state->size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) ASSERT_EQ((*state)[i].path, paths[i]) << i;
  }
}

TEST(EntriesTest, NewestFirstKeepsTheEntriesOrderForTies) {
  struct Case {
    const char* name;
    std::vector<int> ages;        // seconds before kStart, one per entry
    std::vector<std::size_t> of;  // the positions to sort
    std::vector<std::size_t> sorted;
  } cases[] = {
      {"distinct times", {3, 1, 2}, {0, 1, 2}, {1, 2, 0}},
      {"all the same time: the entries' order", {5, 5, 5}, {2, 0, 1}, {0, 1, 2}},
      {"ties among others", {2, 1, 2, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}},
      {"a subset", {1, 0, 1, 0}, {2, 0}, {0, 2}},
      {"nothing", {1}, {}, {}},
  };
  for (const auto& c : cases) {
    Entries entries;
    for (int age : c.ages) entries.push_back(Entry{.path = "/x", .modified = kStart - std::chrono::seconds(age)});
    std::vector<std::size_t> positions = c.of;
    newest_first(entries, positions);
    EXPECT_EQ(positions, c.sorted) << c.name;
  }
  // The entries a test takes, sorted the same way.
  const Entries entries = made(6);
  EXPECT_EQ(newest_first(entries, [](const Entry& e) { return e.size % 2 == 1; }), (std::vector<std::size_t>{1, 3, 5}));
}

// Texts stay where they were put while more are added, across block ends and for a text
// larger than a block.
TEST(PathStoreTest, TextsStayPutAsTheStoreGrows) {
  PathStore store;
  std::vector<std::pair<std::string, std::string_view>> kept;
  for (int i = 0; i < 5000; ++i) {
    std::string text = "/home/someone/folder-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), 'x');
    if (i == 2500) text = std::string(200'000, 'y');
    kept.emplace_back(text, store.add(text));
  }
  kept.emplace_back("", store.add(""));
  for (const auto& [text, view] : kept) ASSERT_EQ(view, text);
}

TEST(PathStoreTest, ACopyAddsInBlocksOfItsOwn) {
  PathStore store;
  std::string_view first = store.add("/first");
  PathStore copy = store;
  std::string_view mine = store.add("/mine");
  std::string_view theirs = copy.add("/theirs");
  EXPECT_EQ(first, "/first");
  EXPECT_EQ(mine, "/mine");
  EXPECT_EQ(theirs, "/theirs");
  PathStore assigned;
  assigned.add("/earlier");
  assigned = store;
  std::string_view later = assigned.add("/later");
  store.add("/more");  // where the original goes on filling its last block
  EXPECT_EQ(mine, "/mine");
  EXPECT_EQ(later, "/later");
}

}  // namespace
}  // namespace olink::index
