#pragma once
// The generated trees the index benches search, and the few changes made between two
// searches.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace olink::bench {

inline constexpr const char* kWords[] = {"report",  "budget", "invoice", "contract", "minutes", "photo",   "slides",
                                         "draft",   "notes",  "letter",  "summary",  "plan",    "receipt", "offer",
                                         "agenda",  "memo",   "thesis",  "payroll",  "design",  "travel"};
inline constexpr std::size_t kWordCount = std::size(kWords);
inline constexpr const char* kBinaryExts[] = {"pdf", "jpg", "png", "zip", "mp3"};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path.string());
  }
  ::close(fd);
}

// `folders` folders of `per_folder` files each, in folder-<f / 10>/part-<f % 10>, named
// "<word>-<n>.<ext>" with n counting through the whole tree.
inline void make_tree(const std::filesystem::path& root, int folders, int per_folder,
                      const std::function<std::string(int)>& content, const std::function<std::string(int)>& extension) {
  int n = 0;
  for (int f = 0; f < folders; ++f) {
    const std::filesystem::path folder = root / ("folder-" + std::to_string(f / 10)) / ("part-" + std::to_string(f % 10));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < per_folder; ++i, ++n) {
      const std::string name = std::string(kWords[n % kWordCount]) + "-" + std::to_string(n) + "." + extension(n);
      write_file(folder / name, content(n));
    }
  }
}

// Round `i` of a few changes to a tree of make_tree(): a new file, one rewritten, one
// renamed, one deleted, in four folders.
inline void change_a_few(const std::filesystem::path& tree, int i) {
  const std::filesystem::path folder = tree / ("folder-" + std::to_string(i % 100)) / "part-3";
  write_file(folder / ("new-" + std::to_string(i) + ".pdf"), "new");
  write_file(tree / ("folder-" + std::to_string((i + 1) % 100)) / "part-4" / "report-0.pdf", "changed");
  std::error_code ignored;
  std::filesystem::rename(folder / ("new-" + std::to_string(i) + ".pdf"),
                          folder / ("renamed-" + std::to_string(i) + ".pdf"), ignored);
  std::filesystem::remove(tree / ("folder-" + std::to_string((i + 2) % 100)) / "part-5" / "renamed-0.pdf", ignored);
}

// The words of search `i` against a tree of make_tree(): one word and one number, a few found.
inline std::string few_found(int i) { return std::string(kWords[i % kWordCount]) + " " + std::to_string(i); }

}  // namespace olink::bench
