// The room the shared slabs need in /dev/shm.
#include "shm_room.h"

#include <sys/statvfs.h>

#include <cstdio>

int64_t shm_free_bytes() {
  struct statvfs st;
  if (statvfs("/dev/shm", &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

bool shm_holds(int64_t free, int64_t n, int64_t m, int ranks, std::string *shortage) {
  // Open MPI asks for each window's parts and a page, its state of some
  // hundred bytes per rank and its post flags, a bit per pair of ranks;
  // this is more, for the pages the files round up to.
  const int64_t p = ranks;
  const int64_t records = (int64_t{64} << 10) + 1024 * p + p * p / 8;
  const int64_t need = 16 * n * m + 8 + 3 * records;  // below 2^63: extents below 2^31
  if (free < 0 || free >= need) return true;
  char text[160];
  std::snprintf(text, sizeof text,
                "/dev/shm has %lld bytes free, and the shared slabs need %lld there",
                static_cast<long long>(free), static_cast<long long>(need));
  *shortage = text;
  return false;
}

bool shm_room_for_sharing(MPI_Comm comm, int64_t n, int64_t m, std::string *shortage) {
  int rank = 0, size = 1, node_size = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  if (size < 2) return true;
  // The library shares only when every rank is on this machine.
  MPI_Comm node = MPI_COMM_NULL;
  if (MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node) != MPI_SUCCESS)
    return true;
  MPI_Comm_size(node, &node_size);
  MPI_Comm_free(&node);
  int one_machine = node_size == size ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &one_machine, 1, MPI_INT, MPI_MIN, comm);
  return one_machine == 0 || shm_holds(shm_free_bytes(), n, m, size, shortage);
}
