// The sync engine's benchmarks. Each prints rows of: name, figure, unit, budget (tab-separated),
// and ends the program with a message on standard error when the mirror does not come out equal to
// the fake's mailbox, so no figure is ever printed for a run that did not do its work.
#pragma once

#include <cstdint>

namespace veltrin::bench {

// The instant the fake's clock is frozen at, so every run generates the same mailbox.
inline constexpr std::int64_t kFrozenAtMs = 1'796'000'000'000;

// The background backfill of a generated mailbox of `messages` messages, twice: first with the
// page spacing costing no wall time (throughput and CPU), then with the fake's quota at 6,000
// units per minute (simulated time against the pacing's minimum, and rate-limit answers drawn).
void backfill_benchmarks(std::int64_t messages);

// One incremental sync of `changes` changes made at the fake (new mail, label changes,
// deletions) on a store of `stored` messages: wall time, CPU and SQL statements.
void incremental_benchmark(std::int64_t stored, int changes);

}  // namespace veltrin::bench
