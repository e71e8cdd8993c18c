#include <iostream>

#include "app/app.h"

int main(int argc, char** argv) {
  return olink::app::start(olink::app::arguments(argc, argv), {std::cin, std::cout, std::cerr});
}
