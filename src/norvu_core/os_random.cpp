/*
 * Fills a buffer with operating-system randomness through getrandom, retrying after signals and
 * short reads, and reads /dev/urandom instead when the kernel lacks that call. Failures come back
 * as strerror text with the errno number, except in os_random_u64, which faults.
 */
#include "norvu_core/os_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvu_core/fault.h"

namespace norvu_core {
namespace {

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::expected<void, std::string> fill_from_urandom(unsigned char* out, std::size_t size) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::expected<void, std::string> result;
  while (size > 0) {
    const ssize_t got = ::read(fd, out, size);
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes sets no errno, so it is reported as EIO.
    if (got <= 0) {
      result = std::unexpected(errno_text(got < 0 ? errno : EIO));
      break;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  ::close(fd);
  return result;
}

}  // namespace

std::expected<void, std::string> fill_os_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may return fewer bytes than asked; the loop advances past them and asks for the
    // rest.
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No getrandom in this kernel: the fallback fills only the bytes still unfilled.
      if (errno == ENOSYS) return fill_from_urandom(bytes, size);
      return std::unexpected(errno_text(errno));
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

std::uint64_t os_random_u64() {
  std::uint64_t value = 0;
  if (auto filled = fill_os_random(&value, sizeof value); !filled)
    fault("getrandom failed: " + filled.error());
  return value;
}

}  // namespace norvu_core
