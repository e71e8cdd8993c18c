#pragma once
// The executable's entry: chooses the start mode and runs it.

#include <iosfwd>
#include <string>
#include <vector>

namespace olink::app {

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Runs the program with the arguments after its name; gives the exit status.
int start(const std::vector<std::string>& args, Io io);

}  // namespace olink::app
