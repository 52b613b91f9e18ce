// Where the built `corvane` finds its media plugin (PDF and WebP), tried on
// copies of the build's outputs: `install` carries the plugin, the
// installed program reads a PDF once the build's copy is out of reach, and
// a file of the plugin's name in the working folder is never loaded.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "stdio_fixture.h"
#include "stdio_process.h"
#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_provider::Reply;

constexpr std::string_view kPlugin = "libcorvane_media.so";

class MediaPlugin : public StdioSessionTest {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    StdioSessionTest::SetUp();
    std::ofstream(fs::path(work_) / "doc.pdf", std::ios::binary) << test::make_pdf({"Hello from the PDF"});
    // A file named like the plugin in the folder the session works in.
    fs::copy_file(DECOY_MEDIA, fs::path(work_) / kPlugin);
    env_["DECOY_MARK"] = (home_ / "decoy-loaded").string();
  }

  // One turn of `program --stdio` in which the model reads doc.pdf; the
  // tool's result as the model got it.
  std::string read_pdf_with(const fs::path& program) {
    fake_->push({Reply::calls({{"call-1", "pdf_read", {{"path", "doc.pdf"}}}}), Reply::message("done"),
                 Reply::message("title")});
    const std::size_t before = fake_->requests().size();
    StdioProcess p(env_, work_, home_ / "err.txt", program.string());
    EXPECT_TRUE(p.read_until(R"({"type":"state")", 30s));
    p.send({{"type", "send_message"}, {"text", "read it"}});
    EXPECT_TRUE(p.read_until(R"("content":"done")", 30s));
    p.send({{"type", "shutdown"}});
    EXPECT_TRUE(p.read_to_end(20s));
    EXPECT_EQ(p.wait(10s), 0);
    // The request after the call carries its result (a Responses API input).
    const auto requests = fake_->requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      for (const auto& item : requests[i].json()["input"]) {
        if (item.value("type", "") == "function_call_output") return item.at("output").dump();
      }
    }
    std::string seen;
    for (std::size_t i = before; i < requests.size(); ++i) seen += requests[i].json()["input"].dump() + "\n";
    return "no tool result in: " + seen;
  }

  // What `readelf -d` says of the file's library search path ("" when it
  // has none).
  static std::string runpath_of(const fs::path& file) {
    const Ran ran = run_program("/usr/bin/readelf", {"-d", file.string()}, {{"PATH", "/usr/bin:/bin"}}, "/", 20s);
    const auto at = ran.out.find("Library runpath: [");
    if (at == std::string::npos) return ran.out.find("RPATH") == std::string::npos ? "" : "an RPATH";
    const auto from = at + std::string_view("Library runpath: [").size();
    return ran.out.substr(from, ran.out.find(']', from) - from);
  }

  test::TempDir outputs_;  // copies of the build's outputs
};

// What the build installs: a search path relative to the program, or none.
TEST_F(MediaPlugin, TheLibrarySearchNamesOnlyTheProgramsOwnFolders) {
  const fs::path dir = fs::path(CORVANE_BIN).parent_path();
  EXPECT_EQ(runpath_of(CORVANE_BIN), "$ORIGIN/../lib/corvane");
  for (const char* file : {"libcorvane_media.so", "libcorvane_keyring.so", "corvane-desktop"}) {
    if (fs::exists(dir / file)) {
      EXPECT_EQ(runpath_of(dir / file), "") << file;
    }
  }
}

TEST_F(MediaPlugin, InstallCarriesThePluginAndTheInstalledProgramReadsAPdf) {
  // The build's outputs, copied, install themselves; then the copies go.
  const fs::path build = outputs_ / "build" / "src";
  fs::create_directories(build);
  fs::copy_file(CORVANE_BIN, build / "corvane");
  for (const auto& entry : fs::directory_iterator(fs::path(CORVANE_BIN).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("libcorvane_") && name.ends_with(".so")) fs::copy_file(entry.path(), build / name);
  }
  const Ran installed = run_program((build / "corvane").string(), {"install"}, env_, work_, 60s);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const fs::path program = home_ / ".local" / "bin" / "corvane";
  EXPECT_TRUE(fs::exists(home_ / ".local" / "lib" / "corvane" / kPlugin));
  fs::remove_all(outputs_ / "build");

  const std::string result = read_pdf_with(program);
  EXPECT_NE(result.find("Hello from the PDF"), std::string::npos) << result;
  EXPECT_FALSE(fs::exists(home_ / "decoy-loaded"));
}

TEST_F(MediaPlugin, AFileOfThePluginsNameInTheWorkingFolderIsNeverLoaded) {
  // The program alone: no plugin beside it or in ../lib/corvane.
  const fs::path program = outputs_ / "bin" / "corvane";
  fs::create_directories(program.parent_path());
  fs::copy_file(CORVANE_BIN, program);
  const std::string result = read_pdf_with(program);
  EXPECT_NE(result.find("the media plugin libcorvane_media.so cannot be loaded"), std::string::npos) << result;
  EXPECT_FALSE(fs::exists(home_ / "decoy-loaded")) << "the working folder's file was loaded";
}

}  // namespace
}  // namespace corvane::e2e
