// The system's word on changes below each allowed folder: one recursive watch per root,
// read without waiting.

#include <windows.h>

#include <map>
#include <memory>

#include "core/system_windows.h"
#include "index/watch.h"
#include "platform/paths.h"

namespace olink::index {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                           FILE_NOTIFY_CHANGE_ATTRIBUTES;
// What the system gathers between two reads; more than fits is told as an overflow.
constexpr DWORD kBufferSize = 64 * 1024;

// Which folder a path names: the volume and the file number stay with a folder that is
// renamed, and another folder put at its name has others.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(HANDLE item) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(item, &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<Identity> identity_at(const std::string& path) {
  core::Handle item(CreateFileW(core::to_wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!item.valid()) return std::nullopt;
  return identity_of(item.get());
}

// One allowed folder and everything below it, with a read of its changes always pending.
class Root {
 public:
  // None when the folder cannot be watched.
  static std::unique_ptr<Root> start(const std::string& path) {
    core::Handle folder(CreateFileW(core::to_wide(path).c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!folder.valid()) return nullptr;
    auto identity = identity_of(folder.get());
    core::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!identity || !event.valid()) return nullptr;
    std::unique_ptr<Root> root(new Root(path, std::move(folder), std::move(event), *identity));
    if (!root->read()) return nullptr;
    return root;
  }

  ~Root() {
    if (!pending_) return;
    // The system writes into the buffer until the read is over.
    CancelIoEx(folder_.get(), &overlapped_);
    DWORD ignored = 0;
    GetOverlappedResult(folder_.get(), &overlapped_, &ignored, TRUE);
  }

  // Adds what the system told since the last call to `changed`.
  void take(Changed& changed) {
    while (pending_) {
      // A wait, even of no time, lets the system hand over a read that has ended.
      if (WaitForSingleObject(overlapped_.hEvent, 0) != WAIT_OBJECT_0) break;
      DWORD size = 0;
      const bool done = GetOverlappedResult(folder_.get(), &overlapped_, &size, FALSE);
      pending_ = false;
      // Nothing read means the system had more than the buffer holds and dropped it all.
      if (!done || size == 0) {
        changed.lost = true;
      } else {
        note(size, changed);
      }
      if (!read()) changed.lost = true;
    }
    // The folder moved, went, or another took its name: its events say nothing of that.
    if (identity_at(path_) != identity_) changed.lost = true;
  }

 private:
  Root(std::string path, core::Handle folder, core::Handle event, Identity identity)
      : path_(std::move(path)),
        folder_(std::move(folder)),
        event_(std::move(event)),
        identity_(identity),
        buffer_(new DWORD[kBufferSize / sizeof(DWORD)]) {}

  bool read() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    ResetEvent(event_.get());
    pending_ = ReadDirectoryChangesW(folder_.get(), buffer_.get(), kBufferSize, TRUE, kChanges, nullptr,
                                     &overlapped_, nullptr);
    return pending_;
  }

  void note(DWORD size, Changed& changed) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.get());
    for (DWORD at = 0; at < size;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
      const std::string name =
          core::from_wide(std::wstring_view(record->FileName, record->FileNameLength / sizeof(wchar_t)));
      const std::string item = platform::join(path_, name);
      changed.items_of.insert(platform::parent(item));
      // What came or went may be a folder with everything below it; read as a folder,
      // a file holds nothing, so nothing is lost by asking.
      if (record->Action != FILE_ACTION_MODIFIED) changed.trees.insert(item);
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }

  std::string path_;
  core::Handle folder_;
  core::Handle event_;
  Identity identity_;
  std::unique_ptr<DWORD[]> buffer_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
};

class DirectoryWatch final : public Watch {
 public:
  void add(const std::string& path, bool root) override {
    // Every folder below a root is watched with it.
    if (!root || roots_.contains(path)) return;
    auto watched = Root::start(path);
    if (!watched) {
      // A folder the system cannot watch (some network shares): no watch of it ever will.
      changed_.lost = out_of_watches_ = true;
      return;
    }
    roots_.emplace(path, std::move(watched));
  }

  Changed take() override {
    for (auto& [path, root] : roots_) root->take(changed_);
    return std::exchange(changed_, Changed{});
  }

  bool out_of_watches() const override { return out_of_watches_; }

 private:
  std::map<std::string, std::unique_ptr<Root>> roots_;
  Changed changed_;
  bool out_of_watches_ = false;
};

}  // namespace

std::unique_ptr<Watch> Watch::start() { return std::make_unique<DirectoryWatch>(); }

}  // namespace olink::index
