// Programs in a job object, so the time limit ends everything they started; their
// output read by threads of their own, since anonymous pipes cannot be waited on.
#include <windows.h>

#include <functional>
#include <optional>

#include "platform/io_thread_windows.h"
#include "platform/process.h"
#include "platform/process_detail.h"
#include "platform/spawn_windows.h"
#include "platform/wide_windows.h"

namespace olink::platform {
namespace {

using detail::Handle;
using detail::Tail;
using SteadyClock = std::chrono::steady_clock;

// What a program ended by TerminateProcess or TerminateJobObject reports.
constexpr UINT kKilledCode = 1;

// Reads the pipe to its end into the tail.
std::function<void()> reader(HANDLE pipe, Tail& tail) {
  return [pipe, &tail] {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) tail.write(buffer, n);
  };
}

// Writes the input, then closes the pipe so the program sees its end.
std::function<void()> writer(Handle& pipe, std::string_view input) {
  return [&pipe, input]() mutable {
    while (!input.empty()) {
      DWORD n = 0;
      DWORD size = static_cast<DWORD>(std::min<std::size_t>(input.size(), 1 << 20));
      if (!WriteFile(pipe.get(), input.data(), size, &n, nullptr)) break;
      input.remove_prefix(n);
    }
    pipe = Handle();
  };
}

DWORD remaining_ms(std::optional<SteadyClock::time_point> deadline) {
  if (!deadline) return INFINITE;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// A job that ends everything in it when its last handle closes, should this process die.
core::Result<Handle> kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return core::fail(core::windows_error(GetLastError(), "job"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return core::fail(core::windows_error(GetLastError(), "job"));
  }
  return job;
}

// Lets what the program left running in the background live on once the job closes.
void release(const Handle& job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

}  // namespace

core::Result<ProcessResult> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return core::fail("no program to run");
  detail::Pipe in, out, err;
  OLINK_CHECK(in.open());
  OLINK_CHECK(out.open());
  if (!spec.merge_output) OLINK_CHECK(err.open());
  OLINK_TRY(job, kill_on_close_job());
  // Suspended until it is in the job, so nothing it starts escapes it.
  auto started = detail::spawn(spec, in.read.get(), out.write.get(),
                               spec.merge_output ? out.write.get() : err.write.get(),
                               CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP);
  in.read = Handle();
  out.write = Handle();
  err.write = Handle();
  if (!started) return core::fail(started.error());
  const HANDLE process = started->process.get();
  const bool in_job = AssignProcessToJobObject(job.get(), process);
  const auto kill = [&] {
    if (!in_job || !TerminateJobObject(job.get(), kKilledCode)) TerminateProcess(process, kKilledCode);
  };

  ProcessResult result;
  Tail output(spec.keep_last), errors(spec.keep_last);
  std::string_view input = spec.input ? std::string_view(*spec.input) : std::string_view();
  if (input.empty()) in.write = Handle();
  std::optional<IoThread> out_reader, err_reader, input_writer;
  out_reader.emplace(reader(out.read.get(), output));
  if (!spec.merge_output) err_reader.emplace(reader(err.read.get(), errors));
  if (!input.empty()) input_writer.emplace(writer(in.write, input));
  std::vector<HANDLE> waits = {process};
  for (auto* thread : {&out_reader, &err_reader, &input_writer}) {
    if (*thread && !(*thread)->started()) {
      DWORD error = GetLastError();
      kill();
      return core::fail(core::windows_error(error, "thread"));
    }
  }
  for (auto* thread : {&out_reader, &err_reader}) {
    if (*thread) waits.push_back((*thread)->handle());
  }
  ResumeThread(started->thread.get());

  std::optional<SteadyClock::time_point> deadline;
  if (spec.timeout) deadline = SteadyClock::now() + *spec.timeout;
  const DWORD waited =
      WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, remaining_ms(deadline));
  const DWORD wait_error = GetLastError();
  if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) {
    kill();
    result.timed_out = waited == WAIT_TIMEOUT;
    WaitForSingleObject(process, INFINITE);
  }
  for (auto* thread : {&out_reader, &err_reader, &input_writer}) {
    if (*thread) (*thread)->finish();
  }
  if (waited == WAIT_FAILED) return core::fail(core::windows_error(wait_error, "wait"));
  if (!result.timed_out) release(job);

  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return core::fail(core::windows_error(GetLastError(), "wait"));
  result.exited = !result.timed_out;
  result.exit_code = static_cast<int>(code);
  bool cut_out = false, cut_err = false;
  result.output = output.take(cut_out);
  result.errors = errors.take(cut_err);
  result.truncated = cut_out || cut_err;
  return result;
}

core::Status start_detached(const ProcessSpec& spec) {
  // Without a console and given no handles, it has no standard handles at all, as a
  // program started from the desktop: nothing of ours to hold, such as our output that
  // someone reads to its end, also where the list of handles to inherit is not honoured
  // (Wine hands a program every inheritable handle). The null device would need
  // inheritance. A group of its own, so a Ctrl+C meant for this program never reaches it.
  OLINK_TRY(started, detail::spawn(spec, nullptr, nullptr, nullptr, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP));
  (void)started;  // closing its handles leaves nothing behind
  return {};
}

core::Result<std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) return core::fail(core::windows_error(GetLastError(), "executable path"));
    if (size < buffer.size()) return from_wide(std::wstring_view(buffer.data(), size));
    if (buffer.size() >= 32768) return core::fail(core::windows_error(ERROR_INSUFFICIENT_BUFFER, "executable path"));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace olink::platform
