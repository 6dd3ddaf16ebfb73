// A replaced file on Windows: each version goes to a new file beside it,
// made under a name nobody else can have taken (O_EXCL), and then replaces
// the last whole (MoveFileEx).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "common/error_text.h"
#include "common/replaced_file.h"
#include "common/socket_headers.h"  // windows.h, after Winsock's headers

namespace lumo {

std::optional<std::string> ReplacedFile::open(const std::string& path) {
  path_ = path;
  const std::size_t slash = path.find_last_of("/\\");
  directory_ = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (base_.empty() ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    return "it is a directory";
  }
  std::string name;
  std::string error;
  const int fd = create_beside(name, error);
  if (fd < 0) return error;
  ::_close(fd);
  ::_unlink(name.c_str());
  return std::nullopt;
}

int ReplacedFile::create_beside(std::string& name, std::string& error) const {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = directory_ + "/." + base_ + "." + std::to_string(random());
    const int fd = ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) error = "cannot make a new file in " + directory_ + ": " + error_text(errno);
      return fd;
    }
  }
  error = "cannot make a new file in " + directory_ + ": " + error_text(EEXIST);
  return -1;
}

std::optional<std::string> ReplacedFile::replace(const std::string& svg) const {
  std::string name;
  std::string error;
  const int fd = create_beside(name, error);
  if (fd < 0) return error;
  const int written = ::_write(fd, svg.data(), static_cast<unsigned>(svg.size()));
  int failure = written == static_cast<int>(svg.size()) ? 0 : written < 0 ? errno : ENOSPC;
  if (::_close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && !::MoveFileExA(name.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    failure = EACCES;
  }
  if (failure != 0) {
    ::_unlink(name.c_str());
    return error_text(failure);
  }
  return std::nullopt;
}

}  // namespace lumo
