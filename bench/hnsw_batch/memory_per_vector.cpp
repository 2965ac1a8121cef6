// Memory per stored vector of one build with M 16 and ef_construction 200: ours by add_batch with the
// default switches, or hnswlib's by its own parallel loop. The growth of the process's resident memory
// over the build (freed memory handed back first), in a process of its own so that no earlier build's
// leftovers count; the data set and the ids, which a caller holds anyway, are loaded before.
//
//   memory_per_vector (norvu|hnswlib) (deep|fashion)
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "hnsw_batch/batch_data.h"
#include "hnsw_batch/hnswlib_batch_peer.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/index.h"

namespace {

double resident_bytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "norvu") != 0 && std::strcmp(argv[1], "hnswlib") != 0)) {
    std::fprintf(stderr, "usage: memory_per_vector (norvu|hnswlib) (deep|fashion)\n");
    return 2;
  }
  const norvu_bench::BatchDataSet d = norvu_bench::load_batch_data(argv[2]);
  const std::size_t threads = norvu_core::pool_size();
  const double before = resident_bytes();
  double after = 0;
  if (std::strcmp(argv[1], "norvu") == 0) {
    norvu_hnsw::HnswIndex index(d.dim(), norvu_hnsw::Metric::L2, 16, 200, d.base.rows, 50, true,
                                std::nullopt);
    if (!index.add_batch(d.ids, d.rows())) return 1;
    after = resident_bytes();
  } else {
    norvu_bench::HnswlibBatchPeer peer(d.dim(), d.base.rows, 16, 200);
    peer.add_batch(d.base.values.data(), d.base.rows, threads);
    after = resident_bytes();
  }
  std::printf("%s, %s, %zu threads: %.0f bytes per vector (%.0f of them the vector itself)\n", argv[1],
              d.name.c_str(), threads, (after - before) / static_cast<double>(d.base.rows),
              4.0 * static_cast<double>(d.dim()));
}
