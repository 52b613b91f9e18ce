// Self-update of the AppImage, the half that meets the outside world:
// asking the update endpoint, downloading and verifying the package,
// replacing the running image and starting the new one. ShellUpdateSys is
// UpdateSys (update.h) on top of it; what it shows goes through
// UpdateDisplay, which the window shell implements.
//
// The release manifest at ".../corvane/latest.json":
//   {"version": "1.2.3",
//    "platforms": {"linux-x86_64": {"url": "https://…/Corvane.AppImage",
//                                   "signature": "<the .minisig file's text>"}}}
// Its version is only an announcement: a release is offered only when the
// signature's trusted comment, signed by the built-in key, names the same
// version ("version:1.2.3", among tab-separated fields) and it is newer
// than the running one. A release is signed so:
//   minisign -S -s corvane-release.key -m Corvane.AppImage -t "version:1.2.3"
//
// Everything here runs on the updater thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channel.h"
#include "minisign.h"
#include "update.h"
#include "version_check.h"

namespace corvane::desktop::update {

// The kinds of self-updatable bundles; this program is only ever AppImage.
enum class Bundle { AppImage, MacApp, Nsis };

// As recorded by the packaging step (none: a Debian package or a plain build).
[[nodiscard]] std::optional<Bundle> recorded_bundle();
[[nodiscard]] constexpr bool debug_build() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}
// True exactly for an AppImage.
[[nodiscard]] bool supported(std::optional<Bundle> bundle = recorded_bundle());

#if defined(__aarch64__)
inline constexpr std::string_view kPlatform = "linux-aarch64";
#else
inline constexpr std::string_view kPlatform = "linux-x86_64";
#endif
inline constexpr std::string_view kEndpoint = "https://updates.corvane.app/corvane/latest.json";
// Our release key: the base64 of its minisign public key file.
extern const std::string_view kReleaseKey;

struct UpdaterConfig {
  std::string endpoint = std::string(kEndpoint);
  std::string public_key = std::string(kReleaseKey);  // base64 of the key file's text
  std::string running_version;
  std::string platform = std::string(kPlatform);
  // The running AppImage, which an install replaces.
  std::filesystem::path image;
  // Tests trust their own CA; the program uses the system's store.
  std::optional<std::filesystem::path> ca_file;
  std::size_t max_manifest_bytes = 64 * 1024;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  std::chrono::milliseconds manifest_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds package_limit{std::chrono::minutes(30)};

  // The running version given, the image from APPIMAGE (canonical).
  [[nodiscard]] static UpdaterConfig for_this_process(std::string running_version);
};

// A release newer than the running program, its version signed.
struct Offer {
  std::string version;
  std::string url;
  minisign::Signature signature;
};

// The trusted comment's "version:" field; none when it has none or it is
// not a semantic version.
[[nodiscard]] std::optional<Semver> signed_version(std::string_view trusted_comment);

class Updater {
 public:
  // Fails with the key's or the endpoint's fault.
  [[nodiscard]] static std::expected<Updater, std::string> create(UpdaterConfig config);

  // Nothing when the endpoint offers no newer version.
  [[nodiscard]] std::expected<std::optional<Offer>, std::string> check() const;
  // The package, verified against the offer's signature.
  [[nodiscard]] std::expected<std::string, std::string> download(const Offer& offer) const;
  // Writes a sibling of the image (0755, synced) and renames it over the
  // image, so the running file is never changed in place.
  [[nodiscard]] std::expected<void, std::string> replace_image(std::string_view package) const;

  [[nodiscard]] bool has_image() const { return !config_.image.empty() && config_.image.is_absolute(); }

 private:
  Updater(UpdaterConfig config, minisign::PublicKey key, Semver running)
      : config_(std::move(config)), key_(key), running_(std::move(running)) {}
  UpdaterConfig config_;
  minisign::PublicKey key_;
  Semver running_;
};

// Replaces this process by `image` (its arguments: only the image's path).
// Returns only when that fails, with the reason.
[[nodiscard]] std::string exec_image(const std::filesystem::path& image);

// What the updater shows; the shell's implementation runs on the updater
// thread and hands widget work to its own.
class UpdateDisplay {
 public:
  virtual ~UpdateDisplay() = default;
  // A message box with one button, not waited for.
  virtual void message(const std::string& title, const std::string& text) = 0;
  // The banner's view first (the `update` member of the shared state), then
  // the tray's update items (`update_items`), each under its own lock.
  virtual void publish(const std::optional<UpdateView>& view, const MenuLabel& label) = 0;
};

struct DialogText {
  std::string title, message;
  bool operator==(const DialogText&) const = default;
};
[[nodiscard]] DialogText dialog_text(const Dialog& dialog, std::string_view running_version);

class ShellUpdateSys final : public UpdateSys {
 public:
  // `shutdown` stops the program in order (the backend first); after a
  // successful install the new image then replaces this process
  // (exec_image; when that fails, the reason is logged and the process
  // ends with status 1, the new image being in place).
  ShellUpdateSys(UpdaterConfig config, UpdateDisplay& display, std::shared_ptr<std::atomic<bool>> quitting,
                 std::function<void()> shutdown);

  [[nodiscard]] CheckResult check() override;
  [[nodiscard]] std::optional<std::string> install(std::function<void(std::string)> downloaded) override;
  void notify(const Dialog& dialog) override;
  void render(const State& state) override;

 private:
  UpdaterConfig config_;
  UpdateDisplay& display_;
  std::shared_ptr<std::atomic<bool>> quitting_;
  std::function<void()> shutdown_;
};

// Whether this build updates itself (an AppImage release build); when not,
// logs "updater disabled: bundle=None, debug=false" and the like once.
[[nodiscard]] bool updater_enabled(std::optional<Bundle> bundle = recorded_bundle(), bool debug = debug_build());

// Starts the thread "updater" running run_loop_with(sys, …, kCheckInterval)
// for the life of the program; the sender is what the tray and the banner
// use (UpdateTx). Fails only when the thread cannot start.
[[nodiscard]] std::expected<Sender<Event>, std::string> start_updater(std::shared_ptr<UpdateSys> sys);

}  // namespace corvane::desktop::update
