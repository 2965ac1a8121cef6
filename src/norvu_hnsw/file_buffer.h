// Buffered file access for the index file: one file descriptor behind an 8192-byte buffer in each
// direction, with failures kept as the texts the index file reports.
//
// Both classes remember their first failure and do nothing afterwards, so an encoder or decoder can
// run its fields straight through and look at `failure()` once; a decoder must still stop loops whose
// length comes from the file as soon as a read fails.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace norvu_hnsw {

inline constexpr std::size_t kFileBufferSize = 8192;

// Asked whenever a signal interrupts a system call that waits (opening a pipe without a peer, reading or
// writing one): false, or no check at all, waits on; true stops the call, which then fails with EINTR
// ("Interrupted system call"). A caller that handles signals itself (Python) runs its handlers here.
using InterruptCheck = std::function<bool()>;

// Runs `call` (a system call's result, negative on failure with errno set) again for as long as a
// signal interrupts it and `interrupted` lets it wait on.
template <class Call>
auto retry_interrupted(const Call& call, const InterruptCheck& interrupted) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    if (interrupted && interrupted()) {
      errno = EINTR;  // the check may have run code that set errno
      return result;
    }
  }
}

// Owns an open file descriptor and closes it (a failure to close is not reported).
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() { close(); }
  int get() const { return fd_; }
  // Closes the descriptor before the owner's end.
  void close();

 private:
  int fd_;
};

// Opens `path` for reading an index file. The failure is "file name contained an unexpected NUL byte"
// or the system's text with " (os error N)"; the caller makes the I/O error of it. (Writing goes through
// replace_file, file_replace.h.)
std::expected<UniqueFd, std::string> open_index_file(std::string_view path,
                                                     const InterruptCheck& interrupted = {});

// The failure of a path that holds a NUL byte, which no system call can take.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

class FileReader {
 public:
  explicit FileReader(UniqueFd fd, InterruptCheck interrupted = {})
      : fd_(std::move(fd)), interrupted_(std::move(interrupted)) {}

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
  InterruptCheck interrupted_;
  std::array<std::byte, kFileBufferSize> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::optional<std::string> failure_;
};

// A writer on kNoFile writes nothing: it only counts the bytes, giving a content's length beforehand.
inline constexpr int kNoFile = -1;

// Writes to a descriptor that its owner keeps open (and may sync) after the writer is done.
class FileWriter {
 public:
  explicit FileWriter(int fd, InterruptCheck interrupted = {})
      : fd_(fd), interrupted_(std::move(interrupted)) {}

  // Queues `bytes` (writing out the buffer whenever it is full); records "io error: {system text}"
  // for the first failed write.
  void write(std::span<const std::byte> bytes);
  // Writes out what the buffer still holds. Returns whether every write succeeded.
  bool finish();

  const std::optional<std::string>& failure() const { return failure_; }
  // The number of bytes queued so far.
  std::uint64_t size() const { return size_; }

 private:
  // Writes `bytes` to the file whole, retrying interrupted and partial writes.
  bool write_through(std::span<const std::byte> bytes);

  int fd_;
  InterruptCheck interrupted_;
  std::array<std::byte, kFileBufferSize> buffer_;
  std::size_t used_ = 0;
  std::uint64_t size_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace norvu_hnsw
