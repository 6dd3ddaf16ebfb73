/*
 * Puts each version of a file in place by writing it whole to a temporary neighbour and renaming
 * that over the target. open splits the path, works out the file mode and tries a throwaway file
 * in the directory. replace uses the names and mode that open stored, so open comes first.
 */
#include "common/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/console.h"

namespace lumo {

Status ReplacedFile::open(const std::string& path) {
  path_ = path;
  const std::size_t slash = path.rfind('/');
  // "a/map.svg" gives "a", "map.svg" gives "." and "/map.svg" gives "/", which would otherwise
  // come out empty.
  directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat status {};
  // lstat looks at a symbolic link itself, so a link to a directory is not refused: the rename
  // replaces the link.
  if (base_.empty() || (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) {
    return Status::refused(EISDIR, "it is a directory");
  }
  new_file_context_ = "cannot make a new file in " + printable(directory_);
  // A new file is made as the program makes any file: for everyone to read
  // but as the umask says.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_ = 0666 & ~mask;
  std::string name;
  const Result<int> created = create_beside(name);
  if (!created.ok()) return created.status();
  ::close(created.value());
  ::unlink(name.c_str());
  return {};
}

Result<int> ReplacedFile::create_beside(std::string& name) const {
  name = directory_ + "/." + base_ + ".XXXXXX";
  // mkostemp writes the name it chose over the X's, and the callers need that name for rename and
  // unlink.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Status::from_errno().within(new_file_context_);
  return fd;
}

Status ReplacedFile::replace(const std::string& svg) const {
  std::string name;
  const Result<int> created = create_beside(name);
  if (!created.ok()) return created.status();
  const int fd = created.value();
  int failure = 0;
  for (std::size_t done = 0; done < svg.size() && failure == 0;) {
    const ssize_t written = ::write(fd, svg.data() + done, svg.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error has met a full disk.
    if (written <= 0) failure = written < 0 ? errno : ENOSPC;
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  // mkostemp makes the file 0600, so the mode is set before the rename gives it the final name.
  if (failure == 0 && ::fchmod(fd, mode_) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(name.c_str(), path_.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(name.c_str());
    return Status::failure(failure);
  }
  return {};
}

}  // namespace lumo
