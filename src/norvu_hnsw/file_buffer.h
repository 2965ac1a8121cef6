// Buffered file access for the index file: one file descriptor behind an 8192-byte buffer in each
// direction, with failures kept as the texts the index file reports.
//
// Both classes remember their first failure and do nothing afterwards, so an encoder or decoder can
// run its fields straight through and look at `failure()` once; a decoder must still stop loops whose
// length comes from the file as soon as a read fails.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace norvu_hnsw {

inline constexpr std::size_t kFileBufferSize = 8192;

// Owns an open file descriptor and closes it (a failure to close is not reported).
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `path` for reading an index file. The failure is "file name contained an unexpected NUL byte"
// or the system's text with " (os error N)"; the caller makes the I/O error of it. (Writing goes through
// replace_file, file_replace.h.)
std::expected<UniqueFd, std::string> open_index_file(std::string_view path);

// The failure of a path that holds a NUL byte, which no system call can take.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

class FileReader {
 public:
  explicit FileReader(UniqueFd fd) : fd_(std::move(fd)) {}

  // Fills `out` completely, or records "io error: failed to fill whole buffer" when the file ends
  // first, "io error: {system text}" when a read fails. Returns whether `out` was filled.
  bool read_exact(std::span<std::byte> out);

  bool ok() const { return !failure_; }
  const std::optional<std::string>& failure() const { return failure_; }
  // Records a decoding failure (the first failure wins).
  void fail(std::string detail);

 private:
  // Refills the empty buffer; false at the end of the file or on a failed read.
  bool refill();

  UniqueFd fd_;
  std::array<std::byte, kFileBufferSize> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::optional<std::string> failure_;
};

// Writes to a descriptor that its owner keeps open (and may sync) after the writer is done.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}

  // Queues `bytes` (writing out the buffer whenever it is full); records "io error: {system text}"
  // for the first failed write.
  void write(std::span<const std::byte> bytes);
  // Writes out what the buffer still holds. Returns whether every write succeeded.
  bool finish();

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // Writes `bytes` to the file whole, retrying interrupted and partial writes.
  bool write_through(std::span<const std::byte> bytes);

  int fd_;
  std::array<std::byte, kFileBufferSize> buffer_;
  std::size_t used_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace norvu_hnsw
