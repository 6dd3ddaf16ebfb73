// Programs started from a test, and what they print.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "tests/support.h"

namespace lumo::testing {

// Starts programs from a test on pipes or a pseudo-terminal, gathers what they print and tells
// what state they are in. The Process constructor forks and executes the program and hands the
// reading ends to Capture objects. Their text grows only while a reading or waiting call pumps
// them, which also keeps a talkative child from blocking on a full pipe. Once the exit status has
// been collected it is stored, and the process number is no longer signalled. Raw terminal text
// can be replayed into the lines a viewer would end up seeing.
std::string as_shown(const std::string& text) {
  std::string shown;
  std::size_t line_start = 0;
  std::size_t cursor = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\r') {
      // A carriage return moves the cursor and erases nothing: "abc\rX" shows as "Xbc".
      cursor = line_start;
    } else if (c == '\033' && text.compare(at, 3, "\033[K") == 0) {
      // The sequence erases from the cursor to the end of the text, so "50%\r\033[KOK" leaves
      // "OK". Two characters are skipped here and the loop skips the third.
      shown.erase(cursor);
      at += 2;
    } else if (c == '\n') {
      shown += '\n';
      // The line break goes to the end of the text even when the cursor stands further left, so
      // the rest of the line is kept.
      line_start = cursor = shown.size();
    } else {
      if (cursor < shown.size()) {
        shown[cursor] = c;
      } else {
        shown += c;
      }
      ++cursor;
    }
  }
  return shown;
}

// Takes ownership of the descriptor; -1 makes a closed Capture. Without O_NONBLOCK, take() would
// hang in the read after the last available byte.
Capture::Capture(int fd, bool terminal) : fd_(fd), terminal_(terminal) {
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Capture::~Capture() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so that only one of the two closes the descriptor.
Capture::Capture(Capture&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      terminal_(other.terminal_),
      text_(std::move(other.text_)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    terminal_ = other.terminal_;
    text_ = std::move(other.text_);
  }
  return *this;
}

// Reads until nothing is left for now. An interrupted read also ends the round but keeps the
// descriptor open, so the next pump goes on from there.
void Capture::take() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      text_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // The end of the text (a terminal whose last user left reports EIO).
    ::close(std::exchange(fd_, -1));
    break;
  }
  if (terminal_) {
    // A terminal sends each line end as "\r\n". The search covers the whole text, so a pair split
    // between two reads is joined once its second half arrives.
    for (std::size_t at; (at = text_.find("\r\n")) != std::string::npos;) text_.erase(at, 1);
  }
}

// Waits for text on either Capture and takes it. False means that neither is open; a timeout still
// gives true, so callers must keep their own deadline.
bool Capture::pump(Capture& first, Capture* second, std::chrono::milliseconds limit) {
  pollfd watched[2];
  Capture* owners[2];
  nfds_t count = 0;
  for (Capture* capture : {&first, second}) {
    if (capture != nullptr && capture->open()) {
      watched[count] = {capture->fd_, POLLIN, 0};
      owners[count++] = capture;
    }
  }
  if (count == 0) return false;
  if (::poll(watched, count, static_cast<int>(limit.count())) > 0) {
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, not just POLLIN: a hangup must reach take(), which then closes the
      // descriptor.
      if (watched[i].revents != 0) owners[i]->take();
    }
  }
  return true;
}

namespace {

// Negative once the deadline has passed; a rest below one millisecond is cut to 0 and counts as
// passed.
std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

}  // namespace

bool Capture::read_until(const std::string& wanted, std::chrono::milliseconds limit,
                         std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Text that has already been read is searched first, so a match succeeds even with no time left.
  while (text_.find(wanted, from) == std::string::npos) {
    const auto left = until(deadline);
    if (left <= 0ms || !pump(*this, nullptr, std::min(left, 100ms))) return false;
  }
  return true;
}

void Capture::read_to_end(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (open() && until(deadline) > 0ms) pump(*this, nullptr, std::min(until(deadline), 100ms));
}

Process::Process(const std::vector<std::string>& arguments, Output output,
                 const std::string& output_file) {
  const bool on_terminal = output == Output::terminal || output == Output::console;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers lead into the caller's strings, which outlive the exec. The cast is needed
  // because execv takes pointers to non-const characters.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int error_pipe[2];
  int output_pipe[2] = {-1, -1};
  int terminal = -1;
  std::string terminal_name;
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copies that dup2 makes
  // in the child do not inherit that flag.
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (on_terminal) {
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminal_name = ::ptsname(terminal);
  } else if ((output_file.empty() || output == Output::unread_pipe) &&
             ::pipe2(output_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The child: only calls that are safe after fork, then exec.
    sigset_t none;
    // A blocked or ignored signal stays so across exec, so the child resets both and does not
    // depend on how the test was started.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(number, SIG_DFL);
    if (on_terminal) {
      ::setsid();
      // The new session has no controlling terminal until the ioctl below gives it this one; only
      // then does a typed Ctrl-C arrive as SIGINT.
      const int slave = ::open(terminal_name.c_str(), O_RDWR);
      if (slave < 0) _exit(127);
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
    } else {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      if (!output_file.empty()) {
        const int file = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0) _exit(127);
        ::dup2(file, STDOUT_FILENO);
      } else {
        ::dup2(output_pipe[1], STDOUT_FILENO);
      }
    }
    ::dup2(output == Output::console ? STDOUT_FILENO : error_pipe[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves the exit handlers and unwritten stdio buffers
    // copied from the test alone.
    _exit(127);
  }

  ::close(error_pipe[1]);
  // The parent has closed its writing end, so the text ends when the last copy on the child's side
  // is closed.
  errors_ = Capture(error_pipe[0]);
  if (on_terminal) {
    // A second descriptor for typing; the Capture owns the first, and each is closed by its own
    // holder.
    terminal_fd_ = ::dup(terminal);
    output_ = Capture(terminal, true);
  } else if (output == Output::unread_pipe) {
    ::close(output_pipe[1]);
    // Kept out of any Capture, so nothing drains it and the program can fill the pipe until it
    // blocks.
    unread_fd_ = output_pipe[0];
  } else if (output_pipe[0] >= 0) {
    ::close(output_pipe[1]);
    output_ = Capture(output_pipe[0]);
  }
}

Process::~Process() {
  // After the status has been collected the number may belong to another process, so it is neither
  // killed nor waited for.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (terminal_fd_ >= 0) ::close(terminal_fd_);
  if (unread_fd_ >= 0) ::close(unread_fd_);
}

int Process::unread_bytes() const {
  int bytes = 0;
  return unread_fd_ >= 0 && ::ioctl(unread_fd_, FIONREAD, &bytes) == 0 ? bytes : 0;
}

std::optional<bool> Process::blocked_writing_output() const {
  // The call it sleeps in and its first argument ("1 0x1 ..." for
  // write(1, ...)), or "running".
  std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
  std::string number;
  std::string first;
  if (!(call >> number)) return std::nullopt;
  // The number alone would match a write to any descriptor; 0x1 narrows it to standard output.
  // "running" matches no number and gives false.
  return number == std::to_string(SYS_write) && call >> first && first == "0x1";
}

namespace {

// Whether signal `number` is in the mask that /proc/PID/status gives on the
// line starting with one of `fields` ("SigCgt:\t0000000000004a03", in hex);
// nothing where the system does not tell it.
std::optional<bool> in_signal_mask(pid_t pid, std::initializer_list<const char*> fields,
                                   int number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::optional<bool> found;
  for (std::string line; std::getline(status, line);) {
    for (const char* field : fields) {
      const std::string name = field;
      if (line.starts_with(name)) {
        const bool set =
            (std::stoull(line.substr(name.size()), nullptr, 16) >> (number - 1) & 1) != 0;
        found = found.value_or(false) || set;
      }
    }
  }
  return found;
}

}  // namespace

std::optional<bool> Process::catches(int number) const {
  return in_signal_mask(pid_, {"SigCgt:"}, number);
}

std::optional<bool> Process::pending(int number) const {
  // Sent to the thread or to the whole process.
  return in_signal_mask(pid_, {"SigPnd:", "ShdPnd:"}, number);
}

bool Process::wait_until_stopped(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    // The state follows the name, which is in parentheses and may hold any.
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The last parenthesis is the one that closes the name: in "12 (a) b) T 1" the state T stands
    // two characters after it.
    const std::size_t name_end = line.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T') {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool Process::running() {
  if (status_) return false;
  int raw = 0;
  // WUNTRACED also reports a stopped child, which still counts as running, so no status is stored
  // for it.
  if (::waitpid(pid_, &raw, WNOHANG | WUNTRACED) == pid_ && !WIFSTOPPED(raw)) {
    // A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  return true;
}

void Process::type(const std::string& keys) {
  if (::write(terminal_fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

void Process::signal(int number) {
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

// Returns nothing when the limit passes, and leaves the program running. After the end has been
// seen, further calls give the stored status.
std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (until(deadline) <= 0ms) return std::nullopt;
    // With both streams closed pump returns at once, and the sleep keeps the loop from spinning.
    if (!Capture::pump(output_, &errors_, 10ms)) std::this_thread::sleep_for(5ms);
  }
  // Whatever the program wrote before it ended; a terminal stays open while
  // this side holds it, so it is read until it has nothing more.
  const auto drained_by = std::chrono::steady_clock::now() + 2s;
  // The bound matters when a process the program started still holds a pipe open after the program
  // itself has ended.
  while (until(drained_by) > 0ms) {
    const std::size_t before = output_.text().size() + errors_.text().size();
    if (!Capture::pump(output_, &errors_, 50ms)) break;
    // On a terminal, one round without new text is taken as the end.
    if (terminal_fd_ >= 0 && output_.text().size() + errors_.text().size() == before) break;
  }
  return status_;
}

}  // namespace lumo::testing
