// The replay of a conversation file's patch journal (`settle_patch`), on
// journals of any content: the input is what follows the journal's magic
// line, and the target signs it with the digest a whole journal ends with,
// so the fuzzer reaches past the digest to the records. Besides not
// crashing: the file ends as a plain reading of the records says (patched
// when they are whole and name this file, else untouched), the journal is
// empty afterwards, and a whole journal with one byte more is not applied.
// The first byte, when odd, puts the file's own identity in the records.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "edits.h"
#include "storage/patch_journal.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
namespace storage = corvane::storage;
using corvane::fuzz::check;

constexpr std::string_view kMagic = "corvane-patch 1\n";
constexpr std::string_view kBefore = "{\n  \"id\": \"conversation\",\n  \"messages\": []\n}\n";
// Larger files are left alone: a patch may grow the file to any length.
constexpr std::uint64_t kMaxModelSize = 1 << 20;

// The file as the records say it becomes, read here in a way of our own;
// none when the records are not whole or not for `self`.
std::optional<std::string> patched(std::string_view records, const storage::FileIdentity& self, std::string file) {
  const auto number = [&]() -> std::optional<std::uint64_t> {
    if (records.size() < 8) return std::nullopt;
    std::uint64_t v = 0;
    std::memcpy(&v, records.data(), 8);
    records.remove_prefix(8);
    return v;
  };
  const auto device = number();
  const auto inode = number();
  const auto size = number();
  const auto count = number();
  if (!count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto offset = number();
    const auto length = offset ? number() : std::nullopt;
    if (!length || records.size() < *length || *length > *size || *offset > *size - *length) return std::nullopt;
    if (*offset + *length > file.size()) file.resize(*offset + *length, '\0');
    file.replace(*offset, *length, records.substr(0, *length));
    records.remove_prefix(*length);
  }
  if (!records.empty()) return std::nullopt;
  if (*device != std::uint64_t(self.device) || *inode != std::uint64_t(self.inode)) return std::nullopt;
  file.resize(*size, '\0');
  return file;
}

// A size past the cap in the records makes the input one to skip.
bool small_enough(std::string_view records) {
  if (records.size() < 24) return true;
  std::uint64_t size = 0;
  std::memcpy(&size, records.data() + 16, 8);
  return size <= kMaxModelSize;
}

// A folder of this run's own, in memory where there is such a file system,
// removed when the run ends.
const fs::path& folder() {
  struct Folder {
    fs::path path;
    Folder() {
      const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      path = base / ("corvane-journal-fuzz-" + std::to_string(::getpid()));
      fs::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder dir;
  return dir.path;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file after settling `journal`, checked to leave the journal empty.
std::string settle(const fs::path& file, std::string_view journal) {
  write_all(file, kBefore);
  write_all(storage::patch_journal_of(file), journal);
  check(storage::settle_patch(file).has_value(), "a journal that fails to settle");
  check(fs::file_size(storage::patch_journal_of(file)) == 0, "a journal left full");
  return read_all(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string records(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!small_enough(records)) return 0;
  const fs::path file = folder() / "conversation.json";
  write_all(file, kBefore);
  storage::FileIdentity self{};
  {
    struct stat st {};
    check(::stat(file.c_str(), &st) == 0, "the file is there");
    self = {st.st_dev, st.st_ino};
  }
  if ((data[0] & 1) && records.size() >= 16) {
    const auto device = std::uint64_t(self.device);
    const auto inode = std::uint64_t(self.inode);
    std::memcpy(records.data(), &device, 8);
    std::memcpy(records.data() + 8, &inode, 8);
  }
  std::string journal = std::string(kMagic) + records;
  journal += corvane::util::sha256_hex(journal);

  const auto expected = patched(records, self, std::string(kBefore));
  check(settle(file, journal) == expected.value_or(std::string(kBefore)), "the file is not as the records say");
  check(settle(file, journal + char(data[0])) == kBefore, "a journal with a byte more was applied");
  return 0;
}
