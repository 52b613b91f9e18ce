/*
 * Fetches a device's profile list over one cloud stream and parses the JSON strictly.
 * peer_profiles opens the stream, read_profiles_reply gathers the body up to End, and
 * parse_profiles runs it through ProfilesSax, whose callbacks stop the parse by returning false.
 * Once the stream is open, each way out first sends a closing message: Reset when reading failed,
 * End when a body arrived.
 */
#include "remote/peer_profiles.h"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/protocol/stream.h"
#include "cloud/sessions/cloud_stream.h"
#include "runtime/timeout.h"

// Operands of co_await that own resources are named first: g++ 12 destroys
// temporaries of a co_await expression twice.

namespace corvane::remote {
namespace {

namespace msg = cloud::stream::msg;
using cloud::CloudError;
using cloud::ProfileInfo;
using cloud::stream::StreamMsg;

// Given to the open and to the reply separately, so a slow open takes nothing from the reading
// time.
constexpr auto kProfilesWait = std::chrono::seconds(30);

CloudError offline() { return CloudError{CloudError::Offline{}}; }

// Builds the profile list from parser events, so that a member given twice
// is seen (a parsed document would keep only the last).
class ProfilesSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<ProfileInfo> out;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 2 && pair_) {
      pair_values_.push_back(s);
      // The third string of ["a","b","c"] makes the size 3 and stops the parse here; too few
      // strings are caught in end_array.
      return pair_values_.size() <= 2;
    }
    if (depth_ == 2 && object_) {
      if (key_ == "name") name_ = s;
      if (key_ == "color") color_ = s;
      return true;
    }
    // Deeper strings belong to ignored members. A string directly in the outer list, or as the
    // whole document, is refused.
    return depth_ > 2;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override {
    if (depth_ == 2) {
      // Members may come in either order, so completeness can be judged only when the object
      // closes.
      if (!name_ || !color_) return false;
      out.push_back(ProfileInfo{*name_, *color_});
      object_ = false;
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    if (depth_ == 2) {
      if (pair_values_.size() != 2) return false;
      out.push_back(ProfileInfo{pair_values_[0], pair_values_[1]});
      pair_ = false;
    }
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 2) {
      // A set optional means the member was already read in this entry. Keys of nested objects sit
      // at depth 3 or more and never reach this test.
      if ((k == "name" && name_) || (k == "color" && color_)) return false;
      key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() const {
    if (depth_ > 2) return true;
    // Numbers, booleans and nulls pass only as the value of an ignored member, so {"name":1}
    // fails.
    return depth_ == 2 && object_ && key_ != "name" && key_ != "color";
  }
  bool open(bool object) {
    if (depth_ == 0) {
      if (object) return false;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      depth_ = 2;
      object_ = object;
      pair_ = !object;
      // Values left from the previous entry would make the next object's "name" look repeated, or
      // fill in for a missing one.
      name_.reset();
      color_.reset();
      key_.clear();
      pair_values_.clear();
      return true;
    }
    // Nesting is allowed only under an ignored member: "extra":{"a":[1,2]} goes to depth 4 and
    // returns to 2.
    if (depth_ == 2 && (pair_ || key_ == "name" || key_ == "color")) return false;
    ++depth_;
    return true;
  }

  // 0 is outside the document, 1 in the outer list, 2 in an entry, and more inside an ignored
  // value.
  int depth_ = 0;
  bool object_ = false;
  bool pair_ = false;
  std::string key_;
  std::optional<std::string> name_;
  std::optional<std::string> color_;
  std::vector<std::string> pair_values_;
};

// The reply's body, once its End came with status 200.
runtime::Awaitable<std::expected<std::string, CloudError>> read_profiles_reply(cloud::CloudStream& stream) {
  std::string body;
  // Stays 0 until a Head comes, so an End without one is reported as "peer answered 0".
  std::uint16_t status = 0;
  for (;;) {
    auto next = co_await stream.next();
    // A stream that stops before End counts as offline, even if the body so far looks complete.
    if (!next) co_return std::unexpected(offline());
    if (auto* head = std::get_if<msg::Head>(&*next)) {
      status = head->status;
    } else if (auto* data = std::get_if<msg::Data>(&*next)) {
      // The peer is not trusted to bound its answer; a list of profiles
      // never comes near this.
      if (body.size() + data->bytes.size() > kProfilesBodyLimit) {
        co_return std::unexpected(CloudError{CloudError::Relay{"profile reply over 1 MiB"}});
      }
      body.append(data->bytes.begin(), data->bytes.end());
      (void)co_await stream.count_body(data->bytes.size());
    } else if (std::holds_alternative<msg::End>(*next)) {
      if (status == 200) co_return body;
      co_return std::unexpected(CloudError{CloudError::Relay{fmt::format("peer answered {}", status)}});
    } else if (auto* reset = std::get_if<msg::Reset>(&*next)) {
      co_return std::unexpected(CloudError{CloudError::Reset{reset->code}});
    }
  }
}

}  // namespace

runtime::Awaitable<std::expected<std::vector<ProfileInfo>, CloudError>> peer_profiles(const CloudAccess& cloud,
                                                                                      cloud::DeviceId device,
                                                                                      runtime::Clock& clock) {
  using Result = std::expected<std::vector<ProfileInfo>, CloudError>;
  auto opening = cloud.open(device, cloud::stream::op::Profiles{});
  auto opened = co_await runtime::timeout(clock, kProfilesWait, std::move(opening));
  // The outer level is empty when the wait ran out; the inner one holds the open's own error,
  // passed on unchanged.
  if (!opened) co_return Result(std::unexpect, offline());
  if (!*opened) co_return Result(std::unexpect, (*opened).error());
  // The reading coroutine has only a reference to the stream, so this pointer must be held until
  // it is done.
  std::shared_ptr<cloud::CloudStream> stream = std::move(**opened);
  auto reading = read_profiles_reply(*stream);
  auto body = co_await runtime::timeout(clock, kProfilesWait, std::move(reading));
  StreamMsg given_up = msg::Reset{cloud::stream::reset_code::kCancelled};
  if (!body) {
    (void)co_await stream->send(std::move(given_up));
    co_return Result(std::unexpect, offline());
  }
  if (!*body) {
    (void)co_await stream->send(std::move(given_up));
    co_return Result(std::unexpect, body->error());
  }
  auto profiles = parse_profiles(**body);
  StreamMsg end = msg::End{};
  (void)co_await stream->send(std::move(end));
  // An unreadable body looks the same to the caller as "[]".
  co_return profiles ? std::move(*profiles) : std::vector<ProfileInfo>{};
}

std::optional<std::vector<ProfileInfo>> parse_profiles(std::string_view body) {
  ProfilesSax sax;
  // sax_parse is strict by default and wants the input to end after the array, so "[] x" fails.
  // Entries collected before a failure are dropped with sax.
  if (!nlohmann::json::sax_parse(body, &sax)) return std::nullopt;
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(sax.out);
}

}  // namespace corvane::remote
