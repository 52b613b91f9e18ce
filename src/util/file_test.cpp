/*
 * These tests run the file helpers against real files in temporary directories and compare what is
 * left on disk: bytes, permission bits, directory listings and the exact text or errno of each
 * error. Small local helpers write, read and list files through the standard library and lstat, so
 * the results are checked independently of the code under test. Where timing or blocking matters,
 * real pipes, FIFOs, a second thread and a forked child stand in for the outside world. Several
 * tests change the umask or the file-size limit, which belong to the whole process, so each puts
 * the old value back before going on.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace corvane::util {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can already read the bytes. It truncates an existing file and follows a symbolic link.
void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists; tests that need this also check the directory listing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a link would show its own bits and not those of its target. The mask keeps the
// permission, set-id and sticky bits; a missing path gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Directory order is unspecified, hence the sort. Names starting with a dot are listed too, so a
// leftover temporary file makes a comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// "ok:<bytes>" or the error's message.
std::string outcome(const std::expected<std::string, FileError>& r) { return r ? "ok:" + *r : r.error().message(); }

TEST(UtilFd, OwnsItsDescriptor) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    // F_GETFD answers two questions at once: it returns -1 on a closed descriptor, and here the
    // close-on-exec flag must also have survived both moves.
    EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed with its last owner

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  { EXPECT_EQ(Fd(raw).release(), raw); }
  EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // released: still open
  // After release() nothing owns the number, so a new owner has to take it or the descriptor would
  // leak.
  Fd owned(raw);
  // An explicit close reports its result and empties the owner, so the destructor has nothing left
  // to close. A second close could hit an unrelated file that had been given the same number.
  EXPECT_EQ(owned.close(), 0);
  EXPECT_FALSE(owned);
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

// Whatever it is given is closed: at once, or (the last hold on a file no
// longer linked) soon, on the thread kept for it.
TEST(UtilFd, ClosedInTheBackgroundOrAtOnce) {
  test::TempDir dir;
  // The unlink comes after the open, so the returned descriptor is the last hold on the file and
  // closing it frees the storage.
  const auto open_file = [&](const std::string& name, std::size_t size, bool unlinked) {
    const fs::path path = dir / name;
    EXPECT_TRUE(write_new_file(path, std::string(size, 'x'), {.mode = 0600, .sync = false}));
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (unlinked) ::unlink(path.c_str());
    return raw;
  };
  struct Case {
    const char* name;
    std::size_t size;
    bool unlinked;
  };
  // Size and link state vary separately: 3 << 20 is 3145728 bytes against 10, and a file that
  // still has its name keeps its storage when the descriptor is closed.
  for (const Case& c : {Case{"large-linked", 3 << 20, false}, Case{"small-unlinked", 10, true},
                        Case{"large-unlinked", 3 << 20, true}}) {
    SCOPED_TRACE(c.name);
    const int raw = open_file(c.name, c.size, c.unlinked);
    ASSERT_GE(raw, 0);
    close_in_background(Fd(raw));
    // The close may happen on another thread, so the test polls. The loop ends on success or after
    // ten seconds, and the check after it decides which it was; the steady clock is immune to
    // changes of the wall time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::fcntl(raw, F_GETFD) != -1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  }
  close_in_background(Fd());  // nothing to close
}

TEST(UtilReadFile, RegularFilesOnlyAndNeverBlocks) {
  test::TempDir dir;
  put(dir / "text", "hello");
  put(dir / "empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: opening it to read would block
  fs::create_symlink(dir / "text", dir / "link");
  // Together with the direct /dev/zero case this shows that, when links are followed, the kind is
  // judged on what the link leads to.
  fs::create_symlink("/dev/zero", dir / "zero");
  const std::string d = dir.path().native();

  struct Case {
    fs::path path;
    // The cap is inclusive: the five bytes of "hello" pass with a cap of 5 and fail with 4, and an
    // empty file passes with 0.
    std::size_t cap;
    ReadOptions options;
    std::string want;
  };
  const Case cases[] = {
      {dir / "text", 5, {}, "ok:hello"},
      {dir / "text", 4, {}, d + "/text is 5 bytes, over the limit of 4 bytes"},
      {dir / "empty", 0, {}, "ok:"},
      {dir / "missing", 10, {}, "open " + d + "/missing: No such file or directory"},
      {dir / "text" / "x", 10, {}, "open " + d + "/text/x: Not a directory"},
      {dir / "folder", 10, {}, d + "/folder is a directory, not a regular file"},
      {dir / "fifo", 10, {}, d + "/fifo is a FIFO, not a regular file"},
      {"/dev/zero", 10, {}, "/dev/zero is a device, not a regular file"},
      {dir / "zero", 10, {}, d + "/zero is a device, not a regular file"},
      {dir / "link", 10, {}, "ok:hello"},
      {dir / "link", 10, {.follow_symlinks = false}, d + "/link is a symbolic link, not a regular file"},
      {dir / "text", 10, {.follow_symlinks = false}, "ok:hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    EXPECT_EQ(outcome(read_file(c.path, c.cap, c.options)), c.want);
  }
}

TEST(UtilReadFile, ErrorsCarryTheirKindAndErrno) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  put(dir / "big", std::string(100, 'x'));

  auto folder = read_file(dir / "folder", 10);
  ASSERT_FALSE(folder);
  // The folder is refused for its kind, yet os_errno() still gives a usable code, so a caller can
  // branch on errno without looking at the variant.
  EXPECT_EQ(folder.error().os_errno(), EISDIR);
  EXPECT_EQ(folder.error().path(), dir / "folder");

  auto missing = read_file(dir / "missing", 10);
  ASSERT_FALSE(missing);
  // The pointer refers into the error held by the result, so that result has to outlive it.
  const auto* os = std::get_if<FileError::Os>(&missing.error().kind);
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->call, "open");
  EXPECT_EQ(missing.error().os_errno(), ENOENT);
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");

  auto big = read_file(dir / "big", 99);
  ASSERT_FALSE(big);
  const auto* large = std::get_if<FileError::TooLarge>(&big.error().kind);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->size, 100u);
  EXPECT_EQ(large->limit, 99u);
  // Exceeding the cap is the helper's own rule and not a failed system call, so there is no errno
  // and the answer is 0.
  EXPECT_EQ(big.error().os_errno(), 0);
}

// Files of /proc report size 0 and then yield text: the size seen at the
// start is no bound, the cap is.
TEST(UtilReadFile, TheCapHoldsForBytesBeyondTheStatedSize) {
  auto whole = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_NE(whole->find("Pid:"), std::string::npos);

  // With a cap of 10 the reported size is 11, which means "at least 11". For a regular file, as in
  // the test above, the size is the real one, 100.
  auto capped = read_file("/proc/self/status", 10);
  ASSERT_FALSE(capped);
  const auto* large = std::get_if<FileError::TooLarge>(&capped.error().kind);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->size, 11u);  // read one byte past the cap, no further
}

TEST(UtilFileError, PathsAreShownLossily) {
  // Neither 0xff nor 0xfe can occur in UTF-8, so each is shown as the replacement character
  // U+FFFD, whose bytes are EF BF BD. The last field is the second path of a two-path call and
  // adds the "to" part.
  const FileError error{FileError::Os{"rename", "/d/.t\xff", ENOENT, "/d/\xfe"}};
  EXPECT_EQ(error.message(), "rename /d/.t\xEF\xBF\xBD to /d/\xEF\xBF\xBD: No such file or directory");
}

class UtilAtomicWrite : public testing::Test {
 protected:
  // Must stay declared before target_, whose initialiser uses it. Each test gets a new fixture
  // object and so an empty directory.
  test::TempDir dir_;
  fs::path target_ = dir_ / "file.json";
};

TEST_F(UtilAtomicWrite, ReplacesTheFileWithExactlyTheModeGiven) {
  // A mask of 077 would cut 0644 down to 0600 if the mode were merely passed to open. Reading 0644
  // back below proves that the mode is set explicitly.
  const mode_t old_mask = ::umask(077);
  ASSERT_TRUE(atomic_write(target_, "first"));
  EXPECT_EQ(mode_of(target_), 0600u);
  ASSERT_TRUE(atomic_write(target_, "second", {.mode = 0644}));
  ::umask(old_mask);
  EXPECT_EQ(slurp(target_), "second");
  EXPECT_EQ(mode_of(target_), 0644u);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.json"});
}

// More pieces than one system call takes, empty ones among them, become
// the file's bytes in order.
TEST_F(UtilAtomicWrite, PiecesBecomeTheFileInOrder) {
  std::vector<std::string> texts;
  // Each third piece is empty, so the text starts "1,2,4,5,". Of the 2500 pieces 834 are empty,
  // and the 1666 left still exceed the 1024 that Linux takes in one vectored write.
  for (int i = 0; i < 2500; ++i) texts.push_back(i % 3 == 0 ? std::string() : std::to_string(i) + ",");
  // The views point into the strings of texts, which must not change until the write is done.
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string whole;
  for (const auto& text : texts) whole += text;
  ASSERT_TRUE(atomic_write(target_, pieces));
  EXPECT_EQ(slurp(target_), whole);
  EXPECT_EQ(mode_of(target_), 0600u);
  // No pieces at all still means a write: the old content is replaced by an empty file. The
  // listing below proves the file exists, as an unreadable one would also read as "".
  ASSERT_TRUE(atomic_write(target_, std::span<const std::string_view>()));
  EXPECT_EQ(slurp(target_), "");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.json"});
}

// A stretch of another open file goes in between bytes, and the kept
// descriptor still reads the file written after its name is taken.
TEST_F(UtilAtomicWrite, StretchesOfAnOpenFileAndTheKeptFile) {
  std::string source_text;
  // The text comes to 168890 bytes, so the stretch of 100000 from offset 7 lies well inside it.
  for (int i = 0; i < 30000; ++i) source_text += std::to_string(i) + ";";
  const fs::path source = dir_ / "source";
  ASSERT_TRUE(atomic_write(source, source_text));
  Fd source_fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(source_fd);
  // A stretch is a descriptor, an offset and a length. The second one goes back to offset 0, so
  // stretches need not follow the source's order. The pieces carry the bare descriptor number, so
  // source_fd has to stay open through the writes.
  const std::vector<FilePiece> pieces{std::string_view("head["), FileSpan{source_fd.get(), 7, 100000},
                                      std::string_view("]"), FileSpan{source_fd.get(), 0, 3}};
  const std::string want = "head[" + source_text.substr(7, 100000) + "]" + source_text.substr(0, 3);
  Fd kept;
  ASSERT_TRUE(atomic_write(target_, pieces, {}, &kept));
  EXPECT_EQ(slurp(target_), want);
  ASSERT_TRUE(kept);
  // Replacing the name leaves the earlier file alive for as long as kept is open.
  ASSERT_TRUE(atomic_write(target_, "replaced"));
  // One byte more than expected, so a file that is too long shows up as a larger count from pread;
  // the spare byte is cut off before the comparison.
  std::string read_back(want.size() + 1, '\0');
  EXPECT_EQ(::pread(kept.get(), read_back.data(), read_back.size(), 0), static_cast<ssize_t>(want.size()));
  read_back.resize(want.size());
  EXPECT_EQ(read_back, want);
  // A stretch the source does not have fails the write and leaves the target.
  const std::vector<FilePiece> past_end{FileSpan{source_fd.get(), source_text.size() - 2, 5}};
  EXPECT_FALSE(atomic_write(target_, past_end));
  EXPECT_EQ(slurp(target_), "replaced");
}

// Written a call at a time, past several writeback starts: the target
// keeps its old bytes until commit, and a file dropped before commit
// leaves nothing.
TEST_F(UtilAtomicWrite, AnAtomicFileWrittenInStepsReplacesOnlyAtCommit) {
  put(target_, "old");
  std::string chunk(std::size_t{1} << 20, 'x');
  std::string whole;
  {
    // The inner scope makes the destructor run before the directory is listed, which is where the
    // temporary file has to disappear.
    auto dropped = AtomicFile::create(target_, {});
    ASSERT_TRUE(dropped) << dropped.error().message();
    ASSERT_TRUE(dropped->write("never"));
  }
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.json"});
  auto file = AtomicFile::create(target_, {.mode = 0640}, /*readable=*/true);
  ASSERT_TRUE(file) << file.error().message();
  for (int i = 0; i < 7; ++i) {
    // The first byte runs from 'a' to 'g' over the seven chunks of 1 MiB, so a lost, repeated or
    // misplaced chunk changes the result.
    chunk[0] = static_cast<char>('a' + i);
    ASSERT_TRUE(file->write(chunk));
    whole += chunk;
  }
  EXPECT_EQ(slurp(target_), "old");
  Fd kept;
  ASSERT_TRUE(file->commit(&kept));
  EXPECT_EQ(slurp(target_), whole);
  EXPECT_EQ(mode_of(target_), 0640u);
  EXPECT_TRUE(kept);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.json"});
}

TEST_F(UtilAtomicWrite, ALinkInTheTargetsPlaceIsReplacedNotWrittenThrough) {
  put(dir_ / "outside", "untouched");
  // Renaming onto a link replaces the link itself, while opening the target for writing would have
  // changed the file outside.
  fs::create_symlink(dir_ / "outside", target_);
  ASSERT_TRUE(atomic_write(target_, "new"));
  EXPECT_EQ(slurp(dir_ / "outside"), "untouched");
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_EQ(slurp(target_), "new");
}

TEST_F(UtilAtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile) {
  // Missing folder: nothing could be created.
  auto r = atomic_write(dir_ / "absent" / "f", "x");
  ASSERT_FALSE(r);
  // std::get throws if the error is of another kind, so this line checks the kind as well as the
  // call.
  EXPECT_EQ(std::get<FileError::Os>(r.error().kind).call, "open");

  // A folder in the target's place makes the rename fail after the write.
  fs::create_directories(target_ / "child");
  r = atomic_write(target_, "x");
  ASSERT_FALSE(r);
  const auto& os = std::get<FileError::Os>(r.error().kind);
  EXPECT_EQ(os.call, "rename");
  EXPECT_EQ(os.to, target_);
  // Only the tail is compared, because the message begins with the temporary file's name, which is
  // unpredictable.
  EXPECT_TRUE(r.error().message().ends_with(" to " + target_.native() + ": Is a directory")) << r.error().message();
  // The one entry left is the folder itself: the temporary file, complete by then, was removed
  // after the rename failed.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.json"});
  // The folder has to go first, since put cannot open a directory for writing.
  fs::remove_all(target_);

  // A write the file-size limit stops: the old bytes stay.
  put(target_, "old");
  {
    // A write crossing the limit may store two bytes and report a short count; the next one then
    // fails with EFBIG. The limit ends with this scope, before the results are examined.
    const test::ScopedFileSizeLimit limit(2);
    r = atomic_write(target_, "more than two bytes");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<FileError::Os>(r.error().kind).call, "write");
  EXPECT_EQ(r.error().os_errno(), EFBIG);
  EXPECT_EQ(slurp(target_), "old");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.json"});
}

TEST_F(UtilAtomicWrite, AFixedTemporaryIsTruncatedButNeverFollowed) {
  const fs::path temp = dir_ / "file.json.tmp";
  put(temp, "a longer leftover of an interrupted save");
  // The leftover is both longer than "new" and open to everyone, so the checks below show that
  // reuse truncates it and also sets its mode again.
  ASSERT_EQ(::chmod(temp.c_str(), 0666), 0);
  ASSERT_TRUE(atomic_write(target_, "new", {.fixed_temp = temp}));
  EXPECT_EQ(slurp(target_), "new");
  EXPECT_EQ(mode_of(target_), 0600u);
  EXPECT_FALSE(fs::exists(temp));

  put(dir_ / "outside", "untouched");
  fs::create_symlink(dir_ / "outside", temp);
  // The message is that of ELOOP, the error for opening a link with O_NOFOLLOW. The failure comes
  // at the open, so neither the target nor the file behind the link has been touched.
  auto r = atomic_write(target_, "newer", {.fixed_temp = temp});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + temp.native() + ": Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(temp));  // not ours: left where it is
  EXPECT_EQ(slurp(dir_ / "outside"), "untouched");
  EXPECT_EQ(slurp(target_), "new");
}

TEST(UtilWriteFileSynced, WritesInPlaceWithTheModeGiven) {
  test::TempDir dir;
  put(dir / "f", "a long earlier text");
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0644), 0);
  // The new text is shorter than the old, so a missing truncation would leave a tail. The default
  // mode also tightens the existing 0644 to 0600.
  ASSERT_TRUE(write_file_synced(dir / "f", "short"));
  EXPECT_EQ(slurp(dir / "f"), "short");
  EXPECT_EQ(mode_of(dir / "f"), 0600u);
  fs::create_symlink(dir / "f", dir / "l");
  EXPECT_FALSE(write_file_synced(dir / "l", "through"));
  EXPECT_EQ(slurp(dir / "f"), "short");
}

TEST(UtilOpenAppend, CreatesOwnerOnlyAppendsAndRefusesWhatIsNoFile) {
  test::TempDir dir;
  // With a mask of 0 the kernel removes no bits, so 0600 can only come from the helper's own
  // choice.
  const mode_t old_mask = ::umask(0);  // the mode must not depend on it
  auto fresh = open_append(dir / "cap.jsonl");
  ::umask(old_mask);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(mode_of(dir / "cap.jsonl"), 0600u);
  ASSERT_TRUE(append_all(*fresh, "one\n", dir / "cap.jsonl"));

  // An existing file keeps its content and mode.
  ASSERT_EQ(::chmod((dir / "cap.jsonl").c_str(), 0640), 0);
  // The first descriptor is still open here; the second one's bytes must land after "one" and not
  // over it.
  auto again = open_append(dir / "cap.jsonl");
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_TRUE(append_all(*again, "two\n", dir / "cap.jsonl"));
  EXPECT_EQ(slurp(dir / "cap.jsonl"), "one\ntwo\n");
  EXPECT_EQ(mode_of(dir / "cap.jsonl"), 0640u);

  fs::create_symlink(dir / "cap.jsonl", dir / "link");
  auto through = open_append(dir / "link");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().os_errno(), ELOOP);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = open_append(dir / "fifo");  // no reader: must not wait for one
  ASSERT_FALSE(fifo);
  EXPECT_EQ(slurp(dir / "cap.jsonl"), "one\ntwo\n");
  auto missing_dir = open_append(dir / "none" / "cap.jsonl");
  ASSERT_FALSE(missing_dir);
  // The missing parent folder is reported, not created.
  EXPECT_EQ(missing_dir.error().os_errno(), ENOENT);
}

// The mode 0600 counts only when the flags include O_CREAT; otherwise open ignores it.
Fd open_at(const fs::path& path, int flags) { return Fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)); }

// The whole of what a pipe's reader gets, written in two pieces by another
// thread, so that one read may well not be enough.
struct TwoPieces {
  Fd read;
  std::thread writer;
  TwoPieces(std::string first, std::string second) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = Fd(fds[0]);
    // The closure owns the write end, which closes when the thread finishes. That gives the reader
    // its end of file; were it held by the struct, a copy to the end would wait forever.
    writer = std::thread([w = Fd(fds[1]), first = std::move(first), second = std::move(second)]() mutable {
      EXPECT_TRUE(append_all(w, first, "pipe"));
      // Gives the reader a chance to see the first piece alone. Nothing guarantees it, so the
      // tests have to pass whether the pieces arrive together or apart.
      std::this_thread::yield();
      EXPECT_TRUE(append_all(w, second, "pipe"));
    });
  }
  // Destroying a joinable thread ends the program, so the join is required. It runs before the
  // members are destroyed, so the read end is still open while the writer works. The pieces are
  // small enough for the pipe's buffer, so the join returns even if nobody reads.
  ~TwoPieces() { writer.join(); }
};

TEST(UtilReadFull, FillsTheBufferUnlessTheFileEndsFirst) {
  test::TempDir dir;
  put(dir / "f", "123456789");
  const Fd fd = open_at(dir / "f", O_RDONLY);
  std::string head(4, '\0');
  auto got = read_full(fd, std::as_writable_bytes(std::span(head)), dir / "f");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 4u);
  EXPECT_EQ(head, "1234");
  std::string rest(9, '\0');  // from where the last read ended; more than is left
  got = read_full(fd, std::as_writable_bytes(std::span(rest)), dir / "f");
  ASSERT_TRUE(got) << got.error().message();
  // Five of the nine bytes asked for are left. Reaching the end early is no error; the smaller
  // count tells the caller.
  EXPECT_EQ(rest.substr(0, *got), "56789");

  TwoPieces pipe("abc", "defg");
  std::string all(7, '\0');
  got = read_full(pipe.read, std::as_writable_bytes(std::span(all)), "pipe");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(all.substr(0, *got), "abcdefg");

  // Opening a directory for reading succeeds, so the failure comes from the read and is named
  // after it.
  const Fd folder = open_at(dir.path(), O_RDONLY | O_DIRECTORY);
  got = read_full(folder, std::as_writable_bytes(std::span(all)), dir.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read " + dir.path().string() + ": Is a directory");
}

TEST(UtilCopyToEnd, CopiesTheRestWithinItsLimit) {
  test::TempDir dir;
  put(dir / "src", "skip:the rest");
  {  // a regular file, from its offset, within the kernel
    const Fd from = open_at(dir / "src", O_RDONLY);
    // Skips the five bytes of "skip:", leaving 8 of the 13 to copy. The copy starts at the
    // descriptor's current offset, not at the start of the file.
    ASSERT_EQ(::lseek(from.get(), 5, SEEK_SET), 5);
    const Fd to = open_at(dir / "dst", O_WRONLY | O_CREAT | O_EXCL);
    auto copied = copy_to_end(from, dir / "src", to, dir / "dst", 100);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(*copied, 8u);
    EXPECT_EQ(slurp(dir / "dst"), "the rest");
  }
  {  // a pipe, through the buffer
    TwoPieces pipe("from ", "a pipe");
    const Fd to = open_at(dir / "piped", O_WRONLY | O_CREAT | O_EXCL);
    auto copied = copy_to_end(pipe.read, "pipe", to, dir / "piped", 100);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(slurp(dir / "piped"), "from a pipe");
  }
  {  // more than the limit
    const Fd from = open_at(dir / "src", O_RDONLY);
    const Fd to = open_at(dir / "cut", O_WRONLY | O_CREAT | O_EXCL);
    // The source has 13 bytes, one more than allowed. The copy fails with an error and does not
    // pass off a shortened file as success.
    auto copied = copy_to_end(from, dir / "src", to, dir / "cut", 12);
    ASSERT_FALSE(copied);
    const auto* large = std::get_if<FileError::TooLarge>(&copied.error().kind);
    ASSERT_NE(large, nullptr) << copied.error().message();
    EXPECT_EQ(large->size, 13u);
    EXPECT_EQ(large->limit, 12u);
  }
  {  // a target not open for writing: the kernel's copy fails on the source's name, a write on the target's
    const Fd from = open_at(dir / "src", O_RDONLY);
    // Reopens the file that the first block created, so this block depends on that one.
    const Fd to = open_at(dir / "dst", O_RDONLY);
    auto copied = copy_to_end(from, dir / "src", to, dir / "dst", 100);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "copy " + (dir / "src").string() + ": Bad file descriptor");
    TwoPieces pipe("x", "y");
    copied = copy_to_end(pipe.read, "pipe", to, dir / "dst", 100);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "write " + (dir / "dst").string() + ": Bad file descriptor");
  }
}

TEST(UtilWriteNewFile, CreatesOnlyWhatIsNotThere) {
  test::TempDir dir;
  // This mask would strip all permission bits from a newly created file. Writing still works,
  // since the creating open grants access whatever mode the file ends up with.
  const mode_t old = ::umask(0777);  // the mode is set exactly, whatever the umask
  const auto written = write_new_file(dir / "f", "first", {.mode = 0640, .sync = false});
  ::umask(old);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(slurp(dir / "f"), "first");
  EXPECT_EQ(mode_of(dir / "f"), 0640u);

  auto again = write_new_file(dir / "f", "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_errno(), EEXIST);
  EXPECT_EQ(slurp(dir / "f"), "first");

  put(dir / "outside", "untouched");
  fs::create_symlink(dir / "outside", dir / "l");
  // A plain creating open would follow this link and make "nowhere". Exclusive creation fails on
  // any link, even one that leads to nothing.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(write_new_file(dir / "l", "through"));
  EXPECT_FALSE(write_new_file(dir / "dangling", "through"));
  EXPECT_EQ(slurp(dir / "outside"), "untouched");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(UtilPlaceNewFile, AppearsWholeAndNeverReplaces) {
  test::TempDir dir;
  const mode_t old = ::umask(0);
  const auto placed = place_new_file(dir / "f", "first", 0600);
  ::umask(old);
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(*placed, Placed::Created);
  EXPECT_EQ(slurp(dir / "f"), "first");
  EXPECT_EQ(mode_of(dir / "f"), 0600u);
  EXPECT_EQ(fs::hard_link_count(dir / "f"), 1u);  // the temporary link is gone

  put(dir / "outside", "untouched");
  fs::create_symlink(dir / "outside", dir / "l");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A name already taken is a normal result here, AlreadyThere, where write_new_file reports
  // EEXIST. A link counts as taken whether or not its target exists.
  for (const char* name : {"f", "l", "dangling"}) {
    SCOPED_TRACE(name);
    const auto again = place_new_file(dir / name, "second");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, Placed::AlreadyThere);
  }
  EXPECT_EQ(slurp(dir / "f"), "first");
  EXPECT_EQ(slurp(dir / "outside"), "untouched");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces. The full listing shows that the three refused attempts left no temporary file.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling", "f", "l", "outside"}));

  const auto missing_dir = place_new_file(dir / "no" / "f", "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().os_errno(), ENOENT);
}

TEST(UtilPrivateDir, FreshUnguessableAndOwnerOnly) {
  test::TempDir dir;
  const mode_t old = ::umask(0277);  // would leave the owner without write or search
  auto a = create_private_dir(dir.path(), "corvane-");
  auto b = create_private_dir(dir.path(), "corvane-");
  ::umask(old);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir.path());
  EXPECT_TRUE(a->filename().native().starts_with("corvane-"));
  // The prefix is followed by exactly 16 characters, which differ between the two calls.
  EXPECT_EQ(a->filename().native().size(), std::string("corvane-").size() + 16);
  EXPECT_EQ(mode_of(*a), 0700u);
  EXPECT_TRUE(is_private_dir(*a));

  ASSERT_EQ(::chmod(b->c_str(), 0755), 0);
  EXPECT_FALSE(is_private_dir(*b));
  // The link leads to a directory that has just passed the check, so it is refused for being a
  // link.
  fs::create_directory_symlink(*a, dir / "link");
  EXPECT_FALSE(is_private_dir(dir / "link"));
  EXPECT_FALSE(is_private_dir(dir / "missing"));
  EXPECT_FALSE(create_private_dir(dir / "missing", "corvane-"));
}

TEST(UtilTempFileName, NamesAreUnpredictableAndParseBack) {
  const std::string a = temp_file_name("67e5.json"), b = temp_file_name("67e5.json");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with(".tmp.67e5.json." + std::to_string(::getpid()) + ".")) << a;
  auto parsed = parse_temp_file_name(a);
  ASSERT_TRUE(parsed);
  // The target contains a dot itself, so the process id and the suffix have to be found from the
  // right-hand end.
  EXPECT_EQ(parsed->target, "67e5.json");
  EXPECT_EQ(parsed->pid, ::getpid());
  // 255 bytes is the usual limit for one file name on Linux. A target that long leaves no room for
  // the prefix, process id and suffix, so part of it has to be dropped.
  EXPECT_LE(temp_file_name(std::string(255, 'n')).size(), 255u);

  // Each name breaks the pattern in one place, such as a suffix of 15 digits, a "g" among the hex
  // digits, or a process id that is 0, has a leading zero or starts with a letter. Strictness
  // matters because a match can lead to a file being judged abandoned.
  for (std::string_view bad : {".tmp.67e5.json", ".tmp.a.json.12.0123456789abcde", ".tmp.a.12.0123456789abcdeg",
                               ".tmp.a.012.0123456789abcdef", ".tmp.a.x12.0123456789abcdef", ".tmp..0123456789abcdef",
                               "tmp.a.12.0123456789abcdef", ".index.tmp.json", ".tmp.a.0.0123456789abcdef"}) {
    EXPECT_FALSE(parse_temp_file_name(bad)) << bad;
  }
}

TEST(UtilTempFileName, OnlyFilesOfFinishedWritersAreAbandoned) {
  test::TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and buffered output copied from the parent, which would
  // otherwise run or appear twice.
  if (child == 0) _exit(0);
  // Until it is reaped, a finished child still holds its process id and would look alive.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const auto name_of = [](pid_t pid) { return fmt::format(".tmp.f.json.{}.0123456789abcdef", pid); };

  put(dir / name_of(child), "x");
  EXPECT_TRUE(is_abandoned_temp_file(dir / name_of(child)));
  put(dir / name_of(::getpid()), "x");
  EXPECT_FALSE(is_abandoned_temp_file(dir / name_of(::getpid())));  // may be this process's write in progress
  put(dir / name_of(1), "x");
  EXPECT_FALSE(is_abandoned_temp_file(dir / name_of(1)));  // a running process
  // The first entry, the access time, is left alone; the second sets the modification time 7200
  // seconds back. Age alone then makes the file abandoned, although process 1 still runs.
  const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 2 * 60 * 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name_of(1)).c_str(), old, 0), 0);
  EXPECT_TRUE(is_abandoned_temp_file(dir / name_of(1)));  // too old to be in progress

  fs::remove(dir / name_of(child));
  // The same name was judged abandoned as a regular file above, so only the kind of entry can
  // change the answer, here and for the directory below.
  fs::create_symlink(dir / "elsewhere", dir / name_of(child));
  EXPECT_FALSE(is_abandoned_temp_file(dir / name_of(child)));
  fs::remove(dir / name_of(child));
  fs::create_directory(dir / name_of(child));
  EXPECT_FALSE(is_abandoned_temp_file(dir / name_of(child)));
  put(dir / "notes.txt", "x");
  EXPECT_FALSE(is_abandoned_temp_file(dir / "notes.txt"));
}

}  // namespace
}  // namespace corvane::util
