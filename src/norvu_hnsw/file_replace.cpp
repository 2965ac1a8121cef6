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

int open_at(int folder, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Errors of creating or renaming a file in a folder that writing the target in place avoids.
bool is_refused_by_folder(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

std::expected<void, FileWriteFailure> write_content(int fd, const FileContent& content, bool sync) {
  FileWriter out(fd);
  content(out);
  if (!out.finish()) return std::unexpected(FileWriteFailure{Stage::Write, *out.failure()});
  if (sync && ::fsync(fd) != 0) {
    return std::unexpected(FileWriteFailure{Stage::Write, "io error: " + os_error_text(errno)});
  }
  return {};
}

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

  // Writes the content over the old bytes, as an open for writing that truncates does.
  std::expected<void, FileWriteFailure> write_in_place(const FileContent& content) const {
    if (is_regular() && ::ftruncate(fd_.get(), 0) != 0) return open_failed(errno);
    return write_content(fd_.get(), content, is_regular());
  }

 private:
  UniqueFd fd_;
  struct stat status_ {};
};

// Creates (or truncates) the file where the path points, as an ordinary open for writing does.
std::expected<void, FileWriteFailure> write_created(const std::string& path, const FileContent& content) {
  const UniqueFd fd(open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (fd.get() < 0) return open_failed(errno);
  return write_content(fd.get(), content, true);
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
    if (fd.get() >= 0 && ::fsync(fd.get()) != 0 && errno != EINVAL) {
      return std::unexpected(FileWriteFailure{Stage::Write, "io error: " + os_error_text(errno)});
    }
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
  ~NewFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }

  int fd() const { return fd_.get(); }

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
// file found there, whose permission bits the new file takes; when the folder refuses the new file, it
// is written in place instead.
std::expected<void, FileWriteFailure> write_beside(const Place& place, const Target* target,
                                                   const FileContent& content) {
  const auto permissions = target ? std::optional(target->permissions()) : std::nullopt;
  auto file = NewFile::create(place.folder.get(), permissions);
  if (!file) {
    if (target && is_refused_by_folder(file.error())) return target->write_in_place(content);
    return open_failed(file.error());
  }
  if (auto written = write_content(file->fd(), content, true); !written) return written;
  if (const int error = file->rename_over(place.name); error != 0) {
    if (target && is_refused_by_folder(error)) return target->write_in_place(content);
    return open_failed(error);
  }
  return place.sync();
}

}  // namespace

std::expected<void, FileWriteFailure> replace_file(std::string_view path, const FileContent& content) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(FileWriteFailure{Stage::Open, std::string(kNulInPath)});
  }
  const std::string file(path);
  std::optional<Target> target;
  // A pipe without a reader blocks here, as any open for writing does; the same descriptor writes it.
  if (const int fd = open_at(AT_FDCWD, file, O_WRONLY); fd >= 0) {
    target.emplace(fd);
  } else if (errno != ENOENT) {
    return open_failed(errno);
  }
  if (target && !target->is_regular()) return target->write_in_place(content);

  std::optional<Place> place = Place::of(file);
  if (place && target && !place->holds(*target)) place.reset();
  if (!place) return target ? target->write_in_place(content) : write_created(file, content);
  return write_beside(*place, target ? &*target : nullptr, content);
}

}  // namespace norvu_hnsw
