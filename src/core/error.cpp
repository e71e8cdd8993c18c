#include "core/error.h"

#include <cctype>
#include <cstring>

namespace olink::core {
namespace {

std::string reason_of(int errno_value) {
  std::string reason = std::strerror(errno_value);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace

Error system_error(int errno_value, std::string_view op, std::string_view path) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason_of(errno_value);
  return Error{ErrorCode::kSystem, std::move(text), errno_value};
}

Error system_error(int errno_value, std::string_view op) {
  std::string text(op);
  text += ": ";
  text += reason_of(errno_value);
  return Error{ErrorCode::kSystem, std::move(text), errno_value};
}

}  // namespace olink::core
