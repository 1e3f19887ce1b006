// fake-google: the Google fake as a program, for demos and manual testing.
//   fake-google [--port P] [--seed S] [--messages N] [--import FOLDER] [--quota UNITS]
// Prints its base URL (always on 127.0.0.1), then serves until interrupted.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/fake-google/fake_google.h"

namespace {
// Written only by the signal handler and polled by the main loop; volatile sig_atomic_t is the
// type a handler may set.
volatile std::sig_atomic_t stopping = 0;
void on_signal(int) {
  stopping = 1;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace veltrin::fake_google;
  FakeGoogleOptions options;
  int port = 0;
  std::string import_folder;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Takes the next argument as this flag's value and moves i past it; a flag with nothing after
    // it exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "fake-google: " << argument << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // The std::sto* calls throw on text that is not a number or does not fit; either case ends
    // here with status 2.
    try {
      if (argument == "--port")
        port = std::stoi(value());
      else if (argument == "--seed")
        options.seed = std::stoull(value());
      else if (argument == "--messages")
        options.messages = std::stoll(value());
      else if (argument == "--import")
        import_folder = value();
      else if (argument == "--quota")
        options.quota_units_per_minute = std::stoll(value());
      else {
        std::cerr << "usage: fake-google [--port P] [--seed S] [--messages N] [--import FOLDER] [--quota UNITS]\n";
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "fake-google: " << argument << " needs a number\n";
      return 2;
    }
  }
  // Checked before the cast to uint16_t below, which would otherwise wrap, e.g. 70000 to 4464.
  if (port < 0 || port > 65535) {
    std::cerr << "fake-google: the port must be 0-65535\n";
    return 2;
  }
  FakeGoogle fake(options);
  // The import runs before the server starts; a failed import ends with status 1 without serving.
  if (!import_folder.empty()) {
    auto imported = fake.import_folder(import_folder);
    if (!imported.ok()) {
      std::cerr << "fake-google: " << imported.error().message() << "\n";
      return 1;
    }
  }
  auto url = fake.start(static_cast<std::uint16_t>(port));
  if (!url.ok()) {
    std::cerr << "fake-google: " << url.error().message() << "\n";
    return 1;
  }
  // endl flushes, so a script reading standard output gets the URL at once.
  std::cout << url.value() << std::endl;
  // The handlers go in only after the URL is printed; an interrupt before then ends the program by
  // the default action, without stop().
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fake.stop();
  return 0;
}
