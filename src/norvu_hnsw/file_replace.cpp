#include "norvu_hnsw/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "norvu_core/os_random.h"
#include "norvu_hnsw/error.h"

namespace norvu_hnsw {
namespace {

using Stage = FileWriteFailure::Stage;

// The kernel follows at most this many symbolic links in one lookup.
constexpr int kMaxLinkHops = 40;
// Names tried for the new file before giving up on finding a free one.
constexpr int kNameTries = 16;

std::unexpected<FileWriteFailure> open_failed(int error) {
  return std::unexpected(FileWriteFailure{Stage::Open, os_error_text(error)});
}

std::unexpected<FileWriteFailure> write_failed(int error) {
  return std::unexpected(FileWriteFailure{Stage::Write, "io error: " + os_error_text(error)});
}

int open_at(int folder, const std::string& name, int flags, mode_t mode = 0,
            const InterruptCheck& interrupted = {}) {
  return retry_interrupted([&] { return ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode); },
                           interrupted);
}

// Errors of creating or renaming a file in a folder that writing the target in place avoids.
bool is_refused_by_folder(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

using Written = std::expected<std::uint64_t, FileWriteFailure>;

// The outcome of a write whose length the caller has no use for.
std::expected<void, FileWriteFailure> without_length(Written written) {
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// What replace_file writes: the content, with the caller's check for waits that a signal interrupts.
struct Output {
  const FileContent& content;
  const InterruptCheck& interrupted;

  // Writes the content to `fd` and syncs it if `sync`; the number of bytes written.
  Written write_to(int fd, bool sync) const {
    FileWriter out(fd, interrupted);
    content(out);
    if (!out.finish()) return std::unexpected(FileWriteFailure{Stage::Write, *out.failure()});
    if (sync && ::fsync(fd) != 0) return write_failed(errno);
    return out.size();
  }

  // The number of bytes the content writes, counted without writing them.
  std::uint64_t length() const {
    FileWriter counter(kNoFile);
    content(counter);
    return counter.size();
  }
};

// The file that a path names as it stands, open for writing.
class Target {
 public:
  explicit Target(int fd) : fd_(fd) {
    if (::fstat(fd, &status_) != 0) status_ = {};  // unknown: treated as no regular file
  }
  bool is_regular() const { return S_ISREG(status_.st_mode); }
  mode_t permissions() const { return status_.st_mode & 0777; }
  bool is(const struct stat& other) const {
    return other.st_dev == status_.st_dev && other.st_ino == status_.st_ino;
  }

  // Writes the content over the file's old bytes; `length` is the content's, when already known.
  //
  // A regular file is not truncated first: it gets the room for its new length before any old byte
  // changes, so that a file system without that room fails the save with the old file whole. The new
  // bytes then overwrite the old ones from the start, and the file is cut to their length at the end.
  std::expected<void, FileWriteFailure> write_in_place(const Output& output,
                                                       std::optional<std::uint64_t> length = {}) const {
    if (!is_regular()) return without_length(output.write_to(fd_.get(), false));
    if (const int error = reserve(length ? *length : output.length(), output.interrupted); error != 0) {
      return write_failed(error);
    }
    const auto written = output.write_to(fd_.get(), false);
    if (!written) return std::unexpected(written.error());
    if (::ftruncate(fd_.get(), static_cast<off_t>(*written)) != 0) return open_failed(errno);
    if (::fsync(fd_.get()) != 0) return write_failed(errno);
    return {};
  }

 private:
  // Allocates the blocks that a regular file of `length` bytes needs beyond its old end; 0, or the
  // error number with the file back at its old length when there is no room (or a signal stopped the
  // wait). A file system that cannot allocate ahead at all is written as before, without the promise.
  // (A file system that overwrites in place reuses the old bytes' blocks; one that copies on write may
  // still run out of room in the write. Allocating only past the end lets the C library emulate it,
  // where needed, on a descriptor open for writing.)
  int reserve(std::uint64_t length, const InterruptCheck& interrupted) const {
    const auto old_length = static_cast<std::uint64_t>(status_.st_size);
    if (length <= old_length) return 0;
    const auto allocate = [&] {
      errno = ::posix_fallocate(fd_.get(), status_.st_size, static_cast<off_t>(length - old_length));
      return errno == 0 ? 0 : -1;
    };
    if (retry_interrupted(allocate, interrupted) == 0) return 0;
    const int error = errno;
    static_cast<void>(::ftruncate(fd_.get(), status_.st_size));  // a partial allocation may have grown it
    const bool refused = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EINTR;
    return refused ? error : 0;
  }

  UniqueFd fd_;
  struct stat status_ {};
};

// Creates (or truncates) the file where the path points, as an ordinary open for writing does.
std::expected<void, FileWriteFailure> write_created(const std::string& path, const Output& output) {
  const UniqueFd fd(open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0666, output.interrupted));
  if (fd.get() < 0) return open_failed(errno);
  return without_length(output.write_to(fd.get(), true));
}

// The folder (opened as a path only) and the name in it of the file that a path stands for.
struct Place {
  UniqueFd folder;
  std::string name;

  // Follows the symbolic links of the path's last component. Nothing when the path names no file of a
  // folder (empty, ending in '/', "." or "..") or the folder cannot be opened.
  static std::optional<Place> of(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path file(path);
    std::error_code error;
    for (int hops = 0; hops < kMaxLinkHops && fs::is_symlink(fs::symlink_status(file, error)); ++hops) {
      const fs::path link = fs::read_symlink(file, error);
      if (error) break;
      file = link.is_absolute() ? link : file.parent_path() / link;
    }
    const fs::path name = file.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    UniqueFd fd(open_at(AT_FDCWD, folder.string(), O_PATH | O_DIRECTORY));
    if (fd.get() < 0) return std::nullopt;
    return Place{std::move(fd), name.string()};
  }

  bool holds(const Target& target) const {
    struct stat status;
    return ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && target.is(status);
  }

  // Makes the rename durable. A folder that cannot be read, or a file system that cannot sync folders,
  // is left as it is.
  std::expected<void, FileWriteFailure> sync() const {
    const UniqueFd fd(open_at(folder.get(), ".", O_RDONLY | O_DIRECTORY));
    if (fd.get() >= 0 && ::fsync(fd.get()) != 0 && errno != EINVAL) return write_failed(errno);
    return {};
  }
};

// A new file with a unique name in a folder, removed again unless it was renamed into place.
class NewFile {
 public:
  // Created with mode 0666, which the kernel reduces by the umask, then given `permissions` if any.
  static std::expected<NewFile, int> create(int folder, std::optional<mode_t> permissions) {
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      std::string name = random_name();
      const int fd = open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return std::unexpected(errno);
      NewFile file(folder, std::move(name), fd);
      if (permissions && ::fchmod(fd, *permissions) != 0) return std::unexpected(errno);
      return file;
    }
    return std::unexpected(EEXIST);
  }

  NewFile(NewFile&& other) noexcept
      : folder_(other.folder_), name_(std::exchange(other.name_, {})), fd_(std::move(other.fd_)) {}
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() { discard(); }

  int fd() const { return fd_.get(); }

  // Removes the file unless it was renamed, and closes it, so that it holds no room any more.
  void discard() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    name_.clear();
    fd_.close();
  }

  // Renames the file over `target` in the same folder; 0, or the error number of the failure.
  int rename_over(const std::string& target) {
    if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  NewFile(int folder, std::string name, int fd) : folder_(folder), name_(std::move(name)), fd_(fd) {}

  static std::string random_name() {
    char name[32];
    std::snprintf(name, sizeof name, ".norvu-%016llx.tmp",
                  static_cast<unsigned long long>(norvu_core::os_random_u64()));
    return name;
  }

  int folder_;
  std::string name_;  // empty once renamed
  UniqueFd fd_;
};

// Writes the content to a new file in the place and renames it over the place's name. `target` is the
// file found there, whose permission bits the new file takes; when the folder refuses the new file or
// its rename, the target is written in place instead.
std::expected<void, FileWriteFailure> write_beside(const Place& place, const Target* target,
                                                   const Output& output) {
  const auto permissions = target ? std::optional(target->permissions()) : std::nullopt;
  auto file = NewFile::create(place.folder.get(), permissions);
  if (!file) {
    if (target && is_refused_by_folder(file.error())) return target->write_in_place(output);
    return open_failed(file.error());
  }
  const auto written = output.write_to(file->fd(), true);
  if (!written) return std::unexpected(written.error());
  if (const int error = file->rename_over(place.name); error != 0) {
    // Gone before the target is rewritten: its blocks may be the room that the new bytes need.
    file->discard();
    if (target && is_refused_by_folder(error)) return target->write_in_place(output, *written);
    return open_failed(error);
  }
  return place.sync();
}

}  // namespace

std::expected<void, FileWriteFailure> replace_file(std::string_view path, const FileContent& content,
                                                   const InterruptCheck& interrupted) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(FileWriteFailure{Stage::Open, std::string(kNulInPath)});
  }
  const Output output{content, interrupted};
  const std::string file(path);
  std::optional<Target> target;
  // A pipe without a reader blocks here, as any open for writing does; the same descriptor writes it.
  if (const int fd = open_at(AT_FDCWD, file, O_WRONLY, 0, interrupted); fd >= 0) {
    target.emplace(fd);
  } else if (errno != ENOENT) {
    return open_failed(errno);
  }
  if (target && !target->is_regular()) return target->write_in_place(output);

  std::optional<Place> place = Place::of(file);
  if (place && target && !place->holds(*target)) place.reset();
  if (!place) return target ? target->write_in_place(output) : write_created(file, output);
  return write_beside(*place, target ? &*target : nullptr, output);
}

}  // namespace norvu_hnsw
