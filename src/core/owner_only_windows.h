#pragma once
// Owner-only access for what the program makes on Windows. Included only by
// *_windows.cpp files.

#include <memory>

struct _SECURITY_ATTRIBUTES;

namespace olink::core {

// Owner-only as Windows has it: the person and the system account, which stands where
// root does elsewhere (backup and antivirus services run as it), and nothing inherited
// from the folder above. Folders made with it pass it on to what is made in them.
class OwnerOnly {
 public:
  OwnerOnly();
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // For CreateFileW and CreateDirectoryW; none when the person's account could not be
  // told: what is made then inherits.
  _SECURITY_ATTRIBUTES* get() { return descriptor_ ? attributes_.get() : nullptr; }

 private:
  void* descriptor_ = nullptr;  // PSECURITY_DESCRIPTOR
  std::unique_ptr<_SECURITY_ATTRIBUTES> attributes_;
};

}  // namespace olink::core
