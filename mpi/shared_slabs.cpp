// The shared slabs: their windows, and the record each communicator keeps
// of them as an attribute, from zorvik_mpi_share_memory to MPI_Comm_free or
// MPI_Finalize.
#include "shared_slabs.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zorvik_mpi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "shm_room.h"

int64_t zrt_mpi_shm_free_bytes = -1;

namespace zrt_mpi {

shared_slabs::shared_slabs(collective &c, MPI_Comm node, int64_t n, int64_t m)
    : node_(node), n_(n), m_(m) {
  const int size = c.size();
  const block_range rows = block_of(n, size, c.rank());
  const int64_t bytes = 8 * rows.count * m;  // below 2^62: both factors below 2^31
  block_rows_ = static_cast<int64_t *>(take_record(static_cast<size_t>(size), sizeof(int64_t)));
  if (block_rows_ == nullptr) {
    c.fail("cannot allocate the row counts of %d ranks: out of memory.\n", size);
  } else {
    for (int q = 0; q < size; ++q) block_rows_[q] = block_of(n, size, q).count;
  }
  if (!c.failed() && refused_by_hook())
    c.fail("cannot allocate 2 x %lld bytes of shared memory for the slab: out of memory.\n",
           static_cast<long long>(bytes));
  // The room in /dev/shm, known to every rank before any window is asked
  // for (shm_room.h).
  std::string shortage;
  const int64_t free = zrt_mpi_shm_free_bytes >= 0 ? zrt_mpi_shm_free_bytes : shm_free_bytes();
  if (!c.failed() && !shm_holds(free, n, m, size, &shortage))
    c.fail(
        "%s: make room in /dev/shm, or call without zorvik_mpi_share_memory (the ranks then "
        "exchange their rows).\n",
        shortage.c_str());
  status_ = c.agree();
  if (status_ != ZORVIK_MPI_OK) return;
  int64_t contiguous = 1;
  for (int plane = 0; plane < 2; ++plane) {
    void *mine = nullptr;
    status_ = allocate(c, plane, bytes, 8 * n * m, sizeof(double), &mine);
    if (status_ != ZORVIK_MPI_OK) return;
    MPI_Aint first_bytes = 0;
    int unit = 0;
    void *first = nullptr;
    c.check(MPI_Win_shared_query(windows_[plane], 0, &first_bytes, &unit, &first),
            "MPI_Win_shared_query");
    planes_[plane] = static_cast<double *>(first);
    mine_[plane] = static_cast<double *>(mine);
    // Rank 0 holds rows whenever any rank does.
    if (bytes > 0 && mine_[plane] != planes_[plane] + rows.first * m) contiguous = 0;
    // Shared memory is only reserved when first written, where running
    // short would end the process; faulted in here, a shortage is a
    // refusal like any other.  (Kernels before 5.14 know no
    // MADV_POPULATE_WRITE: EINVAL, and the memory comes as it is used.)
    if (!c.failed() && bytes > 0 &&
        madvise(page_start(mine), page_span(mine, bytes), MADV_POPULATE_WRITE) != 0 &&
        errno != EINVAL)
      c.fail("cannot allocate %lld bytes of shared memory for the slab: %s.\n",
             static_cast<long long>(bytes), std::strerror(errno));
    if (MPI_Win_lock_all(MPI_MODE_NOCHECK, windows_[plane]) == MPI_SUCCESS) locked_[plane] = true;
    status_ = c.agree();
    if (status_ != ZORVIK_MPI_OK) return;
  }
  // The column passes' counter of tiles taken, on rank 0.
  void *counter = nullptr;
  const int64_t counter_bytes = c.rank() == 0 ? sizeof(int64_t) : 0;
  status_ = allocate(c, 2, counter_bytes, sizeof(int64_t), sizeof(int64_t), &counter);
  if (status_ != ZORVIK_MPI_OK) return;
  if (MPI_Win_lock_all(MPI_MODE_NOCHECK, windows_[2]) == MPI_SUCCESS) locked_[2] = true;
  c.check(MPI_Allreduce(MPI_IN_PLACE, &contiguous, 1, MPI_INT64_T, MPI_MIN, c.comm()),
          "MPI_Allreduce");
  status_ = c.agree();
  contiguous_ = contiguous != 0;
}

shared_slabs::~shared_slabs() {
  for (int p = 0; p < 3; ++p) {
    if (locked_[p]) MPI_Win_unlock_all(windows_[p]);
    if (windows_[p] != MPI_WIN_NULL) MPI_Win_free(&windows_[p]);
  }
  std::free(block_rows_);
}

int shared_slabs::allocate(collective &c, int k, int64_t bytes, int64_t all_bytes, int unit,
                           void **mine) {
  // This MPI's window allocation does not return on the other ranks when
  // one rank cannot map the segment, and the next collective call would
  // then wait forever.  So every rank first makes sure that it can map the
  // whole segment (every rank maps all of it), with room to spare for the
  // MPI's own records, and the ranks agree on that before the call.
  constexpr int64_t spare = int64_t{4} << 20;
  static const char *const what[3] = {"the slab's real parts", "the slab's imaginary parts",
                                      "the tile counter"};
  const auto reserve = static_cast<size_t>(all_bytes + spare);
  void *room =
      mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) {
    c.fail("cannot map %lld bytes of shared memory for %s: %s.\n",
           static_cast<long long>(all_bytes), what[k], std::strerror(errno));
  } else {
    munmap(room, reserve);
  }
  const int status = c.agree();
  if (status != ZORVIK_MPI_OK) return status;
  const int code = MPI_Win_allocate_shared(static_cast<MPI_Aint>(bytes), unit, MPI_INFO_NULL, node_,
                                           mine, &windows_[k]);
  if (code != MPI_SUCCESS) {
    windows_[k] = MPI_WIN_NULL;
    c.check(code, "MPI_Win_allocate_shared");
  }
  return c.agree();
}

void shared_slabs::reset_tiles(collective &c) {
  if (c.rank() != 0 || !locked_[2]) return;
  const int64_t zero = 0;
  int64_t old = 0;
  c.check(MPI_Fetch_and_op(&zero, &old, MPI_INT64_T, 0, 0, MPI_REPLACE, windows_[2]),
          "MPI_Fetch_and_op");
  c.check(MPI_Win_flush(0, windows_[2]), "MPI_Win_flush");
}

block_range shared_slabs::take_tiles(collective &c, int64_t want, int64_t total) {
  if (!locked_[2] || c.failed()) return {total, 0};
  int64_t first = 0;
  c.check(MPI_Fetch_and_op(&want, &first, MPI_INT64_T, 0, 0, MPI_SUM, windows_[2]),
          "MPI_Fetch_and_op");
  c.check(MPI_Win_flush(0, windows_[2]), "MPI_Win_flush");
  if (c.failed() || first >= total) return {total, 0};
  return {first, first + want < total ? want : total - first};
}

int shared_slabs::meet(collective &c) {
  sync();
  const int status = c.agree();
  sync();
  return status;
}

void *shared_slabs::page_start(void *at) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(at) & ~(page - 1));
}

size_t shared_slabs::page_span(void *at, int64_t bytes) {
  return static_cast<size_t>(static_cast<unsigned char *>(at) -
                             static_cast<unsigned char *>(page_start(at))) +
         static_cast<size_t>(bytes);
}

void shared_slabs::sync() {
  for (int p = 0; p < 3; ++p)
    if (locked_[p]) MPI_Win_sync(windows_[p]);
}

namespace {

// What zorvik_mpi_share_memory leaves on a communicator (as an attribute):
// its ranks on one machine, when they all are, and the slabs of the last
// call, kept for the next one of the same shape.
struct sharing;
// Every communicator's record, the newest first.
sharing *live_sharing = nullptr;

struct sharing {
  MPI_Comm node = MPI_COMM_NULL;  // null: the ranks span machines
  shared_slabs *slabs = nullptr;
  sharing *older = nullptr;  // in live_sharing
  sharing() : older(live_sharing) { live_sharing = this; }
  sharing(const sharing &) = delete;
  sharing &operator=(const sharing &) = delete;
  void drop_slabs() {
    delete slabs;
    slabs = nullptr;
  }
  // The windows and the node's communicator; collective over the node.
  void release() {
    drop_slabs();
    if (node != MPI_COMM_NULL) MPI_Comm_free(&node);
  }
  ~sharing() {
    release();
    for (sharing **at = &live_sharing; *at != nullptr; at = &(*at)->older)
      if (*at == this) {
        *at = older;
        break;
      }
  }
};

int sharing_key = MPI_KEYVAL_INVALID;
int finalize_key = MPI_KEYVAL_INVALID;

// A communicator's record goes with it (MPI_Comm_free, or
// zorvik_mpi_share_memory(comm, 0)).
int drop_sharing(MPI_Comm, int, void *value, void *) {
  delete static_cast<sharing *>(value);
  return MPI_SUCCESS;
}

// MPI_Finalize deletes MPI_COMM_SELF's attributes first, while MPI still
// works, and those of the other communicators later, when it may not:
// so the windows of every record still set go here, newest first, which
// is the same order on every rank.
int release_all_sharing(MPI_Comm, int, void *, void *) {
  for (sharing *s = live_sharing; s != nullptr; s = s->older) s->release();
  return MPI_SUCCESS;
}

sharing *sharing_of(MPI_Comm comm) {
  if (sharing_key == MPI_KEYVAL_INVALID) return nullptr;
  void *value = nullptr;
  int found = 0;
  if (MPI_Comm_get_attr(comm, sharing_key, &value, &found) != MPI_SUCCESS || found == 0)
    return nullptr;
  return static_cast<sharing *>(value);
}

}  // namespace

shared_slabs *shared_for(collective &c, int64_t n, int64_t m, int *status) {
  *status = ZORVIK_MPI_OK;
  sharing *s = c.size() > 1 ? sharing_of(c.comm()) : nullptr;
  if (s == nullptr || s->node == MPI_COMM_NULL) return nullptr;
  if (s->slabs != nullptr && s->slabs->fits(n, m)) return s->slabs;
  s->drop_slabs();
  s->slabs = refused_by_hook() ? nullptr : new (std::nothrow) shared_slabs(c, s->node, n, m);
  if (s->slabs == nullptr) {
    // The others' first agreement, in the constructor, learns of it.
    c.fail("cannot allocate the shared slab's record: out of memory.\n");
    *status = c.agree();
  } else {
    *status = s->slabs->status();
  }
  if (*status != ZORVIK_MPI_OK || !s->slabs->contiguous()) {
    s->drop_slabs();
    return nullptr;
  }
  return s->slabs;
}

int share_memory(MPI_Comm comm, int on) {
  if (sharing_key == MPI_KEYVAL_INVALID &&
      MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, drop_sharing, &sharing_key, nullptr) !=
          MPI_SUCCESS)
    return ZORVIK_MPI_FAILED;
  if (on != 0 && finalize_key == MPI_KEYVAL_INVALID) {
    if (MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, release_all_sharing, &finalize_key,
                               nullptr) != MPI_SUCCESS)
      return ZORVIK_MPI_FAILED;
    if (MPI_Comm_set_attr(MPI_COMM_SELF, finalize_key, nullptr) != MPI_SUCCESS) {
      MPI_Comm_free_keyval(&finalize_key);
      return ZORVIK_MPI_FAILED;
    }
  }
  if (on == 0) {
    // Collective: the windows are freed with the attribute.
    if (sharing_of(comm) != nullptr && MPI_Comm_delete_attr(comm, sharing_key) != MPI_SUCCESS)
      return ZORVIK_MPI_FAILED;
    return ZORVIK_MPI_OK;
  }
  if (sharing_of(comm) != nullptr) return ZORVIK_MPI_OK;
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  MPI_Comm node = MPI_COMM_NULL;
  int node_size = 0;
  if (MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node) == MPI_SUCCESS &&
      node != MPI_COMM_NULL)
    MPI_Comm_size(node, &node_size);
  auto *s = new (std::nothrow) sharing;
  // [every rank has its record, every rank is on one machine with all]
  int verdict[2] = {s != nullptr ? 1 : 0, node_size == size ? 1 : 0};
  if (MPI_Allreduce(MPI_IN_PLACE, verdict, 2, MPI_INT, MPI_MIN, comm) != MPI_SUCCESS)
    verdict[0] = 0;
  if (verdict[0] == 0) {
    delete s;
    if (node != MPI_COMM_NULL) MPI_Comm_free(&node);
    return ZORVIK_MPI_FAILED;
  }
  if (verdict[1] == 0) {
    MPI_Comm_free(&node);
  } else {
    // Failures of the windows come back as codes, to be agreed on.
    MPI_Comm_set_errhandler(node, MPI_ERRORS_RETURN);
    s->node = node;
  }
  if (MPI_Comm_set_attr(comm, sharing_key, s) != MPI_SUCCESS) {
    delete s;
    return ZORVIK_MPI_FAILED;
  }
  return ZORVIK_MPI_OK;
}

}  // namespace zrt_mpi
