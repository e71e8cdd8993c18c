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

// The standard streams readied for the commands for as long as it lives, and the
// arguments after the program's name in UTF-8. On Windows: the arguments from the
// process's wide command line (main's are in the ANSI code page); output and errors
// written as they are, so that lines end in "\n" as on Linux; and a console's code
// pages UTF-8, as the commands write, with its output buffered so that no character is
// split between two writes, until the end, when the earlier pages come back (the
// console may be cmd.exe's).
class Console {
 public:
  Console(int argc, char** argv);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  const std::vector<std::string>& args() const { return args_; }

 private:
  std::vector<std::string> args_;
};

}  // namespace olink::app
