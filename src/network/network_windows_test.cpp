#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "network/tls.h"

namespace olink::network {
namespace {

// Whether `store` holds exactly `cert`.
bool holds(X509_STORE* store, X509* cert) {
  std::unique_ptr<X509_OBJECT, decltype(&X509_OBJECT_free)> wanted(X509_OBJECT_new(), X509_OBJECT_free);
  X509_OBJECT_set1_X509(wanted.get(), cert);
  return X509_OBJECT_retrieve_match(X509_STORE_get0_objects(store), wanted.get()) != nullptr;
}

// The certificates of the Windows "ROOT" store are what a client trusts, with no
// certificate file: each one is in the client context's store.
TEST(ClientTls, TrustsTheWindowsRootStore) {
  auto tls = client_tls();
  X509_STORE* trusted = SSL_CTX_get_cert_store(tls->native_handle());
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(roots, nullptr) << "the ROOT store does not open: " << GetLastError();
  int checked = 0;
  for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(roots, nullptr); entry != nullptr;
       entry = CertEnumCertificatesInStore(roots, entry)) {
    const unsigned char* der = entry->pbCertEncoded;
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded)),
                                                      X509_free);
    if (!cert) continue;  // nothing OpenSSL could verify with
    ++checked;
    char subject[256];
    EXPECT_TRUE(holds(trusted, cert.get()))
        << X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  }
  CertCloseStore(roots, 0);
  if (checked == 0) GTEST_SKIP() << "the ROOT store holds no certificate";
}

}  // namespace
}  // namespace olink::network
