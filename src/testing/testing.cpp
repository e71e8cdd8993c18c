#include "testing/testing.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/system.h"

namespace olink::testing {

namespace fs = std::filesystem;

TempDir::TempDir() : path_(detail::make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back write permission so read-only fixtures can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(detail::get_env(name_)) {
  detail::set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { detail::set_env(name_, old_); }

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

bool in_ci() { return std::getenv("CI") != nullptr; }

void Latch::count_down() {
  std::lock_guard<std::mutex> guard(mu_);
  if (count_ > 0 && --count_ == 0) zero_.notify_all();
}

void Latch::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  zero_.wait(lock, [&] { return count_ == 0; });
}

void Latch::arrive_and_wait() {
  count_down();
  wait();
}

}  // namespace olink::testing
