// How the library cuts a matrix among the ranks: blocks of rows, and of
// column tiles for the column passes.
#pragma once

#include <cstdint>

#include "zrt_passes.h"

namespace zrt_mpi {

constexpr int64_t tile = ZRT_TILE_COLUMNS;

struct block_range {
  int64_t first = 0;
  int64_t count = 0;
};

// Part k of `total` things cut into `parts` contiguous blocks, the first
// total % parts of them one longer: the rule of zorvik_mpi_local_rows.
inline block_range block_of(int64_t total, int64_t parts, int64_t k) {
  const int64_t q = total / parts;
  const int64_t r = total % parts;
  return {k * q + (k < r ? k : r), q + (k < r ? 1 : 0)};
}

// The columns of a block of tiles of a matrix with `cols` columns: only
// the last tile of the matrix may be narrower than `tile`.
inline int64_t columns_of(block_range tiles, int64_t cols) {
  if (tiles.count == 0) return 0;
  const int64_t end = (tiles.first + tiles.count) * tile;
  return (end < cols ? end : cols) - tiles.first * tile;
}

}  // namespace zrt_mpi
