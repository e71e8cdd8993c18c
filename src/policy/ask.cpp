// Asking the person: the level raise (also started early from an approval notice)
// and the folder question.
#include <fmt/format.h>

#include <optional>
#include <thread>

#include "audit/audit.h"
#include "platform/paths.h"
#include "policy/catalogue.h"
#include "policy/internal.h"

namespace olink::policy {

struct Policy::EarlyQuestion {
  std::string tool;
  core::Event done;
  std::function<void()> cancel;
  bool joined = false;  // under early_mu_
  // Written by the question's own task before `done` fires.
  bool ok = false;
  bool missed = false;
  core::Time at{};
};

bool Policy::ask(const core::Context& ctx, const std::string& kind, const std::string& detail) const {
  if (!options_.ask) return false;
  auto scope = core::with_timeout(ctx, options_.timings.ask);
  return options_.ask(scope.context(), kind, detail);
}

core::Status Policy::save(const config::Config& config) const {
  auto saved = options_.save ? options_.save(config) : config::save(config);
  if (saved && options_.on_change) options_.on_change();
  return saved;
}

core::Status Policy::raise(int level) const {
  auto loaded = load();
  if (!loaded || !loaded->has_value()) return core::fail(config::not_paired_error());
  config::Config config = std::move(**loaded);
  if (config.level >= level) return {};
  config.level = level;
  if (auto saved = save(config); !saved) return saved;
  audit::log("level", {{"level", level}, {"asked", true}});
  return {};
}

void Policy::start_early(const config::Config& config, const std::string& tool, int company) {
  auto need = level_of(tool);
  if (!need || config.level >= *need || std::max(company, 1) < *need || !options_.ask) return;
  auto question = std::make_shared<EarlyQuestion>();
  question->tool = tool;
  auto scope = std::make_shared<core::CancelScope>(core::with_timeout(core::Context::background(), options_.timings.early_life));
  question->cancel = scope->canceler();
  {
    std::lock_guard<std::mutex> guard(early_mu_);
    if (early_ && !early_->done.fired()) return;
    early_ = question;
  }
  std::thread([self = shared_from_this(), question, scope, level = *need] {
    bool yes = self->options_.ask(scope->context(), fmt::format("level{}", level), "");
    if (yes && !self->raise(level)) yes = false;
    question->missed = !yes && scope->context().done();
    question->ok = yes;
    question->at = self->now();
    question->done.fire();
    scope->cancel();
  }).detach();
}

Policy::EarlyAnswer Policy::answer_early(const core::Context& ctx, const std::string& tool, int need) {
  std::shared_ptr<EarlyQuestion> question;
  bool joined = false;
  {
    std::lock_guard<std::mutex> guard(early_mu_);
    question = early_;
    if (question && question->tool == tool && !question->done.fired()) {
      question->joined = true;
      joined = true;
    }
  }
  if (!question || question->tool != tool) return {};
  if (!question->done.wait(ctx, options_.timings.ask)) {
    question->cancel();
    audit::log("asked", {{"kind", "level"}, {"allowed", false}, {"reason", "no answer"}});
    return {.ok = false, .decided = true};
  }
  {
    std::lock_guard<std::mutex> guard(early_mu_);
    if (early_ == question) early_.reset();
  }
  if (question->missed || now() - question->at > options_.timings.early_life) return {};
  if (!question->ok) return {.ok = false, .decided = true};
  if (joined) return {.ok = true, .decided = true};
  auto loaded = load();
  if (loaded && loaded->has_value() && (*loaded)->level >= need) return {.ok = true, .decided = true};
  return {};
}

void Policy::drop_early() {
  std::shared_ptr<EarlyQuestion> question;
  {
    std::lock_guard<std::mutex> guard(early_mu_);
    question = early_;
  }
  if (!question || question->done.fired()) return;
  std::thread([self = shared_from_this(), question] {
    std::this_thread::sleep_for(self->options_.timings.early_grace);
    std::lock_guard<std::mutex> guard(self->early_mu_);
    if (!question->joined) question->cancel();
  }).detach();
}

namespace {

bool is_existing_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// The real folder to put to the person: the item itself when it is a folder, else the
// folder holding it. Judged after following links, since a link in the user folder may
// lead anywhere; none unless it lies strictly inside the user folder and is not protected.
std::optional<std::string> folder_to_ask(const std::string& expanded, const std::string& home) {
  auto real = tools::within(expanded, {home});
  if (!real) return std::nullopt;
  std::string candidate = is_existing_folder(*real) ? *real : platform::parent(*real);
  if (!platform::strictly_within_folder(home, candidate) || tools::is_protected(candidate, home)) return std::nullopt;
  return candidate;
}

}  // namespace

void Policy::ask_for_folder(const core::Context& ctx, config::Config& config, const Call& call) const {
  if (!options_.ask) return;
  auto paths = named_paths(call, path_keys(call.name));
  if (paths.empty()) return;
  auto home = tools::home();
  if (!home) return;
  for (const auto& named : paths) {
    auto expanded = tools::expand(named.path, config.folders);
    if (!expanded) continue;
    auto resolved = tools::within(*expanded, config.folders);
    if (resolved || !resolved.error().is(tools::outside_error())) continue;
    auto candidate = folder_to_ask(*expanded, *home);
    if (candidate && ask(ctx, "folder", *candidate)) {
      config.folders.push_back(*candidate);
      if (save(config)) audit::log("folders", {{"added", *candidate}, {"asked", true}});
    }
    return;
  }
}

}  // namespace olink::policy
