/*
 * Names the published states and sign-out reasons, reads the clock as Unix seconds, and derives
 * URL names for devices. device_slugs works in two passes: it reduces every name with slug_base
 * and counts the results, then adds id digits where a base occurs more than once.
 */
#include "cloud/cloud_state.h"

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "runtime/clock.h"

namespace corvane::cloud {
namespace {

std::string slug_base(std::string_view name) {
  std::string base;
  for (unsigned char c : name) {
    if (c >= '0' && c <= '9') {
      base += static_cast<char>(c);
    } else if (c >= 'a' && c <= 'z') {
      base += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      base += static_cast<char>(c - 'A' + 'a');
    } else if (!base.empty() && base.back() != '-') {
      // Every byte outside ASCII letters and digits lands here, so the two UTF-8 bytes of "ü" fold
      // into one "-" and "Zürich" gives "z-rich". The test above also keeps a "-" from starting
      // the slug.
      base += '-';
    }
  }
  while (!base.empty() && base.back() == '-') base.pop_back();
  if (base.size() > 32) base.resize(32);
  return base.empty() ? std::string("device") : base;
}

}  // namespace

std::string_view name(CloudStateKind kind) {
  // The order must follow CloudStateKind, whose value is the index.
  static constexpr std::array<std::string_view, 6> kNames{"Disabled", "LoggedOut", "Connecting",
                                                          "Pending",  "Active",    "Trust"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::uint64_t now_secs(const runtime::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  // A negative count cast to unsigned would become a huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string_view json_name(LoggedOutReason reason) {
  static constexpr std::array<std::string_view, 3> kNames{"never", "expired", "signed_out"};
  return kNames[static_cast<std::size_t>(reason)];
}

std::vector<std::string> device_slugs(const std::vector<DeviceInfo>& devices) {
  std::vector<std::string> bases;
  std::map<std::string, std::size_t> counts;
  for (const auto& device : devices) {
    bases.push_back(slug_base(device.name));
    ++counts[bases.back()];
  }
  std::vector<std::string> slugs;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Bases are compared after the cut to 32, so long names that differ only beyond it collide
    // too.
    if (counts[bases[i]] == 1) {
      slugs.push_back(bases[i]);
    } else {
      // 27 characters, "-" and four hex digits make 32, the same limit as an unsuffixed slug.
      slugs.push_back(fmt::format("{}-{:02x}{:02x}", bases[i].substr(0, 27), devices[i].id[0], devices[i].id[1]));
    }
  }
  return slugs;
}

}  // namespace corvane::cloud
