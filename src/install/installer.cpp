/*
 * Installs the running program by copying it and its plugins under the home, then reports the
 * result. install_binary finds the source and the target and hands them to install_binary_to,
 * which resolves both, stops early when they are the same file, places the plugins and last swaps
 * in the program. Program and plugins alike go through copy_to_temp and a rename within one
 * folder, so a reader sees either the old file or the new one.
 */
#include "install/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "cloud/store/keyring.h"
#include "content/media_plugin.h"
#include "util/file.h"
#include "util/text.h"

namespace corvane::install {
namespace fs = std::filesystem;
namespace {

// Far above any build of the program; a source past it is not one.
constexpr off_t kMaxBinaryBytes = off_t{1} << 30;

// The error number comes in as an argument because building the message could change errno. It is
// also kept in os_errno, where callers can test it.
InstallError os_failure(std::string_view call, const fs::path& path, int err) {
  return InstallError::io(fmt::format("{} {}: {}", call, util::display_path(path), util::os_message(err)), err);
}

std::expected<fs::path, InstallError> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) return std::unexpected(os_failure("canonicalize", p, ec.value()));
  return out;
}

// Follows links, so a broken link counts as absent, as does a path that cannot be looked up.
bool exists_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// At most `limit` bytes; a source that grows past them is refused.
std::expected<void, InstallError> copy_bytes(const util::Fd& from, const util::Fd& to, off_t limit,
                                             const fs::path& source, const fs::path& temp) {
  // The size check in copy_to_temp sees one moment only, so the limit is applied again to the
  // bytes really read. Going past it gets its own message; other failures keep the text of the
  // file error.
  auto copied = util::copy_to_end(from, source, to, temp, static_cast<std::uint64_t>(limit));
  if (copied) return {};
  if (std::holds_alternative<util::FileError::TooLarge>(copied.error().kind)) {
    return std::unexpected(
        InstallError::io(fmt::format("{} grew past {} bytes while it was copied", util::display_path(source), limit)));
  }
  return std::unexpected(InstallError::io(copied.error()));
}

// On success temp is a complete, synced file with mode 0755, and renaming it into place is left to
// the caller. On failure after the create, the file is removed again.
std::expected<void, InstallError> copy_to_temp(const fs::path& source, const fs::path& temp) {
  util::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(os_failure("open", source, errno));
  struct stat st {};
  // Asks the open descriptor rather than the path, so the file checked is the file copied even if
  // the name is replaced meanwhile.
  if (::fstat(in.get(), &st) != 0) return std::unexpected(os_failure("fstat", source, errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(InstallError::io(util::display_path(source) + " is not a regular file"));
  }
  if (st.st_size > kMaxBinaryBytes) {
    return std::unexpected(InstallError::io(fmt::format("{} is {} bytes, over the limit of {} bytes",
                                                        util::display_path(source), st.st_size, kMaxBinaryBytes)));
  }
  // Exclusive and never through a link: whatever lies at the temporary
  // name already (a planted file or link) fails the install instead of
  // being written through.
  util::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(os_failure("create", temp, errno));
  auto done = [&]() -> std::expected<void, InstallError> {
    if (auto ok = copy_bytes(in, out, kMaxBinaryBytes, source, temp); !ok) return ok;
    // The file was created 0600, so other users cannot open it while it is incomplete. fchmod sets
    // exactly 0755, where a mode given to open would be cut by the umask.
    if (::fchmod(out.get(), 0755) != 0) return std::unexpected(os_failure("fchmod", temp, errno));
    // The data must reach the disk before the caller's rename; otherwise a power cut could leave
    // the final name on an empty or partial file.
    if (::fsync(out.get()) != 0) return std::unexpected(os_failure("fsync", temp, errno));
    if (out.close() != 0) return std::unexpected(os_failure("close", temp, errno));
    return {};
  }();
  if (!done) {
    out.close();
    ::unlink(temp.c_str());  // ours: created exclusively above
  }
  return done;
}

// `source` copied to `target` through a temporary sibling renamed over it.
std::expected<void, InstallError> copy_over(const fs::path& source, const fs::path& target) {
  fs::path temp = target;
  // Keeps the old extension inside the new one: for process 1234, libcorvane_media.so becomes
  // libcorvane_media.so.tmp1234.
  temp.replace_extension(temp.extension().string() + ".tmp" + std::to_string(::getpid()));
  if (auto copied = copy_to_temp(source, temp); !copied) return copied;
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(os_failure("rename", temp, errno));
  return {};
}

// The program's plugins, which go where the installed program looks for
// them, and what it cannot do without each.
struct Plugin {
  const char* file;
  const char* without;
};
constexpr Plugin kPlugins[] = {
    {content::kPluginFile, "the installed program cannot read PDF or WebP files"},
    {cloud::kKeyringPluginFile, "the installed program's Cloud Mode cannot use the system keyring"},
};

// A plugin of the program at `program`: beside it, or in ../lib/corvane
// from it (as the loader looks); none when neither holds one.
std::optional<fs::path> plugin_of(const fs::path& program, const char* file) {
  // For /opt/bin/corvane this looks in /opt/bin and then in /opt/lib/corvane, and the first
  // regular file wins. stat follows links, so a link to a regular file will do.
  for (const fs::path& dir : {program.parent_path(), program.parent_path().parent_path() / "lib" / "corvane"}) {
    const fs::path found = dir / file;
    struct stat st {};
    if (::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return found;
  }
  return std::nullopt;
}

// Puts the program's plugins in ../lib/corvane from `target`, where the
// installed program finds them; the notes say which were not found.
std::expected<std::vector<std::string>, InstallError> install_plugins(const fs::path& program, const fs::path& target) {
  std::vector<std::string> notes;
  const fs::path dir = target.parent_path().parent_path() / "lib" / "corvane";
  for (const Plugin& plugin : kPlugins) {
    const auto found = plugin_of(program, plugin.file);
    if (!found) {
      // A missing plugin is not an error: the install goes on, and a copy already in the target's
      // lib folder stays as it is.
      notes.push_back(fmt::format("No {} beside {}: {}.", plugin.file, util::display_path(program), plugin.without));
      continue;
    }
    const fs::path installed = dir / plugin.file;
    std::error_code ec;
    // A plugin that already is the installed file needs no copy. On a first install the comparison
    // fails on the missing file and gives false, so the copy goes ahead.
    if (fs::equivalent(*found, installed, ec)) continue;
    if (auto made = util::create_dirs(dir, 0777); !made) return std::unexpected(InstallError::io(made.error()));
    if (auto copied = copy_over(*found, installed); !copied) return std::unexpected(copied.error());
  }
  (void)util::sync_dir(dir);
  return notes;
}

}  // namespace

std::string_view to_string(InstallAction action) {
  switch (action) {
    case InstallAction::AlreadyCurrent: return "already_current";
    case InstallAction::Installed: return "installed";
    case InstallAction::Replaced: break;
  }
  return "replaced";
}

std::string_view restart_note() {
  return "A running Corvane keeps the old binary until it restarts — systemctl --user restart corvane (Linux), log "
         "out/in (macOS), or restart the Corvane task (Windows).";
}

std::optional<fs::path> install_target(const util::DirEnv& env) {
  std::optional<fs::path> home;
  if (auto h = env.var("HOME"); h && !h->empty()) {
    home = fs::path(*h);
  } else {
    home = env.user_home();
  }
  if (!home) return std::nullopt;
  return *home / ".local" / "bin" / "corvane";
}

std::expected<InstallOutcome, InstallError> install_binary() {
  std::error_code ec;
  // Reads only the text of the link and leaves resolving it to install_binary_to. A binary gone
  // from its path is therefore reported there as an Io error, not as CurrentExe.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(
        InstallError{InstallError::Kind::CurrentExe, util::os_error_text(ec.value()), {}, ec.value()});
  }
  auto target = install_target();
  if (!target) return std::unexpected(InstallError::io("no install target for this platform"));
  return install_binary_to(exe, *target);
}

std::expected<InstallOutcome, InstallError> install_binary_to(const fs::path& source, const fs::path& target) {
  // Resolving the source first makes a bad path fail before anything is written, and a program
  // started through a link is known by its real file.
  auto src = canonical_of(source);
  if (!src) return std::unexpected(src.error());
  if (exists_following(target)) {
    auto dst = canonical_of(target);
    if (!dst) return std::unexpected(dst.error());
    // Returns before the plugins are looked at and with no notes, since no file was replaced and
    // no restart is needed.
    if (*dst == *src) return InstallOutcome{*src, target, InstallAction::AlreadyCurrent, {}};
  }
  // The plugins first: a program in place never goes without them.
  auto plugin_notes = install_plugins(*src, target);
  if (!plugin_notes) return std::unexpected(plugin_notes.error());
  const fs::path dir = target.parent_path();
  if (auto made = util::create_dirs(dir, 0777); !made) return std::unexpected(InstallError::io(made.error()));
  fs::path temp = target;
  // The name corvane has no extension, so for process 1234 this gives corvane.tmp1234 in the
  // target's own folder, which keeps the rename within one directory.
  temp.replace_extension("tmp" + std::to_string(::getpid()));
  if (auto copied = copy_to_temp(*src, temp); !copied) return std::unexpected(copied.error());
  // Must be asked before the rename, after which the target exists in either case. A broken link
  // at the target counts as a fresh install; the rename replaces the link itself, not what it
  // points to.
  const bool existed = exists_following(target);
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(os_failure("rename", temp, errno));
  (void)util::sync_dir(dir);  // the copy is in place; only its durability across a power cut is at stake
  InstallOutcome outcome{
      *src, target, existed ? InstallAction::Replaced : InstallAction::Installed, {std::string(restart_note())}};
  for (std::string& note : *plugin_notes) outcome.notes.push_back(std::move(note));
  return outcome;
}

// Walks the list in order and compares paths without resolving links. With
// /usr/bin:/home/a/.local/bin and the target /home/a/.local/bin/corvane, an existing
// /usr/bin/corvane is remembered and the second entry matches, giving Shadowed; without that file
// the result is OnPath. When no entry matches the answer is Absent, even if another corvane was
// found.
PathState path_state(std::string_view path_list, const fs::path& target) {
  Absent absent{R"(Add to your shell profile:  export PATH="$HOME/.local/bin:$PATH")"};
  const fs::path name = target.filename();
  if (name.empty()) return absent;
  std::optional<fs::path> earlier;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path_list.find(':', start);
    const std::string_view dir =
        path_list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    const fs::path candidate = fs::path(dir) / name;
    if (candidate == target) {
      if (earlier) return Shadowed{*earlier};
      return OnPath{};
    }
    std::error_code ec;
    // Only the first hit is kept, the one that comes earliest on PATH. An empty entry gives a
    // relative name, which is looked up in the working directory.
    if (!earlier && fs::exists(candidate, ec)) earlier = candidate;
    // Tested after the entry is handled, so the last entry is still examined, as is the single
    // empty entry of an empty list.
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return absent;
}

std::string format_install_result(const InstallOutcome& outcome, std::string_view path_list) {
  std::string out = fmt::format("Target: {}\nSource: {}\nAction: {}\n", util::display_path(outcome.target),
                                util::display_path(outcome.source), to_string(outcome.action));
  const PathState state = path_state(path_list, outcome.target);
  if (std::holds_alternative<OnPath>(state)) {
    out += "PATH: on PATH\n";
  } else if (const auto* s = std::get_if<Shadowed>(&state)) {
    out += "PATH: shadowed by " + util::display_path(s->by) + "\n";
  } else {
    out += "PATH: not on PATH — " + std::get<Absent>(state).hint + "\n";
  }
  if (!outcome.notes.empty()) {
    out += "Notes:\n";
    for (const auto& n : outcome.notes) out += "  - " + n + "\n";
  }
  return out;
}

void print_install_result(const InstallOutcome& outcome) {
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is unset, and a string_view must not be made from null.
  const std::string text = format_install_result(outcome, path ? path : "");
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corvane::install
