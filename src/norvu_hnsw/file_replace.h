// Writing a whole file so that a failure leaves what was there: the bytes go to a new file beside the
// target, which is synced and then renamed over it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "norvu_hnsw/file_buffer.h"

namespace norvu_hnsw {

// Why a file could not be written. At the open, the file could not be opened, created or put in place,
// and the text is kNulInPath or the system's text with " (os error N)"; at a write, the text is the
// writer's "io error: ..." (a failed sync included).
struct FileWriteFailure {
  enum class Stage : std::uint8_t { Open, Write };
  Stage stage;
  std::string text;
};

// Fills a writer with the file's whole content, the same each time. It may run twice: to count the bytes
// of a file written in place before writing them, or when a replacement turns out impossible only at
// the rename and the file is written in place after all.
using FileContent = std::function<void(FileWriter&)>;

// Makes `path` hold exactly what `content` writes. The content goes to a new file in the folder of the
// file that `path` names (symbolic links followed), created with mode 0666 less the umask or with the
// permission bits of the file it replaces; it is synced and renamed over the target, then the folder is
// synced. A failure up to the rename removes the new file and leaves the target as it was. A failure to
// sync the folder is reported too, with the new file already in place: the rename may not survive a
// crash, which the caller should know.
//
// The target is written in place where it cannot be replaced: it is not a regular file (a device, a
// pipe); its folder lets no file be created or renamed there (read-only, sticky and the target
// another user's, or the target is a mount point) but the file itself is writable; or its name cannot
// be found by following links (/proc/self/fd/N of a deleted file). A new file whose rename is refused
// is removed first. A regular file is given the room for its new length before its first byte changes,
// so that a full file system fails with the old file whole; a failure after that (an I/O error, a
// write to a pipe stopped by `interrupted`) leaves the file as far as it was written.
//
// The existing target is opened for writing first, so a target that cannot be written (no permission,
// a folder, a NUL in the path) fails with the same text as an ordinary open for writing, and a missing
// folder fails with the text of creating the file in it. A pipe without a reader waits in that open;
// `interrupted` decides whether a signal ends the wait (file_buffer.h), which then fails with EINTR.
std::expected<void, FileWriteFailure> replace_file(std::string_view path, const FileContent& content,
                                                   const InterruptCheck& interrupted = {});

}  // namespace norvu_hnsw
