#pragma once
// What the ways of running a program share on every system.

#include <string>
#include <vector>

#include "platform/process.h"

namespace olink::platform::detail {

// Keeps the last `limit` bytes written (all when 0) and whether any were dropped.
class Tail {
 public:
  explicit Tail(std::size_t limit) : limit_(limit) {}
  void write(const char* data, std::size_t size) {
    bytes_.append(data, size);
    if (limit_ > 0 && bytes_.size() > 2 * limit_) trim();
  }
  std::string take(bool& cut) {
    if (limit_ > 0 && bytes_.size() > limit_) trim();
    cut = cut_;
    return std::move(bytes_);
  }

 private:
  void trim() {
    bytes_.erase(0, bytes_.size() - limit_);
    cut_ = true;
  }
  std::size_t limit_;
  std::string bytes_;
  bool cut_ = false;
};

// The environment `entries` ("NAME=value") with the request's changes; a name changed
// twice takes its last change. Windows compares names without regard to case.
std::vector<std::string> with_changes(const std::vector<std::string>& entries, const ProcessSpec& spec,
                                      bool ignore_case);

}  // namespace olink::platform::detail
