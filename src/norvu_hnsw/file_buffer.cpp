#include "norvu_hnsw/file_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvu_hnsw/error.h"

namespace norvu_hnsw {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<UniqueFd, std::string> open_index_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNulInPath));
  const std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return UniqueFd(fd);
}

void FileReader::fail(std::string detail) {
  if (!failure_) failure_ = std::move(detail);
}

bool FileReader::refill() {
  ssize_t got;
  do {
    got = ::read(fd_.get(), buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    fail("io error: " + os_error_text(errno));
    return false;
  }
  if (got == 0) {
    fail("io error: failed to fill whole buffer");
    return false;
  }
  pos_ = 0;
  end_ = static_cast<std::size_t>(got);
  return true;
}

bool FileReader::read_exact(std::span<std::byte> out) {
  while (ok() && !out.empty()) {
    if (pos_ == end_ && !refill()) break;
    const std::size_t n = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, n);
    pos_ += n;
    out = out.subspan(n);
  }
  return ok();
}

bool FileWriter::write_through(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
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
  if (bytes.size() > buffer_.size() - used_) {
    if (!write_through(std::span(buffer_).first(used_))) return;
    used_ = 0;
  }
  if (bytes.size() >= buffer_.size()) {
    write_through(bytes);
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool FileWriter::finish() {
  if (failure_) return false;
  const bool written = write_through(std::span(buffer_).first(used_));
  used_ = 0;
  return written;
}

}  // namespace norvu_hnsw
