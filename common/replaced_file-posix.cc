#include "common/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumo {

std::optional<std::string> ReplacedFile::open(const std::string& path) {
  path_ = path;
  const std::size_t slash = path.rfind('/');
  directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat status {};
  if (base_.empty() || (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) {
    return "it is a directory";
  }
  // A new file is made as the program makes any file: for everyone to read
  // but as the umask says.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_ = 0666 & ~mask;
  std::string name;
  std::string error;
  const int fd = create_beside(name, error);
  if (fd < 0) return error;
  ::close(fd);
  ::unlink(name.c_str());
  return std::nullopt;
}

int ReplacedFile::create_beside(std::string& name, std::string& error) const {
  name = directory_ + "/." + base_ + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) error = "cannot make a new file in " + directory_ + ": " + std::strerror(errno);
  return fd;
}

std::optional<std::string> ReplacedFile::replace(const std::string& svg) const {
  std::string name;
  std::string error;
  const int fd = create_beside(name, error);
  if (fd < 0) return error;
  std::size_t done = 0;
  errno = 0;
  while (done < svg.size()) {
    const ssize_t written = ::write(fd, svg.data() + done, svg.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  // A write that takes nothing without an error has met a full disk.
  int failure = done == svg.size() ? 0 : errno != 0 ? errno : ENOSPC;
  if (failure == 0 && ::fchmod(fd, mode_) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(name.c_str(), path_.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(name.c_str());
    return std::strerror(failure);
  }
  return std::nullopt;
}

}  // namespace lumo
