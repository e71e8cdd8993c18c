#include <iostream>

#include "app/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return olink::app::start(args, {std::cin, std::cout, std::cerr});
}
