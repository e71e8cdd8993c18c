#pragma once
// An X server of the test's own (Xvfb) on a free display number, never the person's.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/testing.h"

// In a GoogleTest body: skips the test when no X server can be started here.
#define OLINK_REQUIRE_XVFB() \
  if (auto olink_no_xvfb = ::olink::testing::Xvfb::skip_reason()) GTEST_SKIP() << *olink_no_xvfb

namespace olink::testing {

class Xvfb {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    int depth = 24;
    std::vector<std::string> extra_args;  // e.g. {"-extension", "MIT-SHM"}
  };

  // Why no X server can be started here (Xvfb is not installed), for GTEST_SKIP; none
  // when it can, and also none when the environment variable CI is set, so that a
  // missing Xvfb fails there instead of skipping.
  static std::optional<std::string> skip_reason();

  // Starts Xvfb, waits until it takes connections and points DISPLAY at it (until
  // destroyed). Throws std::runtime_error when it cannot.
  Xvfb();
  explicit Xvfb(Options options);
  ~Xvfb();  // ends the server
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // ":93"
  pid_t pid() const { return pid_; }
  // Ends the server now and waits for it: a display that goes away.
  void kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::unique_ptr<ScopedEnv> display_env_;
};

}  // namespace olink::testing
