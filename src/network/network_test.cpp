#include "network/network.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "core/context.h"
#include "testing/testing.h"

namespace olink::network {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Long enough never to pass in a run that works; only a broken one waits this long.
constexpr auto kHang = 60s;

// A listening socket on a loopback address; none when the system has no such address.
std::optional<tcp::acceptor> listen_on(asio::io_context& io, const char* address) {
  try {
    return tcp::acceptor(io, tcp::endpoint(asio::ip::make_address(address), 0));
  } catch (const boost::system::system_error&) {
    return std::nullopt;
  }
}

// Answers one HTTP request with 200 and gives its Host header.
std::future<std::string> answer_one(tcp::acceptor& acceptor) {
  return std::async(std::launch::async, [&acceptor] {
    tcp::socket socket = acceptor.accept();
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    http::response<http::string_body> response{http::status::ok, 11};
    response.body() = "{}";
    response.prepare_payload();
    http::write(socket, response);
    return std::string(request[http::field::host]);
  });
}

// The server name of the first TLS ClientHello, empty when it carries none.
int record_server_name(SSL* ssl, int*, void* seen) {
  auto& name = *static_cast<std::optional<std::string>*>(seen);
  if (name) return SSL_CLIENT_HELLO_SUCCESS;
  const unsigned char* ext = nullptr;
  std::size_t size = 0;
  name.emplace();
  // The extension: list length (2), name type (1), name length (2), the name.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &ext, &size) == 1 && size > 5) {
    name->assign(reinterpret_cast<const char*>(ext) + 5, size - 5);
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

// Accepts one connection and runs the server's side of its TLS handshake, with a context
// `setup` prepares; how the handshake ends is for the client to tell.
void handshake_one(tcp::acceptor& acceptor, const std::function<void(SSL_CTX*)>& setup) {
  tcp::socket socket = acceptor.accept();
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  setup(tls);
  SSL* ssl = SSL_new(tls);
  SSL_set_fd(ssl, static_cast<int>(socket.native_handle()));
  SSL_accept(ssl);
  SSL_free(ssl);
  SSL_CTX_free(tls);
}

// Reads one ClientHello; the handshake then fails for want of a certificate, which the
// test does not need.
std::future<std::string> server_name_of_one(tcp::acceptor& acceptor) {
  return std::async(std::launch::async, [&acceptor] {
    std::optional<std::string> seen;
    handshake_one(acceptor, [&seen](SSL_CTX* tls) { SSL_CTX_set_client_hello_cb(tls, record_server_name, &seen); });
    return seen.value_or("no ClientHello");
  });
}

// Presents a certificate for localhost signed with its own key, which no system trusts.
std::future<void> serve_self_signed(tcp::acceptor& acceptor) {
  return std::async(std::launch::async, [&acceptor] {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    handshake_one(acceptor, [&](SSL_CTX* tls) {
      SSL_CTX_use_certificate(tls, cert.get());
      SSL_CTX_use_PrivateKey(tls, key.get());
    });
  });
}

// localhost only as IPv4, where the test servers listen.
core::Result<std::vector<std::string>> localhost_as_ipv4(const std::string& host) {
  if (host == "localhost") return std::vector<std::string>{"127.0.0.1"};
  return system_look_up(host);
}

std::string port_of(const tcp::acceptor& acceptor) { return std::to_string(acceptor.local_endpoint().port()); }

TEST(HostHeader, PortOnlyWhenNotTheSchemesOwnAndIpv6InBrackets) {
  struct Case {
    const char* address;
    const char* want;
  };
  for (const Case& c : {Case{"https://relay.orvane.test/x", "relay.orvane.test"},
                        Case{"http://relay.orvane.test:80", "relay.orvane.test"},
                        Case{"wss://relay.orvane.test:8443", "relay.orvane.test:8443"},
                        Case{"http://127.0.0.1:8080/", "127.0.0.1:8080"},
                        Case{"http://[::1]:8080/", "[::1]:8080"},
                        Case{"https://[2001:db8::1]/", "[2001:db8::1]"}}) {
    auto url = parse_url(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(host_header(*url), c.want) << c.address;
  }
}

// The Host header a loopback server receives, for IPv4 and IPv6 literals.
TEST(Send, HostHeaderOfAddressLiterals) {
  struct Case {
    const char* listen;
    const char* host;  // as written in the address
  };
  for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"::1", "[::1]"}}) {
    asio::io_context io;
    auto acceptor = listen_on(io, c.listen);
    // IPv6 comes last: without its loopback address the remaining case is skipped.
    if (!acceptor) GTEST_SKIP() << "no loopback address " << c.listen;
    auto host = answer_one(*acceptor);
    std::string authority = std::string(c.host) + ":" + port_of(*acceptor);
    auto answer = send(core::Context::background(), {.url = "http://" + authority + "/api/link/pair/x"});
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(host.get(), authority);
  }
}

// No server name for an address literal, which a server name must not be; a name still
// goes out as one.
TEST(Send, ServerNameOnlyForHostNames) {
  struct Case {
    const char* listen;
    const char* host;
    const char* want;
  };
  for (const Case& c :
       {Case{"127.0.0.1", "localhost", "localhost"}, Case{"127.0.0.1", "127.0.0.1", ""}, Case{"::1", "[::1]", ""}}) {
    asio::io_context io;
    auto acceptor = listen_on(io, c.listen);
    // IPv6 comes last: without its loopback address the remaining case is skipped.
    if (!acceptor) GTEST_SKIP() << "no loopback address " << c.listen;
    auto name = server_name_of_one(*acceptor);
    auto answer = send(core::Context::background(),
                       {.url = "https://" + std::string(c.host) + ":" + port_of(*acceptor) + "/",
                        .look_up = localhost_as_ipv4});
    EXPECT_FALSE(answer);  // the loopback server has no certificate
    EXPECT_EQ(name.get(), c.want) << c.host;
  }
}

// The peer's certificate must chain to a root the system trusts: one signed by its own
// key ends the handshake, its name right or not.
TEST(Send, RefusesACertificateTheSystemDoesNotTrust) {
  asio::io_context io;
  auto acceptor = listen_on(io, "127.0.0.1");
  ASSERT_TRUE(acceptor) << "no loopback address";
  auto served = serve_self_signed(*acceptor);
  auto answer = send(core::Context::background(),
                     {.url = "https://localhost:" + port_of(*acceptor) + "/", .look_up = localhost_as_ipv4});
  served.get();
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text, ::testing::HasSubstr("certificate verify failed"));
}

TEST(LookUp, TheSystemsResolverKnowsLocalhost) {
  auto addresses = system_look_up("localhost");
  ASSERT_TRUE(addresses) << addresses.error().text;
  ASSERT_FALSE(addresses->empty());
  for (const auto& address : *addresses) EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
}

// A name lookup that never answers: the request still ends, at its deadline or when its
// context ends, whichever comes first.
TEST(Send, NameLookupEndsAtTheDeadlineAndOnCancel) {
  auto hung = std::make_shared<std::promise<void>>();
  auto released = hung->get_future().share();
  // The lookups left hanging run on after the test; it waits for them, or they would
  // still run while the process ends.
  auto started = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  LookUp never_answers = [released, started, finished](const std::string&) -> core::Result<std::vector<std::string>> {
    ++*started;
    released.wait();
    ++*finished;
    return std::vector<std::string>{"127.0.0.1"};
  };
  struct Case {
    std::chrono::milliseconds timeout;
    bool cancel;
  };
  for (const Case& c : {Case{200ms, false}, Case{600'000ms, true}}) {
    auto scope = core::with_cancel(core::Context::background());
    const int before = *started;
    auto answer = std::async(std::launch::async, [&] {
      return send(scope.context(), {.url = "http://orvane.test/", .timeout = c.timeout, .look_up = never_answers});
    });
    ASSERT_TRUE(olink::testing::eventually([&] { return *started > before; }, kHang));
    if (c.cancel) scope.cancel();
    ASSERT_EQ(answer.wait_for(kHang), std::future_status::ready) << "the lookup held the request";
    EXPECT_FALSE(answer.get());
  }
  hung->set_value();
  EXPECT_TRUE(olink::testing::eventually([&] { return *finished == *started; }, kHang));
}

}  // namespace
}  // namespace olink::network
