#include <iostream>

#include "app/app.h"

int main(int argc, char** argv) {
  return olink::app::start(olink::app::console_start(argc, argv), {std::cin, std::cout, std::cerr});
}
