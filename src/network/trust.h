#pragma once
// The roots a client context trusts: the system's own CA store, read the way each
// system keeps it.

#include <boost/asio/ssl/context.hpp>

namespace olink::network {

// Adds the system's trusted root certificates to `tls`.
void trust_system_roots(boost::asio::ssl::context& tls);

}  // namespace olink::network
