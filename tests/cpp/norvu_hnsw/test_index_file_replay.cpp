// Replays the index file fuzz target's seeds and every crasher it has found (tests/fuzz) through the
// same exercise, so the faults it caught stay fixed in the ordinary and the sanitized builds.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../fuzz/index_file_exercise.h"
#include "index_file_fixture.h"

namespace norvu_hnsw {
namespace {

const std::filesystem::path kFuzzFolder = std::filesystem::path(__FILE__).parent_path() / "../../fuzz";

void replay_folder(const std::filesystem::path& folder, std::size_t& replayed) {
  if (!std::filesystem::exists(folder)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.')) continue;
    SCOPED_TRACE(entry.path().string());
    fuzzing::exercise_index_file(testing::read_bytes(entry.path().string()));
    ++replayed;
  }
}

TEST(IndexFileFuzzInputs, SeedsAndCrashersReplayCleanly) {
  std::size_t replayed = 0;
  replay_folder(kFuzzFolder / "corpus/index_file", replayed);
  replay_folder(kFuzzFolder / "crashers/index_file", replayed);
  EXPECT_GE(replayed, 5u);  // the seeds at least
}

}  // namespace
}  // namespace norvu_hnsw
