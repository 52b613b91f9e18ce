// The updater as the program runs it, for the tests: the updater thread
// with ShellUpdateSys and an install asked for right away. Each rendering,
// dialog and the shutdown go to standard output as one line; a successful install
// ends in an exec of the new image, which then writes what it likes, and a
// failed one in a dialog, after which the driver ends with status 1.
//
//   APPIMAGE=/path/old.AppImage update_driver ENDPOINT KEY_BASE64 CA_FILE RUNNING_VERSION
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "controller.h"
#include "self_update.h"

namespace {

using namespace corvane::desktop;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);  // before an exec takes the buffer away
}

class PrintingDisplay final : public update::UpdateDisplay {
 public:
  void message(const std::string& title, const std::string& text) override {
    say("dialog: " + title + ": " + text);
    std::call_once(once_, [&] { shown_.set_value(); });
  }
  void publish(const std::optional<update::UpdateView>& view, const update::MenuLabel& label) override {
    say("render: " + label.text + " | " + (view ? view->to_json() : "null"));
  }
  std::future<void> shown() { return shown_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<void> shown_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: update_driver ENDPOINT KEY_BASE64 CA_FILE RUNNING_VERSION\n");
    return 2;
  }
  auto config = update::UpdaterConfig::for_this_process(argv[4]);
  config.endpoint = argv[1];
  config.public_key = argv[2];
  config.ca_file = argv[3];

  auto quitting = std::make_shared<std::atomic<bool>>(false);

  PrintingDisplay display;
  auto shown = display.shown();
  auto sys = std::make_shared<update::ShellUpdateSys>(config, display, quitting, [quitting] {
    // No backend runs here: the quit flag is all there is to stop.
    shutdown(*quitting, std::nullopt);
    say("shut down");
  });
  auto events = update::start_updater(sys);
  if (!events) return 3;
  // Handled after the first check, which the thread runs at once.
  (void)events->send(update::event::Install{});
  // A failed install ends in a dialog; a stuck one in the time limit.
  (void)shown.wait_for(std::chrono::minutes(2));
  say("no restart");
  return 1;
}
