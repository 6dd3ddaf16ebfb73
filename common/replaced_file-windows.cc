// A replaced file on Windows: each version goes to a new file beside it,
// made under a name nobody else can have taken (O_EXCL), and then replaces
// the last whole (MoveFileEx).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "common/console.h"
#include "common/replaced_file.h"
#include "common/socket_headers.h"  // windows.h, after Winsock's headers

namespace lumo {

Status ReplacedFile::open(const std::string& path) {
  path_ = path;
  const std::size_t slash = path.find_last_of("/\\");
  // "a\map.svg" gives "a", while "\map.svg" keeps its one separator, as an empty directory would
  // not mean the root.
  directory_ = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit too, so it is ruled out first:
  // a path that does not exist yet is no directory.
  if (base_.empty() ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    return Status::refused(EISDIR, "it is a directory");
  }
  new_file_context_ = "cannot make a new file in " + printable(directory_);
  std::string name;
  // This file only shows that the directory takes one; it is closed before it is unlinked, as
  // Windows does not delete a file held open this way.
  const Result<int> created = create_beside(name);
  if (!created.ok()) return created.status();
  ::_close(created.value());
  ::_unlink(name.c_str());
  return {};
}

Result<int> ReplacedFile::create_beside(std::string& name) const {
  std::random_device random;
  // Only a name already taken is worth another number. Any other error ends the loop at once, and
  // a hundred taken names end in EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = directory_ + "/." + base_ + "." + std::to_string(random());
    const int fd = ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Status::from_errno().within(new_file_context_);
  }
  return Status::failure(EEXIST).within(new_file_context_);
}

Status ReplacedFile::replace(const std::string& svg) const {
  std::string name;
  const Result<int> created = create_beside(name);
  if (!created.ok()) return created.status();
  const int fd = created.value();
  const int written = ::_write(fd, svg.data(), static_cast<unsigned>(svg.size()));
  // A short count without an error is told as a full disk, as errno says nothing then.
  int failure = written == static_cast<int>(svg.size()) ? 0 : written < 0 ? errno : ENOSPC;
  // The close comes before the move, which Windows would refuse while this descriptor is open. A
  // failure of the write is kept over one of the close.
  if (::_close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && !::MoveFileExA(name.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // MoveFileExA does not set errno, so a move that fails is told as EACCES whatever its cause.
    failure = EACCES;
  }
  if (failure != 0) {
    ::_unlink(name.c_str());
    return Status::failure(failure);
  }
  return {};
}

}  // namespace lumo
