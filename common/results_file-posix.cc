/*
 * Appends result lines to a file it opens once and keeps open, cutting off a line that went in
 * only in part. open refuses a file that fails its checks, and discard can take back one it made.
 * Each append ends in book, which counts it and decides whether there is anything to tell.
 */
#include "common/results_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumo {

ResultsFile::~ResultsFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ResultsFile::open(const std::string& path) {
  path_ = path;
  // O_NONBLOCK: a FIFO without a reader must not hold the start-up; it is
  // refused below like anything else that is not a regular file.
  constexpr int FLAGS = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  // O_EXCL tells a file made here from one already there, which discard needs to know. A symbolic
  // link fails here with EEXIST and then in the second open with ELOOP.
  fd_ = ::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, 0666);
  created_ = fd_ >= 0;
  if (fd_ < 0 && errno == EEXIST) fd_ = ::open(path.c_str(), FLAGS);
  if (fd_ < 0) {
    if (errno == ELOOP) {
      return Status::refused(ELOOP, "it is a symbolic link, which is not followed");
    }
    if (errno == ENXIO) return Status::refused(ENXIO, "it is not a regular file");
    return Status::from_errno();
  }
  struct stat status {};
  // The checks ask the descriptor, not the path, so they judge the very file that was opened even
  // if the name changes meanwhile.
  if (::fstat(fd_, &status) != 0) return Status::from_errno();
  if (!S_ISREG(status.st_mode)) return Status::refused(EINVAL, "it is not a regular file");
  if (status.st_uid != ::geteuid()) return Status::refused(EPERM, "it belongs to another user");
  if (status.st_nlink > 1) return Status::refused(EMLINK, "it has other names (hard links)");
  ::fcntl(fd_, F_SETFL, O_WRONLY | O_APPEND);
  return {};
}

bool ResultsFile::is_at(const std::string& path) const {
  struct stat mine {};
  struct stat there {};
  return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

void ResultsFile::discard() {
  struct stat status {};
  // Being empty is not enough: the name must still lead to this file, or another file put there
  // since would be removed.
  if (created_ && ::fstat(fd_, &status) == 0 && status.st_size == 0 && is_at(path_)) {
    ::unlink(path_.c_str());
  }
}

AppendNote ResultsFile::append(const std::string& line) {
  if (fd_ < 0) return {};
  const std::string whole = line + '\n';
  struct stat before {};
  const bool sized = ::fstat(fd_, &before) == 0;
  const ssize_t written = ::write(fd_, whole.data(), whole.size());
  int reason = written < 0 ? errno : 0;
  if (written >= 0 && static_cast<std::size_t>(written) < whole.size()) {
    // Only part went in: the rest shows why, and the part is cut off again.
    const std::size_t rest = whole.size() - static_cast<std::size_t>(written);
    // If 60 of 100 bytes went in, the other 40 are tried once; when they go in, the reason stays 0
    // and the line counts as whole.
    const ssize_t more = ::write(fd_, whole.data() + written, rest);
    if (more != static_cast<ssize_t>(rest)) {
      reason = more < 0 ? errno : ENOSPC;
      // Without the size from before the write there is nothing to cut back to.
      if (sized) {
        const int cut = ::ftruncate(fd_, before.st_size);
        (void)cut;
      }
    }
  }
  return book(reason);
}

}  // namespace lumo
