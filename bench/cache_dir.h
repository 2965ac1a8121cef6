// Where benchmarks keep data they derive once (converted data sets, exact neighbours):
// $XDG_CACHE_HOME/norvu-bench, else ~/.cache/norvu-bench, else norvu-bench in the temporary folder.
// bench/prepare_fashion_mnist.py follows the same rule.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace norvu_bench {

inline std::filesystem::path bench_cache_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / "norvu-bench";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return std::filesystem::path(home) / ".cache" / "norvu-bench";
  return std::filesystem::temp_directory_path() / "norvu-bench";
}

}  // namespace norvu_bench
