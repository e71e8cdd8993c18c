// OpenSSL has no view of the Windows certificate stores: the "ROOT" store's certificates
// are copied into the context's own store, so no certificate file is needed.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "network/trust.h"

namespace olink::network {

void trust_system_roots(boost::asio::ssl::context& tls) {
  X509_STORE* store = SSL_CTX_get_cert_store(tls.native_handle());
  // Without the store nothing is trusted and every handshake fails its verification.
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(roots, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(roots, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    // One the parser refuses could not have verified anything either.
    if (x509 == nullptr) continue;
    X509_STORE_add_cert(store, x509);
    X509_free(x509);
  }
  CertCloseStore(roots, 0);
}

}  // namespace olink::network
