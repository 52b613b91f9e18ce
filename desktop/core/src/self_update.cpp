/*
 * Takes a release from its manifest to the running program, each step feeding the next.
 * Updater::create checks the configuration, check() yields an Offer whose version is covered by
 * the signature, download() hands out the package once it matches that signature, and
 * replace_image() puts it in the image's place. ShellUpdateSys strings these together for the
 * update loop and builds a new Updater for each check and install, so no result carries over from
 * one to the next. Failures travel as text until ShellUpdateSys turns them into what the loop
 * expects. start_updater() runs that loop on its own thread.
 */
#include "self_update.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "https_get.h"
#include "log.h"
#include "overload.h"

extern char** environ;

namespace corvane::desktop::update {
namespace {

constexpr std::string_view kTarget = "corvane_desktop::updater";
constexpr std::string_view kNoImage = "not running from an AppImage: APPIMAGE is not set";

std::unexpected<std::string> malformed_manifest(std::string_view why) {
  return std::unexpected(fmt::format("malformed release manifest: {}", why));
}

// Null stands for a missing key as well as for a value that is not a string, so callers need one
// test. The pointer leads into `object` and is valid while that document lives.
const nlohmann::json* string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Closes the descriptor and removes the temporary file unless kept.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(path.c_str());
  }
};

}  // namespace

const std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0IxQkIxNjM5QUJGMDNFNApSV1RrQTcrYVk3RWJ5M05Ydy9ieVlwQTUy"
    "MytNbVdOY0lHUW9KWHUxcDJJWkRzRytQMk5GeEJTSQo=";

// Settled at compile time: a build is either an AppImage or has no bundle, and the other two kinds
// never come from here.
std::optional<Bundle> recorded_bundle() {
#ifdef CORVANE_DESKTOP_BUNDLE_APPIMAGE
  return Bundle::AppImage;
#else
  return std::nullopt;
#endif
}

bool supported(std::optional<Bundle> bundle) { return bundle == Bundle::AppImage; }

UpdaterConfig UpdaterConfig::for_this_process(std::string running_version) {
  UpdaterConfig c;
  c.running_version = std::move(running_version);
  // The AppImage runtime names the image it started from.
  if (const char* image = std::getenv("APPIMAGE"); image && *image) {
    std::error_code ec;
    // Links are followed, so a later rename replaces the real file and not a link to it. If that
    // fails the name is kept as given; an unset or empty APPIMAGE leaves the image empty, and
    // has_image() is then false.
    auto real = std::filesystem::canonical(image, ec);
    c.image = ec ? std::filesystem::path(image) : real;
  }
  return c;
}

// The first field starting with "version:" decides, even if the rest of it does not parse. For
// "timestamp:1", a tab and "version:1.2.3", the tab is at 11, so 12 characters are dropped and the
// second pass parses "1.2.3".
std::optional<Semver> signed_version(std::string_view comment) {
  while (true) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:")) return Semver::parse(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

std::expected<Updater, std::string> Updater::create(UpdaterConfig config) {
  if (!config.endpoint.starts_with("https://")) {
    return std::unexpected(fmt::format("the update endpoint is not an https address: {}", config.endpoint));
  }
  auto running = Semver::parse(config.running_version);
  if (!running) {
    return std::unexpected(fmt::format("the running version is not a semantic version: {}", config.running_version));
  }
  auto key = minisign::parse_encoded_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  return Updater(std::move(config), *key, std::move(*running));
}

std::expected<std::optional<Offer>, std::string> Updater::check() const {
  auto body = https_get(config_.endpoint, {config_.max_manifest_bytes, config_.manifest_limit}, config_.ca_file);
  if (!body) return std::unexpected(body.error());
  // The last argument turns a syntax error into a discarded value in place of an exception.
  const auto manifest = nlohmann::json::parse(*body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return malformed_manifest("not a JSON object");
  const auto* announced_text = string_member(manifest, "version");
  if (!announced_text) return malformed_manifest("no version");
  const auto announced = Semver::parse(announced_text->get_ref<const std::string&>());
  if (!announced) return malformed_manifest("the version is not a semantic version");
  // Ends the check before the platforms are looked at, so a manifest for the running version or an
  // older one is no error, whatever else it holds.
  if (compare_precedence(*announced, running_) <= 0) return std::nullopt;

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return malformed_manifest("no platforms");
  const auto entry = platforms->find(config_.platform);
  if (entry == platforms->end()) {
    return std::unexpected(
        fmt::format("the release v{} has no package for {}", announced->to_string(), config_.platform));
  }
  const auto* url = entry->is_object() ? string_member(*entry, "url") : nullptr;
  const auto* signature = entry->is_object() ? string_member(*entry, "signature") : nullptr;
  if (!url || !signature) return malformed_manifest(fmt::format("{} needs a url and a signature", config_.platform));
  if (!url->get_ref<const std::string&>().starts_with("https://")) {
    return malformed_manifest("the package address is not https");
  }
  auto sig = minisign::parse_signature(signature->get_ref<const std::string&>());
  if (!sig) return std::unexpected(sig.error());
  // Needs the signature and the key but not the package, so the version is settled before anything
  // large is downloaded.
  auto comment = minisign::verify_trusted_comment(*sig, key_);
  if (!comment) return std::unexpected(comment.error());
  // The signed version decides; the manifest's is only the announcement.
  const auto version = signed_version(*comment);
  if (!version) return std::unexpected(std::string("update signature's trusted comment names no version"));
  // The announcement was newer, so a signed version that is not newer is an error and not "up to
  // date". With 0.30.0 running, 9.0.0 announced over a signature for 0.1.0 ends here, and an old
  // signed package cannot pass as a new one.
  if (compare_precedence(*version, running_) <= 0) {
    return std::unexpected(
        fmt::format("update v{} is not newer than the running v{}", version->to_string(), running_.to_string()));
  }
  if (*version != *announced) {
    return std::unexpected(fmt::format("the release manifest announces v{} but its signature is for v{}",
                                       announced->to_string(), version->to_string()));
  }
  return Offer{version->to_string(), url->get<std::string>(), std::move(*sig)};
}

std::expected<std::string, std::string> Updater::download(const Offer& offer) const {
  // The whole package is held in memory, up to max_package_bytes, and is returned only after its
  // signature matched.
  auto package = https_get(offer.url, {config_.max_package_bytes, config_.package_limit}, config_.ca_file);
  if (!package) return package;
  if (auto ok = minisign::verify(*package, offer.signature, key_); !ok) return std::unexpected(ok.error());
  return package;
}

std::expected<void, std::string> Updater::replace_image(std::string_view package) const {
  const auto& image = config_.image;
  if (!has_image()) return std::unexpected(std::string(kNoImage));
  // The error number is a parameter so that it is read right at the failed call; later calls, such
  // as those in the destructor of `tmp`, may change errno.
  const auto fail = [&](std::string_view step, int e) {
    return std::unexpected(fmt::format("could not replace {}: {}: {}", image.native(), step, errno_text(e)));
  };
  // Lies in the image's own folder, because rename cannot move a file to another file system.
  // Until `keep` is set, each return below removes it.
  TempFile tmp{image.parent_path() / fmt::format(".{}.{}.tmp", image.filename().native(), ::getpid())};
  ::unlink(tmp.path.c_str());  // left by an earlier attempt of a process with our pid
  // With O_EXCL the open fails if the name exists again, even as a symbolic link, so the bytes go
  // into a new file. Mode 0700 keeps others out until it is complete.
  tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (tmp.fd < 0) return fail("create", errno);
  while (!package.empty()) {
    // One call may take just part of the data; the loop goes on with the rest.
    const ssize_t n = ::write(tmp.fd, package.data(), package.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    package.remove_prefix(static_cast<std::size_t>(n));
  }
  // The mode is set on the file, not asked of open, so no umask trims it.
  if (::fchmod(tmp.fd, 0755) != 0) return fail("chmod", errno);
  // Must come before the rename: otherwise a crash could leave the image's name on a file whose
  // data never reached the disk.
  if (::fsync(tmp.fd) != 0) return fail("sync", errno);
  const int fd = tmp.fd;
  // Cleared before the close, so that the destructor does not close the same number again, which
  // another thread may have been given by then.
  tmp.fd = -1;
  if (::close(fd) != 0) return fail("close", errno);
  if (::rename(tmp.path.c_str(), image.c_str()) != 0) return fail("rename", errno);
  tmp.keep = true;
  // The rename is done; a folder that cannot be synced leaves it to the
  // file system's own schedule.
  if (const int dir = ::open(image.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    if (::fsync(dir) != 0) log::warn(kTarget, fmt::format("sync of {} failed", image.parent_path().native()));
    ::close(dir);
  }
  return {};
}

std::string exec_image(const std::filesystem::path& image) {
  // execve wants pointers to non-const characters but does not write through them, hence the cast.
  char* argv[] = {const_cast<char*>(image.c_str()), nullptr};
  ::execve(image.c_str(), argv, environ);
  return fmt::format("could not start {}: {}", image.native(), errno_text(errno));
}

DialogText dialog_text(const Dialog& dialog, std::string_view running_version) {
  // Each alternative of Dialog needs a handler here, or the visit does not compile.
  return std::visit(
      Overload{
          [&](const dialog::UpToDate&) {
            return DialogText{"Up to date", fmt::format("You're up to date (v{})", running_version)};
          },
          [](const dialog::CheckFailed& d) {
            return DialogText{"Update check failed", fmt::format("Couldn't check for updates: {}", d.error)};
          },
          [](const dialog::UpdateFailed& d) {
            return DialogText{"Update failed", fmt::format("Update failed: {}", d.error)};
          },
          [](const dialog::Available& d) {
            return DialogText{"Update available",
                              fmt::format("Corvane v{} is available. Use the update banner in the Corvane window to "
                                          "install it.",
                                          d.version)};
          },
      },
      dialog);
}

// `display` is kept by reference and must outlive this object. `quitting` may be null, but
// `shutdown` must be callable, since install() calls it untested.
ShellUpdateSys::ShellUpdateSys(UpdaterConfig config, UpdateDisplay& display,
                               std::shared_ptr<std::atomic<bool>> quitting, std::function<void()> shutdown)
    : config_(std::move(config)), display_(display), quitting_(std::move(quitting)), shutdown_(std::move(shutdown)) {}

CheckResult ShellUpdateSys::check() {
  auto updater = Updater::create(config_);
  if (!updater) return CheckError{updater.error()};
  auto offer = updater->check();
  if (!offer) return CheckError{offer.error()};
  if (!*offer) return UpToDate{};
  return NewVersion{(*offer)->version};
}

// Returns the error text, or nothing when no newer release is left to install. Once the image is
// replaced it does not return at all.
std::optional<std::string> ShellUpdateSys::install(std::function<void(std::string)> downloaded) {
  auto updater = Updater::create(config_);
  if (!updater) return updater.error();
  if (!updater->has_image()) return std::string(kNoImage);  // nothing to replace: no download either
  // The release may have changed since the check that offered it.
  auto offer = updater->check();
  if (!offer) return offer.error();
  if (!*offer) return std::nullopt;
  auto package = updater->download(**offer);
  if (!package) return package.error();
  // Called after the signature matched and before the image is touched.
  downloaded((*offer)->version);
  if (auto replaced = updater->replace_image(*package); !replaced) return replaced.error();
  log::info(kTarget, fmt::format("installed v{}; restarting", (*offer)->version));
  // Comes after the replacement, so any failure up to there leaves the program running.
  shutdown_();
  const std::string why = exec_image(config_.image);
  log::warn(kTarget, why);
  // The program is already shut down, so there is nothing to return to. _Exit skips static
  // destructors and atexit handlers.
  std::_Exit(1);
}

void ShellUpdateSys::notify(const Dialog& dialog) {
  const auto text = dialog_text(dialog, config_.running_version);
  display_.message(text.title, text.message);
}

void ShellUpdateSys::render(const State& state) {
  if (quitting_ && quitting_->load()) return;  // stopping: the banner and the tray stay as they are
  display_.publish(view(state), menu_label(state));
}

bool updater_enabled(std::optional<Bundle> bundle, bool debug) {
  if (supported(bundle) && !debug) return true;
  const std::string_view name = !bundle                       ? "None"
                                : *bundle == Bundle::AppImage ? "Some(AppImage)"
                                : *bundle == Bundle::MacApp   ? "Some(MacApp)"
                                                              : "Some(Nsis)";
  log::info(kTarget, fmt::format("updater disabled: bundle={}, debug={}", name, debug));
  return false;
}

std::expected<Sender<Event>, std::string> start_updater(std::shared_ptr<UpdateSys> sys) {
  auto [tx, rx] = channel<Event>();
  try {
    // The thread owns `sys` and the receiver, so the caller need not keep them. It is detached and
    // never joined, so whatever `sys` refers to must last as long as the loop.
    std::thread([sys = std::move(sys), rx = std::move(rx)]() mutable {
      pthread_setname_np(pthread_self(), "updater");
      run_loop_with(*sys, rx, kCheckInterval);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A structured binding is not moved by a plain return, hence the explicit move.
  return std::move(tx);
}

}  // namespace corvane::desktop::update
