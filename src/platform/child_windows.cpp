// A program beside this one; its output pipe is looked at before each read, so a
// read never blocks past its time limit.
#include <windows.h>

#include <algorithm>
#include <csignal>

#include "platform/process.h"
#include "platform/spawn_windows.h"

namespace olink::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

HANDLE handle_of(void* handle) { return static_cast<HANDLE>(handle); }

void close(void*& handle) {
  if (handle) CloseHandle(handle_of(handle));
  handle = nullptr;
}

// What the pipe holds now; none at its end.
std::optional<DWORD> available(void* pipe) {
  DWORD bytes = 0;
  if (!PeekNamedPipe(handle_of(pipe), nullptr, 0, nullptr, &bytes, nullptr)) return std::nullopt;
  return bytes;
}

}  // namespace

core::Result<std::unique_ptr<Child>> Child::start(const ProcessSpec& spec) {
  detail::Pipe in, out;
  OLINK_CHECK(in.open());
  OLINK_CHECK(out.open());
  // A group of its own, so signal() can send it Ctrl+Break alone.
  OLINK_TRY(started, detail::spawn(spec, in.read.get(), out.write.get(), out.write.get(), CREATE_NEW_PROCESS_GROUP));
  std::unique_ptr<Child> child(new Child());
  child->pid_ = static_cast<int>(started.pid);
  child->process_ = started.process.release();
  child->in_ = in.write.release();
  child->out_ = out.read.release();
  return child;
}

Child::~Child() {
  if (!status_ && process_) {
    TerminateProcess(handle_of(process_), 1);
    wait(std::chrono::seconds(5));
  }
  close(in_);
  close(out_);
  close(process_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (auto line = take_line()) return line;
    if (!out_) return std::nullopt;
    auto bytes = available(out_);
    if (!bytes) {
      close(out_);
      continue;
    }
    if (*bytes == 0) {
      if (SteadyClock::now() >= deadline) return std::nullopt;
      Sleep(5);
      continue;
    }
    char buffer[4096];
    DWORD n = 0;
    if (ReadFile(handle_of(out_), buffer, std::min<DWORD>(*bytes, sizeof buffer), &n, nullptr)) {
      pending_.append(buffer, n);
    } else {
      close(out_);
    }
  }
}

void Child::drain() {
  auto quiet_since = SteadyClock::now();
  while (out_ && SteadyClock::now() - quiet_since < std::chrono::seconds(1)) {
    auto bytes = available(out_);
    if (!bytes) {
      close(out_);
      return;
    }
    if (*bytes == 0) {
      Sleep(5);
      continue;
    }
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(handle_of(out_), buffer, std::min<DWORD>(*bytes, sizeof buffer), &n, nullptr)) {
      close(out_);
      return;
    }
    pending_.append(buffer, n);
    quiet_since = SteadyClock::now();
  }
}

void Child::write(std::string_view text) {
  while (!text.empty() && in_) {
    DWORD n = 0;
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(handle_of(in_), text.data(), size, &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

void Child::close_input() { close(in_); }

void Child::signal(int number) {
  if (status_) return;
  if (number == SIGINT || number == SIGBREAK) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
    return;
  }
  TerminateProcess(handle_of(process_), static_cast<UINT>(128 + number));
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto ms = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  if (WaitForSingleObject(handle_of(process_), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_of(process_), &code)) return std::nullopt;
  status_ = static_cast<int>(code);
  drain();
  return status_;
}

}  // namespace olink::platform
