// Sync engine benchmarks: the background backfill over loopback (throughput and CPU with the page
// spacing costing no wall time; simulated time and rate-limit answers with the fake's quota on),
// and one incremental sync of a batch of changes on a large store (time and SQL statements).
//
//   sync_bench [--backfill-messages N] [--store-messages N] [--changes N] [--only backfill|incremental]
//
// Other arguments (the benchmark script passes the same ones to every benchmark) are ignored.
// Prints rows of: name, figure, unit, budget.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sync/sync_benches.h"

int main(int argc, char** argv) {
  std::int64_t backfill_messages = 20'000;
  std::int64_t store_messages = 100'000;
  int changes = 500;
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--backfill-messages") backfill_messages = std::atoll(argv[i + 1]);
    if (argument == "--store-messages") store_messages = std::atoll(argv[i + 1]);
    if (argument == "--changes") changes = std::atoi(argv[i + 1]);
    if (argument == "--only") only = argv[i + 1];
  }
  if (only.empty() || only == "backfill") veltrin::bench::backfill_benchmarks(backfill_messages);
  if (only.empty() || only == "incremental") veltrin::bench::incremental_benchmark(store_messages, changes);
  return 0;
}
