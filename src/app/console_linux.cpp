#include "app/app.h"

namespace olink::app {

Console::Console(int argc, char** argv) : args_(argv + 1, argv + argc) {}

Console::~Console() = default;

}  // namespace olink::app
