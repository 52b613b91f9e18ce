// The "/api/cloud/" routes: what the browser client sees of Cloud Mode and
// does with it. Seven POST actions (sign in and out, create the account,
// decide on and retry enrollments, revoke a device) behind the settings
// gate, four GET routes (the state, its event stream, the devices and a
// device's profiles), and before all of them the gate that answers
// "cloud_disabled" when this server has no cloud handle. Every failure is
// the JSON {"error": code, "message": text} of an ApiError.
//
//   options.cloud = cloud_routes({handle, settings_enabled});
//
// The handlers wait for the cloud actor's answers, so they run on the
// connection's task (Takeover::Async); the event stream is a feed the
// connection writes until it ends. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/actor/cloud_handle.h"
#include "webserver/router.h"

namespace corvane::webserver {

struct CloudApiState {
  std::optional<cloud::CloudHandle> cloud;  // none: Cloud Mode is not configured
  // The settings tab is allowed for the profile this server started with.
  bool settings_enabled = true;
};

struct ApiError {
  unsigned status = 500;
  std::string code;
  std::string message;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The code and status of a cloud failure, its text as the message.
[[nodiscard]] ApiError api_error(const cloud::CloudError& error);
[[nodiscard]] Response error_response(const ApiError& error);

// {"letter_id": <32 lower-case hex>} and nothing else.
[[nodiscard]] std::expected<cloud::LetterIdBytes, ApiError> letter_id_from(std::string_view body);
// Exactly 64 lower-case hex characters.
[[nodiscard]] std::optional<cloud::DeviceId> parse_device_id(std::string_view text);

// The state document: "state", that state's members, "last_login_error",
// in that order, then "secrets_file" when the identity is kept in that file
// for want of a keyring; "{}" if it cannot be written.
[[nodiscard]] std::string state_text(const cloud::CloudState& state, const std::optional<cloud::DeviceId>& self,
                                     const std::optional<std::string>& last_login_error,
                                     const std::optional<std::string>& secrets_file = std::nullopt);

// The colour a text is shown in: its FNV-1a hash's low three bits index
// red, orange, yellow, green, teal, blue, purple, pink.
[[nodiscard]] std::string_view name_colour(std::string_view text);

// The routes above; none for any other request.
[[nodiscard]] RoutedHandler cloud_routes(CloudApiState state);

}  // namespace corvane::webserver
