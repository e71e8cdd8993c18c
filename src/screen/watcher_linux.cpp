#include <algorithm>
#include <array>

#include "screen/xlib_linux.h"

namespace olink::screen {
namespace {

constexpr std::array<std::string_view, 2> kInjectingSuffixes = {" XTEST pointer", " XTEST keyboard"};
constexpr std::array<int, 5> kRawEvents = {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress,
                                           XI_RawKeyRelease};

// The time of the last human input, nanoseconds since 1970, one per process: the
// watchers write it, the policy reads it.
std::atomic<std::int64_t>& last_human_ns() {
  static std::atomic<std::int64_t> value = 0;
  return value;
}

std::vector<int> injecting_devices(Display* display) {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) {
    const bool slave = devices[i].use == XISlavePointer || devices[i].use == XISlaveKeyboard;
    if (is_injecting_device(devices[i].name, slave)) ids.push_back(devices[i].deviceid);
  }
  XIFreeDeviceInfo(devices);
  return ids;
}

struct Watching {
  int opcode = 0;
  std::vector<int> injecting;
};

// Raw events of every master device (each names the device it came from) and changes of
// the device list, so that an XTest device added later is known too.
core::Status select_raw_events(Connection& connection, Watching& watching) {
  Display* display = connection.get();
  int event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &watching.opcode, &event, &error)) {
    return core::fail("cannot watch the input (the X server has no XInput extension)");
  }
  int major = 2, minor = 2;  // 2.1 and later deliver raw events during grabs too
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    return core::fail("cannot watch the input (the X server has no XInput 2)");
  }
  watching.injecting = injecting_devices(display);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> raw{}, hierarchy{};
  for (int type : kRawEvents) XISetMask(raw.data(), type);
  XISetMask(hierarchy.data(), XI_HierarchyChanged);
  std::array<XIEventMask, 2> masks = {{{XIAllMasterDevices, static_cast<int>(raw.size()), raw.data()},
                                       {XIAllDevices, static_cast<int>(hierarchy.size()), hierarchy.data()}}};
  XISelectEvents(display, DefaultRootWindow(display), masks.data(), static_cast<int>(masks.size()));
  if (!connection.sync()) return core::fail(connection.failure("cannot watch the input", "XISelectEvents"));
  return {};
}

void on_event(Watching& watching, Connection& connection, XEvent& event) {
  XGenericEventCookie& cookie = event.xcookie;
  if (cookie.type != GenericEvent || cookie.extension != watching.opcode) return;
  if (!XGetEventData(connection.get(), &cookie)) return;
  if (cookie.evtype == XI_HierarchyChanged) {
    watching.injecting = injecting_devices(connection.get());
  } else if (is_human(static_cast<XIRawEvent*>(cookie.data)->sourceid, watching.injecting)) {
    const auto now = core::Clock::now().time_since_epoch();
    last_human_ns() = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  }
  XFreeEventData(connection.get(), &cookie);
}

}  // namespace

bool is_injecting_device(std::string_view name, bool is_slave) {
  return is_slave && std::any_of(kInjectingSuffixes.begin(), kInjectingSuffixes.end(),
                                 [name](std::string_view suffix) { return name.ends_with(suffix); });
}

bool is_human(int source_device, const std::vector<int>& injecting_devices) {
  return std::find(injecting_devices.begin(), injecting_devices.end(), source_device) == injecting_devices.end();
}

struct Watcher::Impl {
  EventThread thread;
};

Watcher::Watcher() : impl_(std::make_unique<Impl>()) {}
Watcher::~Watcher() = default;

void Watcher::start() {
  auto watching = std::make_shared<Watching>();
  // A watcher that cannot start sees nothing; nobody is told, as the interface says.
  (void)impl_->thread.start(
      "no screen to watch",
      {.setup = [watching](Connection& connection) { return select_raw_events(connection, *watching); },
       .on_event = [watching](Connection& connection, XEvent& event) { on_event(*watching, connection, event); }});
}

void Watcher::stop() { impl_->thread.stop(); }

core::Time Watcher::last_human() {
  const std::int64_t ns = last_human_ns();
  return ns == 0 ? core::Time{}
                 : core::Time{std::chrono::duration_cast<core::Clock::duration>(std::chrono::nanoseconds(ns))};
}

}  // namespace olink::screen
