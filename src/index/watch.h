#pragma once
// Folders whose items changed, as the system tells while they change: what lets the
// index re-read a few folders instead of walking all of them.

#include <memory>
#include <set>
#include <string>

namespace olink::index {

struct Changed {
  // Something went by unseen (the system's queue overflowed, the watch table was full,
  // an allowed folder itself went): only a full walk can tell the state now.
  bool lost = false;
  std::set<std::string> items_of;  // folders whose own items came, went or changed
  std::set<std::string> trees;     // folders that came or went, with everything below

  bool empty() const { return !lost && items_of.empty() && trees.empty(); }
};

// Not thread-safe: the index uses it under its scan lock.
class Watch {
 public:
  // None where the system tells nothing; the index then rescans on its timer.
  static std::unique_ptr<Watch> start();
  virtual ~Watch() = default;
  // Watches the items of the folder at `path` (a walk calls it before listing the
  // folder, so nothing made in between goes unseen); a root is watched for itself
  // going too. A full watch table makes the watch lost.
  virtual void add(const std::string& path, bool root) = 0;
  // What changed since the last call, without waiting.
  virtual Changed take() = 0;
  // Whether a folder could not be watched for want of watches: then it never will be,
  // and another watch of the same folders would fare no better.
  virtual bool out_of_watches() const = 0;
};

}  // namespace olink::index
