// The typed readers of JSON (util/json/codecs.h and the records described
// with them: ids, times, texts, numbers at their ranges, lists, maps,
// trees, and the profile, selection and uploads records the settings
// routes and the session exchange) on any text, deep nesting included;
// the first byte picks the type. Besides not crashing: a value read writes
// to a text that reads back to the same value and the same writing, and a
// text read whole is refused with one more byte after it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/profiles/profile_info.h"
#include "config/settings/uploads_config.h"
#include "edits.h"
#include "json_round_trip.h"
#include "util/json/codecs.h"
#include "util/json/id_time_codecs.h"
#include "util/json/value.h"

namespace {

namespace json = corvane::util::json;
using corvane::fuzz::check;

template <class T>
void round_trip(std::string_view text) {
  const auto value = corvane::fuzz::read_back<T>(text);
  if (!value) return;
  check(!json::read_text(std::string(text) + "x", &json::read<T>), "a value takes a byte after its end");
  if constexpr (std::equality_comparable<T>) {
    const auto back = json::read_text(corvane::fuzz::written_json(*value), &json::read<T>);
    check(back.has_value() && *back == *value, "a written value reads back to another value");
  }
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    &round_trip<corvane::util::Uuid>,
    &round_trip<corvane::util::Timestamp>,
    &round_trip<std::string>,
    &round_trip<std::uint32_t>,
    &round_trip<std::int64_t>,
    &round_trip<double>,
    &round_trip<std::vector<std::optional<std::string>>>,
    &round_trip<std::map<std::string, std::vector<std::uint64_t>>>,
    &round_trip<json::Value>,
    &round_trip<nlohmann::ordered_json>,
    &round_trip<corvane::config::ProfileInfo>,
    &round_trip<std::vector<corvane::config::ProfileInfo>>,
    &round_trip<corvane::config::Selection>,
    &round_trip<corvane::config::UploadsConfig>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kReaders[data[0] % std::size(kReaders)](text);
  return 0;
}
