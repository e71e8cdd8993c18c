#pragma once
// A peer on a real loopback socket for the bridge's tests: the host towards the
// server, or the program towards the host.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/internal.h"

namespace olink::bridge::testing {

using namespace std::chrono_literals;

class Peer {
 public:
  explicit Peer(Link link) : link_(std::move(link)) {}

  // A plain connection to a loopback port, nothing sent.
  static Peer connect(int port) {
    Link link = detail::connect_loopback(static_cast<std::uint16_t>(port), 10s);
    if (!link.valid()) throw std::runtime_error("connect failed");
    return Peer(std::move(link));
  }

  // False once the other side is gone, or takes nothing for a minute.
  bool write(std::string_view bytes) { return detail::send_all(link_.get(), bytes, 60s); }

  // The next line without its newline; none at the end of the stream or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t searched = 0;  // long lines arrive in many pieces: look only at the new ones
    for (;;) {
      if (auto newline = pending_.find('\n', searched); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      searched = pending_.size();
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // True when the next line is `length` times `byte`. Reads it in pieces and keeps none
  // of it, for lines too large to hold twice; gives up when nothing arrives for `idle`.
  bool read_line_of(std::size_t length, char byte, std::chrono::milliseconds idle = 10s) {
    const std::string expected_piece(kPiece, byte);
    std::size_t seen = 0;
    for (;;) {
      const std::size_t newline = pending_.find('\n');
      const std::string_view piece = std::string_view(pending_).substr(0, newline);
      if (piece.size() > expected_piece.size() || piece != std::string_view(expected_piece).substr(0, piece.size())) {
        return false;
      }
      seen += piece.size();
      if (newline != std::string::npos) {
        pending_.erase(0, newline + 1);
        return seen == length;
      }
      pending_.clear();
      if (seen > length || !fill(std::chrono::steady_clock::now() + idle)) return false;
    }
  }

  // True when the other side closed the connection within `timeout`; what arrives
  // before that is dropped.
  bool closed(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) pending_.clear();
    return ended_;
  }

 private:
  // Reads what is there; false at the end of the stream or the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left < 0ms) return false;
    char buffer[kPiece];
    auto n = detail::receive(link_.get(), buffer, left);
    if (!n) return false;
    if (*n == 0) {
      ended_ = true;
      return false;
    }
    pending_.append(buffer, *n);
    return true;
  }

  static constexpr std::size_t kPiece = 65536;  // the most one read takes

  Link link_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace olink::bridge::testing
