#include <iostream>

#include "app/app.h"

int main(int argc, char** argv) {
  const olink::app::Console console(argc, argv);
  return olink::app::start(console.args(), {std::cin, std::cout, std::cerr});
}
