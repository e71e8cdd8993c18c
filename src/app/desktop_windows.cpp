#include <ostream>

#include "app/modes.h"

namespace olink::app {

int desktop_mode(Io io) {
  io.err << "Error: the desktop application is not available in this build yet: use the commands "
            "(orvane-link help)"
         << std::endl;
  return 1;
}

}  // namespace olink::app
