// libFuzzer target: any bytes as an index file (see index_file_exercise.h).
#include <cstddef>
#include <cstdint>

#include "index_file_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norvu_hnsw::fuzzing::exercise_index_file({data, size});
  return 0;
}
