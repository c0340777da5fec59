// zorvik-mpi's agreements: every rank learns whether some rank failed,
// and one rank says why.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cli/format.h"
#include "program.h"

// MPI_Finalize is collective, so every rank has to come here, as all do after a shared verdict.
void leave(int status) {
  MPI_Finalize();
  std::exit(status);
}

void say(const std::string &text) { std::fprintf(stderr, "%s: %s", progname, text.c_str()); }

bool any_failed(bool failed, const std::string &message, bool knows_cause) {
  int size = 1;
  MPI_Comm_size(world, &size);
  // A failed rank that knows the cause bids its own number, one that doesn't bids size more, so
  // knowing ranks win the minimum: of 4 ranks, rank 2 knowing (2) beats rank 1 not knowing (5).
  const int mine = !failed ? INT_MAX : knows_cause ? my_rank : size + my_rank;
  int lowest = INT_MAX;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, world);
  if (lowest == INT_MAX) return false;
  if (lowest == mine) say(message);
  return true;
}

// Healthy ranks must call this too, or the reduction inside would wait for them.
void stop_if_any_failed(bool failed, const std::string &message) {
  if (any_failed(failed, message)) leave(1);
}

bool transfer_failed(const transfer &t, bool writing, const char *name) {
  int mine = t.failed() ? my_rank : INT_MAX;
  int lowest = INT_MAX;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, world);
  if (lowest == INT_MAX) return false;
  // All ranks took the same branch on the shared minimum, so all join this sum; the message then
  // gives totals over every rank but the lowest failing rank's reason.
  const int64_t part[2] = {t.done, t.wanted};
  int64_t all[2] = {0, 0};
  MPI_Allreduce(part, all, 2, MPI_INT64_T, MPI_SUM, world);
  if (lowest == my_rank) {
    const std::string reason = t.reason();
    std::string text = cli_format("Cannot %s %s: ", writing ? "write" : "read", name);
    if (all[0] == all[1])  // every byte moved; what failed came after (sync, close)
      text += reason + ".\n";
    else
      text += cli_format("%s %lld of %lld bytes", writing ? "wrote" : "read",
                         static_cast<long long>(all[0]), static_cast<long long>(all[1])) +
              (reason.empty() ? "" : " (" + reason + ")") + ".\n";
    say(text);
  }
  return true;
}
