#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "core/system_windows.h"
#include "platform/shortcut.h"

namespace olink::platform {
namespace {

// A COM interface pointer, released when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (ptr_) ptr_->Release();
  }
  T* operator->() const { return ptr_; }
  void** out() { return reinterpret_cast<void**>(&ptr_); }

 private:
  T* ptr_ = nullptr;
};

// COM for this thread as a single-threaded apartment, for as long as it lives. Already
// being initialised (S_FALSE) counts as success and is balanced all the same.
class Apartment {
 public:
  Apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

core::Error com_error(HRESULT result, std::string_view op) { return core::windows_error(result, op); }

#define OLINK_COM(op, call)                                    \
  do {                                                         \
    if (HRESULT olink_hr = (call); FAILED(olink_hr)) {         \
      return core::fail(com_error(olink_hr, op));              \
    }                                                          \
  } while (false)

core::Status write_link(const std::filesystem::path& link, const Shortcut& s) {
  Apartment apartment;
  OLINK_COM("CoInitializeEx", apartment.result());
  Com<IShellLinkW> shell_link;
  OLINK_COM("CoCreateInstance ShellLink",
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.out()));
  OLINK_COM("IShellLink::SetPath", shell_link->SetPath(s.target.c_str()));
  OLINK_COM("IShellLink::SetArguments", shell_link->SetArguments(core::to_wide(s.arguments).c_str()));
  OLINK_COM("IShellLink::SetWorkingDirectory", shell_link->SetWorkingDirectory(s.working_dir.c_str()));
  OLINK_COM("IShellLink::SetDescription", shell_link->SetDescription(core::to_wide(s.description).c_str()));
  if (!s.icon.empty()) OLINK_COM("IShellLink::SetIconLocation", shell_link->SetIconLocation(s.icon.c_str(), s.icon_index));
  Com<IPersistFile> file;
  OLINK_COM("IShellLink::QueryInterface IPersistFile", shell_link->QueryInterface(IID_IPersistFile, file.out()));
  OLINK_COM("IPersistFile::Save", file->Save(link.c_str(), TRUE));
  return {};
}

// One of the link's texts, read into a buffer of the size the shell allows.
template <class Get>
core::Result<std::wstring> link_text(std::string_view op, Get get) {
  std::wstring buffer(INFOTIPSIZE, L'\0');
  OLINK_COM(op, get(buffer.data(), static_cast<int>(buffer.size())));
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  return buffer;
}

core::Result<Shortcut> read_link(const std::filesystem::path& link) {
  Apartment apartment;
  OLINK_COM("CoInitializeEx", apartment.result());
  Com<IShellLinkW> shell_link;
  OLINK_COM("CoCreateInstance ShellLink",
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.out()));
  Com<IPersistFile> file;
  OLINK_COM("IShellLink::QueryInterface IPersistFile", shell_link->QueryInterface(IID_IPersistFile, file.out()));
  OLINK_COM("IPersistFile::Load", file->Load(link.c_str(), STGM_READ));
  Shortcut s;
  OLINK_TRY(target, link_text("IShellLink::GetPath", [&](wchar_t* b, int n) {
              return shell_link->GetPath(b, n, nullptr, SLGP_RAWPATH);
            }));
  OLINK_TRY(arguments, link_text("IShellLink::GetArguments", [&](wchar_t* b, int n) {
              return shell_link->GetArguments(b, n);
            }));
  OLINK_TRY(working_dir, link_text("IShellLink::GetWorkingDirectory", [&](wchar_t* b, int n) {
              return shell_link->GetWorkingDirectory(b, n);
            }));
  OLINK_TRY(description, link_text("IShellLink::GetDescription", [&](wchar_t* b, int n) {
              return shell_link->GetDescription(b, n);
            }));
  OLINK_TRY(icon, link_text("IShellLink::GetIconLocation", [&](wchar_t* b, int n) {
              return shell_link->GetIconLocation(b, n, &s.icon_index);
            }));
  s.target = target;
  s.arguments = core::from_wide(arguments);
  s.working_dir = working_dir;
  s.description = core::from_wide(description);
  s.icon = icon;
  return s;
}

#undef OLINK_COM

}  // namespace

namespace detail {

core::Status on_own_thread(std::function<core::Status()> work, std::chrono::milliseconds limit) {
  // Shared with the thread, which may outlive this call.
  auto result = std::make_shared<std::promise<core::Status>>();
  std::future<core::Status> done = result->get_future();
  std::thread([result, work = std::move(work)] {
    try {
      result->set_value(work());
    } catch (const std::exception& e) {
      result->set_value(core::fail(e.what()));
    } catch (...) {
      result->set_value(core::fail("unknown exception"));
    }
  }).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    return core::fail(core::Error{core::ErrorCode::kDeadline, "Windows did not answer"});
  }
  return done.get();
}

}  // namespace detail

core::Status make_shortcut(const std::filesystem::path& link, const Shortcut& shortcut,
                           std::chrono::milliseconds limit) {
  return detail::on_own_thread([link, shortcut] { return write_link(link, shortcut); }, limit);
}

core::Result<Shortcut> read_shortcut(const std::filesystem::path& link) {
  // On a thread of its own too, so the caller's apartment is never changed.
  core::Result<Shortcut> out = core::fail("not read");
  std::jthread([&] { out = read_link(link); }).join();
  return out;
}

}  // namespace olink::platform
