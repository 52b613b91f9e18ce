/*
 * Maps the conversation and welcome records to JSON through one constexpr field table per type.
 * The explicit instantiations of Described pair with the extern template declarations in the
 * header, so users of the header link to the code built here. The working directory goes through a
 * path codec of its own, which can make a write fail.
 */
#include "ui/session_info.h"

#include "util/json/field_table.h"
#include "util/utf8.h"

namespace corvane::util::json {
namespace {

using ui::ConversationState;
using ui::WelcomeState;

// A path is written as its text, which must be UTF-8.
struct Utf8Path {
  static Result<std::filesystem::path> read(Reader& reader) {
    // TRY returns a reader error to the caller at once, so a path is built from a string that was
    // read in full.
    return std::filesystem::path(TRY(reader.string("a string")));
  }
  static void write(Out& out, const std::filesystem::path& path) {
    // A POSIX path may hold arbitrary bytes, while JSON text has to be UTF-8, hence the check
    // before the bytes go out.
    if (!is_valid_utf8(path.native())) out.fail("path contains invalid UTF-8 characters");
    out.string(path.native());
  }
};

}  // namespace

// The order of the entries is the order of the written keys and of the elements in the array form.
template <>
inline constexpr auto kFields<ConversationState> = fields("struct ConversationState",
                                                          field("id", &ConversationState::id),
                                                          field("name", &ConversationState::name),
                                                          field("model", &ConversationState::model),
                                                          field("message_count", &ConversationState::message_count),
                                                          field("updated_at", &ConversationState::updated_at));
// Has to follow the kFields specialisation, which must be declared before anything uses it.
template struct Described<ConversationState>;

template <>
inline constexpr auto kFields<WelcomeState> = fields(
    "struct WelcomeState", field("provider_name", &WelcomeState::provider_name), field("model", &WelcomeState::model),
    field("max_tokens", &WelcomeState::max_tokens), field("builtin_tools_count", &WelcomeState::builtin_tools_count),
    field("mcp_tools_count", &WelcomeState::mcp_tools_count), field("skills_count", &WelcomeState::skills_count),
    field("searxng_enabled", &WelcomeState::searxng_enabled), optional_field("searxng_url", &WelcomeState::searxng_url),
    field("cost_tracking_enabled", &WelcomeState::cost_tracking_enabled),
    field("compaction_enabled", &WelcomeState::compaction_enabled),
    field("compaction_threshold", &WelcomeState::compaction_threshold),
    field("compaction_keep_recent", &WelcomeState::compaction_keep_recent),
    field("conversation_persistence_enabled", &WelcomeState::conversation_persistence_enabled),
    field("cwd", &WelcomeState::cwd).with(Utf8Path{}),
    defaulted_field("corvane_version", &WelcomeState::corvane_version));
template struct Described<WelcomeState>;

}  // namespace corvane::util::json
