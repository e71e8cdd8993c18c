#include "app/app.h"

namespace olink::app {

std::vector<std::string> console_start(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace olink::app
