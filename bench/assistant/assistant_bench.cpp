// Model dispatch benchmark: what one model call costs this process apart from the agent's own
// work, and what cleaning mail text for a prompt costs.
//
// - runPrompt round trip: a sorting batch of 20 threads is built (cleanForModel and fenceText of
//   1,500-character bodies), sent through `runJsonTask` to the fake `claude` over the real agent
//   runner, read back, and counted in usage and the receipt on a real store. The figure is the CPU
//   time of the calling thread per call (spawning the child, writing the prompt, reading the
//   answer, parsing, the two store writes), which excludes the agent process itself; the wall time
//   is printed beside it for scale.
// - cleanForModel on a 1 MB body of mail-like text (words, links, separator lines, long tokens,
//   invisible characters), CPU per MB.
//
// Arguments: --calls N (default 60), --seconds S for the cleaning loop (default 2). Prints rows of:
// name, figure, unit, budget.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/assistant/model_dispatch.h"
#include "core/assistant/prompt_text.h"
#include "core/store/testing/store_fixture.h"
#include "host/agents/agent_runner.h"
#include "host/agents/command_agent_host.h"

namespace {

using namespace veltrin;
using bench::thread_cpu_seconds;
using bench::percentile;
using bench::wall_seconds;

std::string mail_text(std::mt19937_64& random, std::size_t bytes) {
  static const char* vocabulary[] = {"meeting", "quarterly", "figures", "please", "review",  "attached", "schedule",
                                     "thanks",  "tomorrow",  "project", "update", "invoice", "café",     "budget",
                                     "draft",   "customer",  "release", "notes",  "agenda",  "the",      "and"};
  std::string text;
  text.reserve(bytes + 128);
  while (text.size() < bytes) {
    switch (random() % 40) {
      case 0: text += "https://www.example.com/track/click?id=" + std::to_string(random()) + " "; break;
      case 1: text += "\n----------------------------------------\n"; break;
      case 2: text += "token aGVsbG8gd29ybGQgdGhpcyBpcyBhIGxvbmcgdG9rZW4gd2l0aCBkaWdpdHMgMTIzNDU2Nzg5MA== "; break;
      case 3: text += "zero\u200Bwidth "; break;
      case 4: text += ".\n\n"; break;
      default: text += vocabulary[random() % std::size(vocabulary)]; text += ' ';
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 60;
  double seconds = 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--calls") calls = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  std::mt19937_64 random(7);

  // cleanForModel on 1 MB.
  const std::string body = mail_text(random, 1 << 20);
  std::size_t cleaned_bytes = 0;
  int rounds = 0;
  double cpu_start = thread_cpu_seconds();
  double wall_start = wall_seconds();
  while (wall_seconds() - wall_start < seconds || rounds < 3) {
    cleaned_bytes += assistant::cleanForModel(body, true, body.size()).size();
    ++rounds;
  }
  double clean_cpu = thread_cpu_seconds() - cpu_start;
  if (cleaned_bytes == 0) std::fprintf(stderr, "cleaning produced nothing\n");
  std::printf("cleanForModel CPU on a 1 MB body\t%.2f\tms/MB\t<= 5\n",
              clean_cpu * 1000.0 / rounds / (static_cast<double>(body.size()) / (1 << 20)));

  // runPrompt round trips against the fake claude.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (std::string(VELTRIN_FAKE_AGENT_BIN_DIR) + ":" + path).c_str(), 1);
  ::unsetenv("VELTRIN_FAKE_MISSING");
  store::testing::StoreFixture fixture;
  fixture.bind("a1");
  store::GlobalStore global(fixture.access);
  host::CommandTable table;
  host::register_agent_commands(table, fixture.folder.path() / "data");
  host::CommandAgentHost agent_host(table);
  assistant::ModelDispatch dispatch(global, fixture.store, agent_host, fixture.clock);
  std::vector<std::string> bodies;
  for (int i = 0; i < 20; ++i) bodies.push_back(mail_text(random, 3000));
  const std::string schema_text =
      R"({"type":"object","properties":{"items":{"type":"array","items":{"type":"object","properties":{
          "n":{"type":"integer"},"stream":{"type":"integer"},"needs_reply":{"type":"boolean"},
          "no_reply_needed":{"type":"boolean"},"urgency":{"type":"integer"},"reason":{"type":"string"},
          "due":{"type":"string"},"proposed_start":{"type":"string"}}}}}})";

  std::vector<double> cpu_per_call;
  std::vector<double> wall_per_call;
  for (int call = 0; call < calls; ++call) {
    double call_wall = wall_seconds();
    double call_cpu = thread_cpu_seconds();
    assistant::PromptRequest request;
    request.task = "Sorting";
    request.model = "haiku";
    request.system = "Sort emails into streams.";
    std::string marker = assistant::newMarker();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      if (i > 0) request.prompt += "\n\n";
      request.prompt += assistant::fenceText("[" + std::to_string(i) + "] From: Sender <s@example.com> | Subject: Hi",
                                             assistant::cleanForModel(bodies[i], true, 1500), marker);
      request.threadIds.push_back("t" + std::to_string(i));
    }
    request.schema = assistant::Json::parse(schema_text);
    auto answer = fixture.run(dispatch.runJsonTask(std::move(request)));
    if (!answer.ok() || answer.value()["items"].size() != 20) {
      std::fprintf(stderr, "call failed: %s\n", answer.ok() ? "wrong item count" : answer.error().message().c_str());
      return 1;
    }
    cpu_per_call.push_back((thread_cpu_seconds() - call_cpu) * 1000.0);
    wall_per_call.push_back((wall_seconds() - call_wall) * 1000.0);
  }
  std::printf("runPrompt round trip, core CPU apart from the agent (20-thread batch), median\t%.2f\tms\t-\n",
              percentile(cpu_per_call, 0.5));
  std::printf("runPrompt round trip, core CPU apart from the agent (20-thread batch), p95\t%.2f\tms\t-\n",
              percentile(cpu_per_call, 0.95));
  std::printf("runPrompt round trip wall time with the fake agent's start-up, median\t%.1f\tms\t-\n",
              percentile(wall_per_call, 0.5));
  return 0;
}
