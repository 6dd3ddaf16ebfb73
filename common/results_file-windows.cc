// The results file on Windows: opened for appending where it is, and only
// where it is a regular file (Windows has no owner or link checks of the
// kind POSIX makes; an ordinary user cannot plant a link to another's file).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/results_file.h"

namespace lumo {

ResultsFile::~ResultsFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Status ResultsFile::open(const std::string& path) {
  path_ = path;
  constexpr int FLAGS = _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT;
  fd_ = ::_open(path.c_str(), FLAGS | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
  created_ = fd_ >= 0;
  if (fd_ < 0 && errno == EEXIST) fd_ = ::_open(path.c_str(), FLAGS);
  if (fd_ < 0) return Status::from_errno();
  struct _stat64 status {};
  if (::_fstat64(fd_, &status) != 0) return Status::from_errno();
  if ((status.st_mode & _S_IFMT) != _S_IFREG) {
    return Status::refused(EINVAL, "it is not a regular file");
  }
  return {};
}

bool ResultsFile::is_at(const std::string& path) const {
  // Windows tells no file's identity through the C library; the same name
  // is the same file.
  return fd_ >= 0 && path == path_;
}

void ResultsFile::discard() {
  struct _stat64 status {};
  if (created_ && ::_fstat64(fd_, &status) == 0 && status.st_size == 0) {
    ::_close(fd_);
    fd_ = -1;
    ::_unlink(path_.c_str());
  }
}

AppendNote ResultsFile::append(const std::string& line) {
  if (fd_ < 0) return {};
  const std::string whole = line + '\n';
  struct _stat64 before {};
  const bool sized = ::_fstat64(fd_, &before) == 0;
  const int written = ::_write(fd_, whole.data(), static_cast<unsigned>(whole.size()));
  int reason = written < 0 ? errno : 0;
  if (written >= 0 && static_cast<std::size_t>(written) < whole.size()) {
    // Only part went in: the part is cut off again.
    reason = ENOSPC;
    if (sized) ::_chsize_s(fd_, before.st_size);
  }
  return book(reason);
}

}  // namespace lumo
