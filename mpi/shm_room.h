// Room in /dev/shm for the shared slabs (zorvik_mpi_share_memory).  The
// MPI keeps its shared-memory windows in files there (Open MPI's
// osc_sm_backing_directory), and Open MPI's window allocation does not
// return on the other ranks when the rank that makes the file finds too
// little room, which it checks with statfs: so every rank checks the room
// first and the ranks agree on it, before any rank allocates a window.
// The library checks; zorvik-mpi checks before it, for a message that
// names its option.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>

// Free bytes in /dev/shm as statvfs gives them to the runner; -1 when it
// cannot tell (no /dev/shm: the MPI's to find out).
int64_t shm_free_bytes();

// Whether `free` bytes (-1: not known, which passes) hold the shared slabs
// of an n x m matrix over `ranks` ranks: three windows (the two planes of
// the whole matrix and the counter of tiles), each with room for the MPI's
// own records.  If not, *shortage is "/dev/shm has F bytes free, and the
// shared slabs need B there".
bool shm_holds(int64_t free, int64_t n, int64_t m, int ranks, std::string *shortage);

// zorvik-mpi's check, collective over comm: true where the calls would not
// share (one rank, ranks on several machines) or /dev/shm has the room on
// this rank.
bool shm_room_for_sharing(MPI_Comm comm, int64_t n, int64_t m, std::string *shortage);
