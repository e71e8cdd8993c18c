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

// Readies the standard streams for the commands and gives the arguments after the
// program's name, in UTF-8. On Windows: from the process's wide command line (main's are
// in the ANSI code page), and with output and errors written as they are, so that lines
// end in "\n" as on Linux.
std::vector<std::string> console_start(int argc, char** argv);

}  // namespace olink::app
