#include "webserver/tls/local_ca.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "util/file.h"
#include "util/sha256.h"
#include "util/text.h"
#include "webserver/tls/ossl.h"
#include "webserver/tls/x509_build.h"

namespace corvane::webserver::tls {
namespace fs = std::filesystem;
namespace {

// A PEM certificate or key is a few kilobytes.
constexpr std::size_t kMaxPemBytes = 64 * 1024;
// Creating a CA takes milliseconds; a lock held far longer is held by a
// process that hangs.
constexpr std::chrono::seconds kLockWait{10};

util::Error error(std::string text) { return util::Error(std::move(text)); }
util::Error wrapped(util::Error e, std::string context) {
  e.wrap(std::move(context));
  return e;
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string os(int err) { return util::os_error_text(err); }

// The folder and its parents; the folder itself private to the user.
std::expected<void, util::Error> make_dir(const fs::path& dir) {
  const std::string context = "creating " + util::display_path(dir);
  if (auto made = util::create_dirs(dir.parent_path(), 0777); !made) {
    return std::unexpected(wrapped(util::to_error(made.error()), context));
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(wrapped(error(os(errno)), context));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(wrapped(error(os(errno)), context));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(wrapped(error("it exists and is not a directory"), context));
  if (st.st_uid != ::geteuid()) return std::unexpected(wrapped(error("it belongs to another user"), context));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(wrapped(error(os(errno)), "setting 0700 on " + util::display_path(dir)));
  }
  return {};
}

// Held while a CA is created, so that two processes never make two.
class CreationLock {
 public:
  static std::expected<CreationLock, util::Error> take(const fs::path& dir) {
    const fs::path path = dir / ".ca.lock";
    util::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(wrapped(error(os(errno)), "opening " + util::display_path(path)));
    const auto give_up = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return std::unexpected(wrapped(error(os(errno)), "locking " + util::display_path(path)));
      }
      if (std::chrono::steady_clock::now() >= give_up) {
        return std::unexpected(error("another process holds " + util::display_path(path)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return CreationLock(std::move(fd));
  }

 private:
  explicit CreationLock(util::Fd fd) : fd_(std::move(fd)) {}
  util::Fd fd_;  // closing it releases the lock
};

// `bytes` takes the place of `target` through a new temporary sibling.
std::expected<void, util::Error> replace(const fs::path& target, std::string_view bytes, mode_t mode) {
  const fs::path temp = target.parent_path() / util::temp_file_name(target.filename().string());
  const std::string context = "writing " + util::display_path(target);
  if (mode == 0600) {
    if (auto ok = write_private(temp, bytes); !ok) return std::unexpected(wrapped(ok.error(), context));
  } else if (auto ok = util::write_new_file(temp, bytes, {.mode = mode}); !ok) {
    return std::unexpected(wrapped(util::to_error(ok.error()), context));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(wrapped(error(os(err)), context));
  }
  return {};
}

std::expected<std::string, util::Error> read_pem(const fs::path& path) {
  auto text = util::read_file(path, kMaxPemBytes, {.follow_symlinks = false});
  if (!text) return std::unexpected(wrapped(util::to_error(text.error()), "reading " + util::display_path(path)));
  return std::move(*text);
}

std::expected<LocalCa, util::Error> load_files(const fs::path& dir) {
  const fs::path cert_path = dir / kCaCertFile;
  const fs::path key_path = dir / kCaKeyFile;
  auto cert_pem = read_pem(cert_path);
  if (!cert_pem) return std::unexpected(cert_pem.error());
  auto key_pem = read_pem(key_path);
  if (!key_pem) return std::unexpected(key_pem.error());
  // A key others could have read signs for anyone who read it.
  struct stat st {};
  if (::lstat(key_path.c_str(), &st) == 0 && ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())) {
    return std::unexpected(error(fmt::format(
        "the CA key {} is not private to this user (mode {:04o}); make it so (chmod 600) or remove the folder "
        "to make a new CA",
        util::display_path(key_path), st.st_mode & 07777)));
  }
  auto key_bio = ossl::read_buffer(*key_pem);
  ossl::Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected(ossl::failure("CA private key did not parse"));
  auto cert_bio = ossl::read_buffer(*cert_pem);
  ossl::Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return std::unexpected(ossl::failure("CA certificate PEM did not parse"));
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(error(fmt::format("the CA certificate {} does not belong to the key {}",
                                             util::display_path(cert_path), util::display_path(key_path))));
  }
  return LocalCa{std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free),
                 std::shared_ptr<X509>(cert.release(), X509_free), std::move(*cert_pem)};
}

std::expected<LocalCa, util::Error> create(const fs::path& dir) {
  auto key = new_p256_key();
  if (!key) return std::unexpected(wrapped(key.error(), "generating CA key pair"));
  auto cert = build_ca_certificate(key->get());
  if (!cert) return std::unexpected(wrapped(cert.error(), "self-signing the CA certificate"));
  auto cert_pem = certificate_pem(cert->get());
  if (!cert_pem) return std::unexpected(wrapped(cert_pem.error(), "self-signing the CA certificate"));
  auto key_pem = private_key_pem(key->get());
  if (!key_pem) return std::unexpected(wrapped(key_pem.error(), "generating CA key pair"));

  const fs::path cert_path = dir / kCaCertFile;
  // The old certificate goes first: from the moment the new key is in
  // place, no certificate of another key is left beside it.
  if (::unlink(cert_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(wrapped(error(os(errno)), "removing " + util::display_path(cert_path)));
  }
  if (auto ok = replace(dir / kCaKeyFile, *key_pem, 0600); !ok) return std::unexpected(ok.error());
  if (auto ok = replace(cert_path, *cert_pem, 0644); !ok) return std::unexpected(ok.error());
  (void)util::sync_dir(dir);  // both are in place; only durability across a power cut is at stake
  return LocalCa{std::shared_ptr<EVP_PKEY>(key->release(), EVP_PKEY_free),
                 std::shared_ptr<X509>(cert->release(), X509_free), std::move(*cert_pem)};
}

std::mutex& creation_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::expected<fs::path, util::Error> default_tls_dir(const util::DirEnv& env) { return util::tls_dir(env); }

std::expected<LocalCa, util::Error> load_ca(const fs::path& dir) { return load_files(dir); }

std::expected<LocalCa, util::Error> load_or_create_ca(const fs::path& dir) {
  const auto both = [&] { return present(dir / kCaCertFile) && present(dir / kCaKeyFile); };
  if (both()) return load_files(dir);
  std::lock_guard in_process(creation_mutex());
  if (auto ok = make_dir(dir); !ok) return std::unexpected(ok.error());
  auto lock = CreationLock::take(dir);
  if (!lock) return std::unexpected(lock.error());
  // Another thread or process may have made it while this one waited.
  if (both()) return load_files(dir);
  return create(dir);
}

std::string der_fingerprint(std::span<const unsigned char> der) {
  return "sha256:" + util::sha256_hex({reinterpret_cast<const char*>(der.data()), der.size()});
}

std::expected<std::string, util::Error> ca_fingerprint(const fs::path& dir) {
  auto ca = load_ca(dir);
  if (!ca) return std::unexpected(ca.error());
  unsigned char* der = nullptr;
  const int size = i2d_X509(ca->cert.get(), &der);
  if (size <= 0) return std::unexpected(ossl::failure("CA certificate PEM did not parse"));
  std::string out = der_fingerprint({der, static_cast<std::size_t>(size)});
  OPENSSL_free(der);
  return out;
}

std::expected<void, util::Error> write_private(const fs::path& path, std::string_view bytes) {
  if (auto ok = util::write_new_file(path, bytes, {.mode = 0600}); !ok)
    return std::unexpected(util::to_error(ok.error()));
  return {};
}

}  // namespace corvane::webserver::tls
