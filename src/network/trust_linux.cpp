#include "network/trust.h"

namespace olink::network {

void trust_system_roots(boost::asio::ssl::context& tls) { tls.set_default_verify_paths(); }

}  // namespace olink::network
