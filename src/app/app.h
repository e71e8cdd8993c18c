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

// The arguments after the program's name, in UTF-8 (main's on Linux; on Windows the
// process's own wide command line, as main's are in the ANSI code page).
std::vector<std::string> arguments(int argc, char** argv);

}  // namespace olink::app
