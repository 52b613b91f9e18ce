/*
 * Serves the settings page: it reads, checks and saves the global and the repository's
 * config.yaml, and describes the running program. settings_route picks the handler, and each first
 * refuses when a profile is pinned. A save is tied to what the user saw: get_config hands out a
 * digest of the file's bytes, and put_config takes the folder lock, compares that digest with the
 * file and only then checks and writes. check_draft is shared by saving and validating, so both
 * judge a draft alike. Failures travel as finished replies inside std::expected, which callers
 * just pass on.
 */
#include "webserver/settings_routes.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assembly/system_prompt.h"
#include "config/load/boot_diff.h"
#include "config/load/config.h"
#include "config/load/config_save.h"
#include "config/load/legacy_layout.h"
#include "config/load/migration_notices.h"
#include "config/load/repo_path.h"
#include "config/migrate/write_sequence.h"
#include "install/installer.h"
#include "net/form.h"
#include "skills/skill_registry.h"
#include "util/expected.h"
#include "util/file.h"
#include "util/json/codecs.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "util/version.h"
#include "webserver/json_reply.h"
#include "webserver/router.h"
#include "webserver/system.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Paths are raw bytes on Linux, while JSON text must be UTF-8. The result is for display and may
// no longer name the file.
std::string shown(const fs::path& path) { return util::decode_lossy(path.native()); }

// The query's `scope` (GET /api/config only; elsewhere an unknown key) and
// `convo`; a key of the query given twice is the framework's 400.
struct Query {
  std::optional<std::string> scope;
  std::optional<std::string> convo;
};
// Walks the query pair by pair. "scope=repo&convo=a" fills both fields, "convo=a&convo=b" is a
// 400, and a key without "=" counts as given with an empty value.
std::expected<Query, Response> read_query(const Request& request, bool with_scope) {
  Query q;
  auto query = request.query();
  std::string_view rest = query.value_or("");
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto part = rest.substr(0, amp);
    const auto eq = part.find('=');
    const std::string key = net::form_decode(part.substr(0, eq));
    // Keys are compared after decoding. An unknown key has no slot and is skipped, however often
    // it comes; without with_scope that includes "scope".
    std::optional<std::string>* slot = key == "scope" && with_scope ? &q.scope : key == "convo" ? &q.convo : nullptr;
    if (slot) {
      // Tests whether the slot is filled, not whether it has text, so a second "convo" is refused
      // even after an empty first one.
      if (*slot)
        return std::unexpected(
            Response::text(400, "Failed to deserialize query string: duplicate field `" + key + "`"));
      *slot = eq == std::string_view::npos ? std::string() : net::form_decode(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

// The folder of the named conversation, or the server's own when the id is missing, is no UUID or
// is not known. A bad id is therefore no error: the caller works on the default repository.
fs::path repo_dir(const SettingsFacts& facts, const std::optional<std::string_view>& convo) {
  if (convo && facts.cwd_of && util::Uuid::parse(*convo)) {
    if (auto dir = facts.cwd_of(*convo)) return *dir;
  }
  return facts.cwd;
}

fs::path config_path(const SettingsFacts& facts, bool repo, const fs::path& dir) {
  return repo ? dir / ".corvane" / "config.yaml" : facts.config_dir / "config.yaml";
}

// The file's bytes, none when it does not exist, or the 500 reply.
std::expected<std::optional<std::string>, Response> read_optional(const fs::path& path) {
  auto bytes = util::read_file(path, kConfigBodyLimit);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a file that does not exist counts as absent. Taking a permission error for absence would
  // show the user an empty config and invite a save over the real one.
  if (bytes.error().os_errno() == ENOENT) return std::optional<std::string>();
  return std::unexpected(json_error(500, fmt::format("cannot read {}: {}", shown(path), bytes.error().message())));
}

// As read_optional, and bytes that are not UTF-8 are the 500 reply.
std::expected<std::optional<std::string>, Response> read_optional_text(const fs::path& path) {
  auto bytes = TRY(read_optional(path));
  if (bytes && !util::is_valid_utf8(*bytes)) {
    return std::unexpected(json_error(500, fmt::format("{} is not valid UTF-8", shown(path))));
  }
  return bytes;
}

// The repository's file is reached only inside the repository, as loading
// reaches it: a checked-out `.corvane` (or file in it) that is a link out
// of it would otherwise let a save overwrite any file, the global one too.
std::optional<Response> repo_link_refusal(const fs::path& dir) {
  // The folder is checked before the file in it, since either can be the link.
  for (const fs::path& p : {dir / ".corvane", dir / ".corvane" / "config.yaml"}) {
    std::error_code ec;
    // The status is that of the link itself, so a link to nothing is still checked. A path that is
    // truly absent is skipped, which lets a first save create it.
    if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) continue;
    if (auto inside = config::resolve_in_repo(p, dir); !inside) {
      return json_error(400, fmt::format("{}: {}", shown(p), inside.error()));
    }
  }
  return std::nullopt;
}

struct ConfigBody {
  std::string scope;
  std::string text;
  std::optional<std::string> base_sha256;
  std::optional<std::string> convo;
};

// Sets `repo` from the scope. The flag means something only when a body is returned, so callers
// must look at the result first.
std::expected<ConfigBody, Response> read_config_body(const SettingsFacts& facts, const Request& request, bool& repo) {
  if (auto refused = require_json_content_type(request)) return std::unexpected(std::move(*refused));
  // Checked before parsing, so an oversized text is never taken apart.
  if (request.body.size() > kConfigBodyLimit) {
    return std::unexpected(json_error(413, fmt::format("request body is larger than {} bytes", kConfigBodyLimit)));
  }
  // The strict reader: a repeated key or a wrong type is refused with its
  // place in the text; unknown keys are skipped.
  ConfigBody body;
  // Without base_sha256 the client says that it saw no file; put_config relies on that difference.
  util::json::Record record("struct ConfigBody");
  record.required("scope", body.scope)
      .required("text", body.text)
      .optional("base_sha256", body.base_sha256)
      .optional("convo", body.convo);
  auto read = util::json::read_text(request.body, [&](util::json::Reader& r) { return record.read(r); });
  if (!read) return std::unexpected(json_error(400, "invalid JSON body: " + read.error().to_string()));
  if (body.scope == "global") {
    repo = false;
  } else if (body.scope == "repo") {
    if (facts.setup_mode)
      return std::unexpected(json_error(400, "only the global config can be saved before setup is complete"));
    repo = true;
  } else {
    return std::unexpected(json_error(400, "scope must be `global` or `repo`"));
  }
  return body;
}

json install_path(const install::PathState& state) { return InstallPath::from_core(state).to_json(); }

// The install state is "current" when the running program is the installed one, "absent" when
// nothing stands at the target, and "other" when something else does or the two cannot be
// compared.
json facts_value(const SettingsFacts& facts) {
  json install;
  if (auto target = install::install_target(facts.dirs)) {
    std::string state = "other";
    std::error_code ec;
    // Equal paths settle it without touching the disk.
    if (facts.exe && facts.exe->native() == target->native()) {
      state = "current";
    } else if (fs::symlink_status(*target, ec).type() == fs::file_type::not_found) {
      state = "absent";
    } else if (facts.exe) {
      std::error_code e1, e2;
      // Resolves links on both sides, so a program started through a link to the target is still
      // "current". If either path fails to resolve, the state stays "other".
      const auto a = fs::canonical(*facts.exe, e1);
      const auto b = fs::canonical(*target, e2);
      if (!e1 && !e2 && a == b) state = "current";
    }
    const std::string path_list = facts.dirs.var ? facts.dirs.var("PATH").value_or("") : "";
    install = {
        {"path", install_path(install::path_state(path_list, *target))}, {"state", state}, {"target", shown(*target)}};
  } else {
    // Keeps the same keys as the branch above, so the client needs no special case.
    install = {{"path", {{"hint", "no install target on this platform"}, {"status", "absent"}}},
               {"state", "absent"},
               {"target", ""}};
  }
  const auto data = util::app_data_dir(facts.dirs);
  return {{"arch", "x86_64"},
          {"data_dir", data ? shown(*data) : std::string()},
          {"exe_path", facts.exe ? shown(*facts.exe) : std::string()},
          {"install", install},
          {"os", "linux"},
          {"version", util::kVersion}};
}

}  // namespace

std::optional<std::string> web_start_problem(const config::WebConfig& web) {
  if (web.reaper_tick_secs == 0) {
    return "general.web.reaper_tick_secs must be at least 1 — it is how often idle sessions are looked for";
  }
  return std::nullopt;
}

std::optional<Response> pinned_refusal(const SettingsFacts& facts) {
  // Setup mode wins over a pinned profile: without a first config there would be no way to get
  // one.
  if (facts.setup_mode || !facts.pinned_profile) return std::nullopt;
  return json_error(403,
                    fmt::format("Settings are disabled while Corvane runs with --profile {}.", *facts.pinned_profile));
}

std::string install_facts(const SettingsFacts& facts) { return facts_value(facts).dump(); }

Response get_config(const SettingsFacts& facts, const Request& request) {
  if (auto refused = pinned_refusal(facts)) return std::move(*refused);
  auto query = read_query(request, true);
  if (!query) return std::move(query.error());
  // A missing scope is unequal to both words, so it gets the same 400, and the dereference below
  // has a value.
  if (query->scope != "global" && query->scope != "repo") return json_error(400, "scope must be `global` or `repo`");
  const bool repo = *query->scope == "repo";
  const fs::path dir = repo_dir(facts, query->convo);
  if (repo) {
    if (auto refused = repo_link_refusal(dir)) return std::move(*refused);
  }
  const fs::path path = config_path(facts, repo, dir);
  // Reads without asking for UTF-8, so that a damaged file can still be opened and mended in
  // Settings.
  auto bytes = read_optional(path);
  if (!bytes) return std::move(bytes.error());
  // The digest is over the raw bytes, not the shown text, so it matches what put_config computes
  // even if decoding replaced something. An absent file gives exists false, a null digest and
  // empty text; an empty file exists and has a digest.
  json reply = {{"exists", bytes->has_value()},
                {"path", shown(path)},
                {"scope", *query->scope},
                {"sha256", *bytes ? json(util::sha256_hex(**bytes)) : json(nullptr)},
                {"text", *bytes ? util::decode_lossy(**bytes) : std::string()}};
  return json_ok(reply);
}

// Every refusal comes before the write, so a failed check leaves the config as it was.
Response put_config(const SettingsFacts& facts, const Request& request) {
  if (auto refused = pinned_refusal(facts)) return std::move(*refused);
  bool repo = false;
  auto body = read_config_body(facts, request, repo);
  if (!body) return std::move(body.error());
  const fs::path dir = repo_dir(facts, body->convo);
  const fs::path path = config_path(facts, repo, dir);
  if (repo) {
    // Comes before the lock, which is taken on the very folder that may be a link.
    if (auto refused = repo_link_refusal(dir)) return std::move(*refused);
  }

  // The check and the save are one step, in this process and any other: a
  // second save from the same base waits here and then sees the digest the
  // first one left.
  auto held = config::ConfigFolderLock::acquire(path.parent_path());
  if (!held) return json_error(500, fmt::format("cannot save {}: {}", shown(path), held.error().full()));
  // Read under the lock; bytes read earlier could be out of date by the time of the save.
  auto current = read_optional(path);
  if (!current) return std::move(current.error());
  const std::optional<std::string> digest = *current ? std::optional(util::sha256_hex(**current)) : std::nullopt;
  // Both sides may be none: no base and no file is a first save and passes. No base but a file, or
  // a base whose file is gone, is a 409 like any other change.
  if (digest != body->base_sha256) {
    return json_error(
        409, fmt::format("{} changed on disk since you opened Settings — reload to see the new version.", shown(path)));
  }
  auto checked = check_draft(facts, repo, body->text, dir);
  if (!checked) return std::move(checked.error());
  // A file in the old layout is kept aside before the save replaces it, and if that fails nothing
  // is saved. Text that is not UTF-8 cannot be judged, so it skips this step.
  if (*current && util::is_valid_utf8(**current) && config::text_is_legacy(**current)) {
    auto kept = config::migrate::keep_pre024(path, **current);
    if (!kept) return json_error(500, kept.error().to_string());
  }
  // Takes the lock already held, so there is no gap between the comparison and the write.
  auto saved = config::save_config_locked(*held, body->text);
  if (!saved) return json_error(500, fmt::format("cannot save {}: {}", shown(path), saved.error().full()));
  // The digest is that of the text just saved, so the client can use it as the base of its next
  // save without loading again.
  json reply = {{"applies_on_next_new", true},
                {"backup", saved->backup ? json(shown(*saved->backup)) : json(nullptr)},
                {"path", shown(path)},
                {"restart_required", checked->restart_required},
                {"sha256", util::sha256_hex(body->text)}};
  return json_ok(reply);
}

// The shared reply for a draft that reads as a request but not as a config; each problem carries
// its place, so the form can show it at the field.
Response config_invalid(std::span<const config::ConfigError> problems) {
  return json_reply(422, {{"error", "config is not valid"}, {"errors", json(config::to_json(problems))}});
}

// Placed at general.web.token although the bind address triggers it, since setting a token is the
// remedy the message names.
config::ConfigError w1_error(const config::SocketAddress& bind) {
  return {config::ConfigFileKind::Global, config::at({}, {"general", "web", "token"}),
          fmt::format("\"{}\" is reachable from other devices and requires an access token.", bind.to_string())};
}

// Checks a draft as it would load: the text stands in for one of the two files and the other comes
// from disk. Nothing is written.
std::expected<CheckedDraft, Response> check_draft(const SettingsFacts& facts, bool repo, std::string_view text,
                                                  const fs::path& repo_dir) {
  const fs::path global_path = config_path(facts, false, repo_dir);
  const fs::path repo_path = config_path(facts, true, repo_dir);
  // Skills depend on the repository, so the names the draft is checked against come from the same
  // folder as its config.
  const std::vector<std::string> skill_names = skills::load_default_skills(repo_dir, facts.dirs).registry.names();
  std::expected<config::Config, config::ConfigErrors> parsed;
  if (repo) {
    auto global = TRY(read_optional_text(global_path));
    // A repository config is parsed together with the global one, so there must be one on disk
    // first.
    if (!global) {
      return std::unexpected(
          json_error(400, fmt::format("{} does not exist — save the global config first", shown(global_path))));
    }
    parsed = config::Config::parse({global_path, std::move(*global)},
                                   config::ConfigSource{repo_path, std::string(text)}, skill_names);
  } else {
    // The repository's file is optional, but if present it is parsed too, and a problem in it can
    // refuse a global draft.
    auto other = TRY(read_optional_text(repo_path));
    std::optional<config::ConfigSource> repo_source;
    if (other) repo_source = config::ConfigSource{repo_path, std::move(*other)};
    parsed = config::Config::parse({global_path, std::string(text)}, repo_source, skill_names);
  }
  if (!parsed) return std::unexpected(config_invalid(parsed.error()));
  CheckedDraft checked;
  // Bind address, token and restart are looked at for global drafts only; a repository draft is
  // done once it parses.
  if (!repo) {
    // A token from the command line or the environment outlives the file's.
    const auto& web = parsed->general.web;
    const bool token_from_outside =
        facts.token_source == boot::TokenSource::Cli || facts.token_source == boot::TokenSource::Env;
    // A token of nothing but spaces counts as none.
    const bool file_token = web.token && !util::trim_whitespace(*web.token).empty();
    if (!token_from_outside && !file_token && !config::is_loopback(web.bind)) {
      const config::ConfigError exposed = w1_error(web.bind);
      return std::unexpected(config_invalid({&exposed, 1}));
    }
    // What the web server refuses at start is refused here too.
    if (auto problem = web_start_problem(web)) {
      // The place is fixed to reaper_tick_secs, so a new rule in web_start_problem about another
      // key would need its own place here.
      const config::ConfigError refused{config::ConfigFileKind::Global,
                                        config::at({}, {"general", "web", "reaper_tick_secs"}), std::move(*problem)};
      return std::unexpected(config_invalid({&refused, 1}));
    }
    // In setup mode, or with no running config to compare with, no restart is reported.
    if (!facts.setup_mode && facts.running) checked.restart_required = config::boot_only_diff(*facts.running, *parsed);
  }
  // Moves the warnings out, so `parsed` must not be needed for them after this line.
  checked.warnings = std::move(parsed->warnings);
  return checked;
}

Response validate_config(const SettingsFacts& facts, const Request& request) {
  if (auto refused = pinned_refusal(facts)) return std::move(*refused);
  bool repo = false;
  auto body = read_config_body(facts, request, repo);
  if (!body) return std::move(body.error());
  // Takes no lock and does not compare base_sha256: this judges only the text, so a draft can pass
  // here and still meet a 409 when saved.
  auto checked = check_draft(facts, repo, body->text, repo_dir(facts, body->convo));
  if (!checked) return std::move(checked.error());
  return json_ok({{"ok", true}, {"restart_required", checked->restart_required}, {"warnings", checked->warnings}});
}

// Gathers what the page needs to open. Trouble with a config file must not stop it, so a file that
// cannot be read just leaves its flag false.
std::string settings_snapshot(const SettingsFacts& facts, std::optional<std::string_view> convo) {
  const fs::path global = facts.config_dir / "config.yaml";
  const fs::path repo = config_path(facts, true, repo_dir(facts, convo));
  bool legacy = false;
  if (auto bytes = util::read_file(global, kConfigBodyLimit); bytes && util::is_valid_utf8(*bytes)) {
    legacy = config::text_is_legacy(*bytes);
  }
  const fs::path dir = repo_dir(facts, convo);
  json skill_names = skills::load_default_skills(dir, facts.dirs).registry.names();
  std::error_code ec;
  // On errors other than absence the type is not not_found either, so the error code must be
  // tested too, or an unreadable path would count as existing.
  const bool repo_exists = fs::symlink_status(repo, ec).type() != fs::file_type::not_found && !ec;
  json mcp = json::array();
  if (!facts.setup_mode) {
    for (const auto& m : facts.mcps) {
      // Disabled is asked first, so a server switched off is never shown as failed for not being
      // connected.
      mcp.push_back({{"name", m.name}, {"state", !m.enabled ? "disabled" : m.connected ? "connected" : "failed"}});
    }
  }
  // `settings_available` is the reverse of the condition in pinned_refusal; the two must change
  // together.
  json snapshot = {
      {"boot",
       {{"bind", facts.bind},
        {"edition", "full"},
        {"tls", facts.tls},
        {"token_source", boot::to_string(facts.token_source)}}},
      {"builtin_persona", assembly::builtin_persona()},
      {"builtin_tools",
       {"bash", "bash_bg", "doc_index", "doc_search", "fetch_page", "fetch_url", "file_create", "file_insert",
        "file_read", "file_str_replace", "list_directory", "pdf_read", "powershell", "powershell_bg", "think", "todo",
        "view_image", "web_search"}},
      {"facts", facts_value(facts)},
      {"global_path", shown(global)},
      {"legacy_layout", legacy},
      {"mcp_status", mcp},
      {"migrate_error", facts.migrate_error ? json(*facts.migrate_error) : json(nullptr)},
      {"needs_setup", facts.setup_mode},
      {"repo_exists", repo_exists},
      {"repo_path", shown(repo)},
      {"settings_available", facts.setup_mode || !facts.pinned_profile},
      {"skills", skill_names},
      {"tab_names", {"directory", "session", "todo", "files", "tasks", "bash", "agents", "settings"}},
  };
  // Some values come from outside, such as skill names and error texts. By default dump throws on
  // bytes that are not UTF-8; with replace they become the replacement character and the page
  // still opens.
  return snapshot.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_settings_path(std::string_view path) {
  // Whole paths only: "/api/config/" or anything deeper is not matched.
  return path == "/api/settings" || path == "/api/config" || path == "/api/config/validate" || path == "/api/pairing";
}

// None means that the request is not answered here and the router goes on, in the end to its JSON
// 404.
std::optional<Response> settings_route(const SettingsFacts& facts, const Request& request) {
  const std::string_view path = request.path();
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (path == "/api/settings") {
    // The method is checked before the profile, so a wrong one gets 405 even while settings are
    // disabled.
    if (!get) return method_not_allowed("GET,HEAD");
    if (auto refused = pinned_refusal(facts)) return std::move(*refused);
    // Scope is switched off, so a "scope" in this query is ignored instead of read.
    auto query = read_query(request, false);
    if (!query) return std::move(query.error());
    return Response::json(200, settings_snapshot(facts, query->convo));
  }
  if (path == "/api/config") {
    // The pinned-profile check sits inside each handler, so a handler added here has to make it
    // itself.
    if (get) return get_config(facts, request);
    if (request.method == "PUT") return put_config(facts, request);
    if (request.method == "POST") return std::nullopt;  // not a save: the JSON 404
    return method_not_allowed("GET,HEAD,PUT,POST");
  }
  if (path == "/api/config/validate") {
    if (request.method == "POST") return validate_config(facts, request);
    return method_not_allowed("POST");
  }
  return std::nullopt;
}

}  // namespace corvane::webserver
