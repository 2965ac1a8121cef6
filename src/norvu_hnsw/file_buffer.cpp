/*
 * FileReader copies out of its 8192-byte buffer and refills it with one read at a time. FileWriter
 * gathers small writes in its own buffer and sends large ones straight to the descriptor. Every
 * system call goes through retry_interrupted. After its first recorded failure, each class does
 * nothing more. open_index_file produces the descriptor that a FileReader takes over.
 */
#include "norvu_hnsw/file_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvu_hnsw/error.h"

namespace norvu_hnsw {

void UniqueFd::close() {
  // std::exchange sets fd_ to -1 before closing, so a second close() or the destructor afterwards
  // does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<UniqueFd, std::string> open_index_file(std::string_view path,
                                                     const InterruptCheck& interrupted) {
  // A NUL would cut the name short at c_str(), so such a path is refused before any system call.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNulInPath));
  const std::string name(path);
  const int fd = retry_interrupted([&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }, interrupted);
  // errno is read right after the call, and retry_interrupted restores EINTR if the interrupt
  // check disturbed it.
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return UniqueFd(fd);
}

void FileReader::fail(std::string detail) {
  if (!failure_) failure_ = std::move(detail);
}

bool FileReader::refill() {
  const ssize_t got =
      retry_interrupted([&] { return ::read(fd_.get(), buffer_.data(), buffer_.size()); }, interrupted_);
  if (got < 0) {
    fail("io error: " + os_error_text(errno));
    return false;
  }
  // A zero-byte read means end of file, and refill runs only when bytes are still wanted, so the
  // file ended early.
  if (got == 0) {
    fail("io error: failed to fill whole buffer");
    return false;
  }
  // A read may return fewer bytes than the buffer holds; end_ marks how many of them are valid.
  pos_ = 0;
  end_ = static_cast<std::size_t>(got);
  return true;
}

bool FileReader::read_exact(std::span<std::byte> out) {
  // The loop checks ok(), so any earlier failure, including one from fail(), stops it before it
  // reads anything.
  while (ok() && !out.empty()) {
    if (pos_ == end_ && !refill()) break;
    // With 10 bytes wanted and 4 left in the buffer, it copies 4, refills, then copies the other
    // 6.
    const std::size_t n = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, n);
    pos_ += n;
    out = out.subspan(n);
  }
  return ok();
}

bool FileWriter::write_through(std::span<const std::byte> bytes) {
  if (fd_ == kNoFile) return true;
  while (!bytes.empty()) {
    const ssize_t put =
        retry_interrupted([&] { return ::write(fd_, bytes.data(), bytes.size()); }, interrupted_);
    // A zero return counts as a failure, so the loop cannot spin without making progress.
    if (put <= 0) {
      failure_ =
          "io error: " + (put < 0 ? os_error_text(errno) : std::string("failed to write whole buffer"));
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

void FileWriter::write(std::span<const std::byte> bytes) {
  if (failure_ || bytes.empty()) return;  // an empty list's data may be null
  // size_ grows before any write is attempted, so it counts every byte queued up to the first
  // failure.
  size_ += bytes.size();
  // With 8000 bytes buffered, a 500-byte write first flushes the 8000 and then buffers the 500.
  if (bytes.size() > buffer_.size() - used_) {
    if (!write_through(std::span(buffer_).first(used_))) return;
    used_ = 0;
  }
  // Bytes at least as large as the buffer go straight to the file; the flush above keeps them in
  // order.
  if (bytes.size() >= buffer_.size()) {
    write_through(bytes);
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool FileWriter::finish() {
  if (failure_) return false;
  // used_ is reset even when the write fails; the failure that write_through recorded turns later
  // calls into no-ops.
  const bool written = write_through(std::span(buffer_).first(used_));
  used_ = 0;
  return written;
}

}  // namespace norvu_hnsw
