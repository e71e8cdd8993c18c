#pragma once
// Errors are values: every fallible operation gives a Result.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace olink::core {

// Errors that callers tell apart. Compare codes, never texts.
enum class ErrorCode {
  kFailed,     // an error without a meaning of its own
  kSystem,     // an operating-system error; Error::sys holds errno
  kCanceled,   // the context was cancelled
  kDeadline,   // the context's deadline passed
  kOutside,    // a path outside the allowed folders
  kNotPaired,  // this computer is not paired
  kRevoked,    // the service removed this computer
  kCode,       // a wrong or expired pairing code
  kNoScanner,  // no antivirus scanner installed
  kHeld,       // the person is using the computer
  kRejected,   // an approval was refused
  kSignature,  // an update not signed with the release key
  kBusy,       // an update check is already under way
};

struct Error {
  ErrorCode code = ErrorCode::kFailed;
  std::string text;
  int sys = 0;  // errno, for kSystem

  // True when both are the same distinguished error.
  bool is(const Error& other) const { return code == other.code; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// An error with only a text.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{ErrorCode::kFailed, std::move(text)});
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// Declares `var` as the value of `expr` (a Result), or returns the error from the
// enclosing function, which gives a Result of any type:
//   OLINK_TRY(config, config::load());
#define OLINK_TRY(var, expr)                                                                    \
  auto var##_or_error = (expr);                                                                 \
  if (!var##_or_error) return ::olink::core::fail(std::move(var##_or_error).error());           \
  auto& var = *var##_or_error

// Returns the error of `expr` (a Status or any Result) from the enclosing function.
#define OLINK_CHECK(expr)                                                                                 \
  do {                                                                                                    \
    if (auto olink_checked = (expr); !olink_checked) return ::olink::core::fail(std::move(olink_checked).error()); \
  } while (false)

// An operating-system error written as "<op> <path>: <reason>", the reason in lower case.
Error system_error(int errno_value, std::string_view op, std::string_view path);
// The same without a path: "<op>: <reason>".
Error system_error(int errno_value, std::string_view op);

}  // namespace olink::core
