#pragma once
// A plain HTTP server on a loopback port for tests: one connection at a time, each
// request answered by a function the test gives.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace olink::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string body;
};

class HttpStandIn {
 public:
  // `answer` runs on the server's own thread.
  explicit HttpStandIn(std::function<HttpReply(HttpRequest)> answer)
      : answer_(std::move(answer)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpStandIn() {
    stopping_ = true;
    // Wakes the accept with one last connection.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  // "http://127.0.0.1:<port>", without a closing slash.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::system::error_code error;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      if (error) continue;
      HttpReply reply = answer_({std::string(request.method_string()), std::string(request.target()),
                                 std::string(request[http::field::content_type]), request.body()});
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      response.body() = std::move(reply.body);
      response.prepare_payload();
      http::write(socket, response, error);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }
  }

  std::function<HttpReply(HttpRequest)> answer_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace olink::testing
