// Checked text and binary files; see files.h.
#include "io/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/error.h"

namespace navek::io {
namespace {

std::string sys_reason() {
  return std::strerror(errno);
}

// The files that no output of the run may be opened on, because the run is using them: the command
// script being read (M_SAVE 1 input.dat would destroy it), the growing files (written in place as the
// run goes: fort.N, the traces, VEC3's frame tables) and the whole files being written (a mode picture
// stays so until the next file opens). An output opened on a growing or unfinished file would cut it
// short or be replaced by it when it completes (M_SAVE to fort.101 between two RELAX would detach the
// relaxation log). Files are the same when their paths resolve alike or, for files that exist, when they
// are one file (device and inode: a hard link, another spelling).
struct GuardedFile {
  enum class Kind { kScript, kGrowing, kUnfinished };
  const void* owner;  // the open stream or output that registered it
  Kind kind;
  std::string name;
  std::filesystem::path path;  // resolved; empty for a file known by its identity alone
  bool has_id = false;         // dev and ino, for a file that exists
  dev_t dev = 0;
  ino_t ino = 0;
};
std::vector<GuardedFile>& guarded_files() {
  static std::vector<GuardedFile> files;
  return files;
}

std::filesystem::path resolved(const std::string& name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  return ec ? std::filesystem::path(name).lexically_normal() : p;
}

// Registers `name`: the file that `path_of` resolves to (no path: by its identity alone), with the
// identity in `st` when it exists.
void guard(const void* owner, GuardedFile::Kind kind, const std::string& name, const std::string& path_of,
           const struct stat* st) {
  GuardedFile g{owner, kind, name, path_of.empty() ? std::filesystem::path() : resolved(path_of)};
  if (st) {
    g.has_id = true;
    g.dev = st->st_dev;
    g.ino = st->st_ino;
  }
  guarded_files().push_back(std::move(g));
}

void unguard(const void* owner) {
  auto& v = guarded_files();
  v.erase(std::remove_if(v.begin(), v.end(), [&](const GuardedFile& g) { return g.owner == owner; }),
          v.end());
}

// What a file that is no regular file is, for the message that refuses it.
std::string file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
  if (S_ISCHR(mode)) return "a character device, not a regular file";
  if (S_ISBLK(mode)) return "a block device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

// The files a signal that ends the run must see to, in fixed slots that the handler can read without
// allocating or locking:
// - kWriting: the temporary of a whole file being written; removed.
// - kComplete: the temporary of a whole file that its command completed (a mode picture left open); it
//   replaces its target, as the end of the run would do.
// - kKept: the copy of the old contents of a file written in place, taken before the file is cut: not
//   needed yet (or no more); removed.
// - kRewriting: the same while the file is being rewritten: the old contents are put back through the
//   file's own descriptor (never through its name, which whoever controls the folder may have given to
//   another file meanwhile), then the copy is removed.
enum SlotState : int { kFree = 0, kWriting, kComplete, kKept, kRewriting };
constexpr int kTempSlots = 64;
struct TempSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
  char target[PATH_MAX];
  // A file rewritten in place: its own descriptor and the descriptor of the copy of its old contents.
  std::atomic<int> file_fd{-1};
  std::atomic<int> kept_fd{-1};
};
static_assert(std::atomic<int>::is_always_lock_free);
TempSlot g_temp_slots[kTempSlots];

int register_temporary(const std::string& path, const std::string& target, SlotState state) {
  if (path.size() >= PATH_MAX || target.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    TempSlot& t = g_temp_slots[i];
    int expected = kFree;
    if (t.state.load() != kFree) continue;
    std::memcpy(t.path, path.c_str(), path.size() + 1);
    std::memcpy(t.target, target.c_str(), target.size() + 1);
    t.file_fd.store(-1);
    t.kept_fd.store(-1);
    if (t.state.compare_exchange_strong(expected, state)) return i;
  }
  return -1;  // more than kTempSlots open at once: the file is then only seen to by the program
}

void set_slot(int slot, SlotState state) {
  if (slot >= 0) g_temp_slots[slot].state.store(state);
}

void release_temporary(int slot) {
  set_slot(slot, kFree);
}

// Writes the whole of `text` to `fd`; false on an error (async-signal-safe).
bool write_all(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Cuts the open file `fd` to nothing, its offset at the start; false on an error, with errno set.
bool cut_to_nothing(int fd) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && ::ftruncate(fd, 0) == 0;
}

// Copies the whole of the open file `from` over the open file `to` (cut to nothing first), both acted on
// through their descriptors alone; false on any error, with errno set. Async-signal-safe: the signal
// handler puts old contents back with it.
bool copy_contents(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) != 0 || !cut_to_nothing(to)) return false;
  char buf[16384];
  for (;;) {
    const ssize_t r = ::read(from, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0;
    if (!write_all(to, buf, static_cast<std::size_t>(r))) return false;
  }
}

void say_kept(const char* target, const char* copy) {
  const char* parts[] = {"NAVEK warning: the old contents of \"", target,
                         "\" could not be put back; they are kept in \"", copy, "\"\n"};
  for (const char* p : parts) write_all(2, p, std::strlen(p));
}

// What a signal that ends the run does to the file of each slot (async-signal-safe).
void see_to_the_slots() {
  for (TempSlot& t : g_temp_slots) {
    switch (t.state.load()) {
      case kWriting:
      case kKept:
        unlink(t.path);
        break;
      case kComplete:
        if (rename(t.path, t.target) != 0) unlink(t.path);
        break;
      case kRewriting:
        if (copy_contents(t.kept_fd.load(), t.file_fd.load()))
          unlink(t.path);
        else
          say_kept(t.target, t.path);
        break;
      default:
        break;
    }
  }
}

// Sees to the files of the slots, once, on the main thread (the thread that writes them), then ends the
// process with the signal's default action. A signal that another thread receives is passed on to the
// main thread; while the handler runs there the ending signals wait, and one that comes meanwhile to
// another thread is passed on and waits too.
extern "C" void remove_temporaries_and_die(int sig) {
  const int saved_errno = errno;
  const pid_t process = getpid();
  if (static_cast<pid_t>(syscall(SYS_gettid)) != process) {
    syscall(SYS_tgkill, process, process, sig);
    errno = saved_errno;
    return;
  }
  static bool done = false;  // the main thread's alone
  if (!done) {
    done = true;
    // A warning written to a standard error whose reader has gone must not end the process with
    // SIGPIPE's status instead of this signal's (a pending SIGPIPE is dropped with it).
    if (sig != SIGPIPE) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(SIGPIPE, &ign, nullptr);
    }
    see_to_the_slots();
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Raised again, the signal takes its default action (the end of the process with the signal's status)
  // as soon as this handler returns and unblocks it.
  raise(sig);
  errno = saved_errno;
}

// Creates a new file ".<name of target>.navek-XXXXXX" in `dir` (ending with '/', or empty for the
// working directory), registered in a slot before it exists so that a signal (delivered to any thread)
// never misses it. Returns the descriptor, or -1 with errno set.
int create_temporary(const std::string& dir, const std::string& target, SlotState state, std::string& path,
                     int& slot) {
  static unsigned long counter = 0;
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long x =
        static_cast<unsigned long long>(getpid()) * 1000003ULL + ++counter +
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string suffix;
    for (int i = 0; i < 6; ++i, x /= 62) suffix += digits[x % 62];
    path = dir + "." + base.substr(0, 200) + ".navek-" + suffix;
    slot = register_temporary(path, target, state);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int err = errno;
    release_temporary(slot);
    slot = -1;
    errno = err;
    if (err != EEXIST) return -1;
  }
  return -1;
}

// The folder of a file's name ("." for the working directory), for messages.
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Whether a rename over the existing file `target` (its status in `st`) would be refused although the
// folder may be written: a folder with the sticky bit lets only the owner of the file or of the folder
// replace it.
bool replacing_is_refused(const std::string& target, const struct stat& st) {
  const uid_t me = geteuid();
  if (me == 0 || st.st_uid == me) return false;
  struct stat dir {};
  if (stat(folder_of(target).c_str(), &dir) != 0) return false;
  return (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me;
}

// Where the old contents of a file written in place are kept meanwhile: the folder of temporary files.
std::string keeping_folder() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && t[0] == '/' ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

mode_t creation_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

constexpr std::size_t kBufferBytes = 1 << 16;

// Every file a command names, output or input, passes here before anything is created or opened. The
// name is empty only when the command's line did not reach it (a slash ends the line's values; an empty
// value between commas skips one) and no earlier command gave one to keep: opening "" would fail only
// after a temporary was made and written, with a message that names no file.
void require_file_name(const std::string& name) {
  if (name.empty())
    fail(
        "no file name was given: the name was not read (a slash ends the line's values; an empty value "
        "between commas skips one) and no earlier command gave one; a name with slashes must be quoted");
}

}  // namespace

void protect_input(std::FILE* f, const std::string& name) {
  struct stat st {};
  // The script is open and so exists: its identity names it under any path.
  if (f && fstat(fileno(f), &st) == 0) guard(f, GuardedFile::Kind::kScript, name, "", &st);
}

void release_input(std::FILE* f) {
  unguard(f);
}

void refuse_open_output(const std::string& name) {
  require_file_name(name);
  const auto& v = guarded_files();
  if (v.empty()) return;
  struct stat st {};
  const bool exists = stat(name.c_str(), &st) == 0;
  const std::filesystem::path path = resolved(name);
  for (const GuardedFile& g : v) {
    const bool same_path = !g.path.empty() && g.path == path;
    if (!(same_path || (exists && g.has_id && g.dev == st.st_dev && g.ino == st.st_ino))) continue;
    switch (g.kind) {
      case GuardedFile::Kind::kScript:
        fail("cannot create file \"" + name + "\": it is the command script \"" + g.name +
             "\", which an output file must not replace");
      case GuardedFile::Kind::kGrowing:
        fail("cannot create file \"" + name + "\": it is \"" + g.name +
             "\", which this run keeps open and writes as it goes; give the new file another name");
      case GuardedFile::Kind::kUnfinished:
        fail("cannot create file \"" + name + "\": it is \"" + g.name +
             "\", which this run is still writing; give the new file another name");
    }
  }
}

void hold_standard_streams() {
  const auto is_open = [](int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; };
  for (const int fd : {0, 2}) {
    if (is_open(fd)) continue;
    // The lowest free number is taken; with standard output closed too, that is 1, not 2.
    int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held < 0 || held == fd) continue;
    dup2(held, fd);
    ::close(held);
  }
  if (!is_open(1)) fail("cannot write file \"standard output\": " + std::string(std::strerror(EBADF)));
}

void install_signal_cleanup() {
  // The signals that end a run from outside: kill, Ctrl-C, the terminal closed (a long run started from
  // a terminal window), Ctrl-\ and the reader of standard output gone (navek | head, a pager quit
  // early). While the handler runs, the others wait.
  const int ending[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
  struct sigaction sa {};
  sa.sa_handler = remove_temporaries_and_die;
  sigemptyset(&sa.sa_mask);
  for (int sig : ending) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = 0;
  for (int sig : ending) {
    // A signal ignored from the start stays ignored (SIGINT of a job started in the background).
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

// ---------------------------------------------------------------- OutputFile

void OutputFile::open(const std::string& name, Writing writing, bool binary) {
  name_ = name;
  refuse_open_output(name);
  open_file(name, writing, binary);
  // Guarded while open, so that no other output of the run is opened on the same file. Devices and pipes
  // (/dev/null, a terminal) are shared freely, and so is a file in the place of standard output.
  struct stat st {};
  if (writing != Writing::kStandardOutput && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
    const auto kind =
        writing == Writing::kGrowing ? GuardedFile::Kind::kGrowing : GuardedFile::Kind::kUnfinished;
    struct stat target {};
    if (temporary_.empty())  // written in place: the file itself
      guard(this, kind, name, name, &st);
    else
      guard(this, kind, name, target_, stat(target_.c_str(), &target) == 0 ? &target : nullptr);
  }
}

void OutputFile::open_file(const std::string& name, Writing writing, bool binary) {
  const char* mode = binary ? "wb" : "w";
  bool in_place = writing != Writing::kWholeFile;
  std::string target = name;
  mode_t perm = creation_mode();
  struct stat st {};
  bool exists = false;
  if (!in_place && lstat(name.c_str(), &st) == 0) {
    exists = true;
    if (S_ISLNK(st.st_mode)) {
      // A link to a regular file: the file it points to is replaced, the link stays.
      char* real = nullptr;
      if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (real = realpath(name.c_str(), nullptr))) {
        target = real;
        std::free(real);
      } else {
        in_place = true;
      }
    } else if (!S_ISREG(st.st_mode)) {
      in_place = true;  // a device or a named pipe is written as it is
    }
    if (!in_place) {
      // A file the user may not write stays as it is, as a plain create would leave it.
      if (access(target.c_str(), W_OK) != 0) fail("cannot create file \"" + name + "\": " + sys_reason());
      perm = st.st_mode & 07777;
    }
  }
  if (!in_place && exists && replacing_is_refused(target, st)) {
    // A folder with the sticky bit (as /tmp) holding another user's file that this user may write: the
    // file may be rewritten, not replaced.
    rewrite_in_place(name, target, st, mode,
                     "its folder \"" + folder_of(target) + "\" lets only the file's owner replace it");
    return;
  }
  if (!in_place) {
    std::string path;
    int slot = -1;
    const std::size_t slash = target.rfind('/');
    const int fd = create_temporary(slash == std::string::npos ? "" : target.substr(0, slash + 1), target,
                                    kWriting, path, slot);
    if (fd < 0) {
      // A folder the user may not write, holding a file the user may write: rewritten in place.
      if (!(exists && (errno == EACCES || errno == EPERM)))
        fail("cannot create file \"" + name + "\": " + sys_reason());
      rewrite_in_place(name, target, st, mode, "its folder \"" + folder_of(target) + "\" may not be written");
      return;
    }
    slot_ = slot;
    temporary_ = path;
    target_ = target;
    if (fchmod(fd, perm) != 0 || !(file_ = fdopen(fd, mode))) {
      const std::string reason = sys_reason();
      ::close(fd);
      forget_temporary();
      fail("cannot create file \"" + name + "\": " + reason);
    }
    return;
  }
  // A growing file, a device or a named pipe: written as it is.
  file_ = std::fopen(name.c_str(), mode);
  if (!file_) fail("cannot create file \"" + name + "\": " + sys_reason());
}

void OutputFile::rewrite_in_place(const std::string& name, const std::string& target, const struct stat& st,
                                  const char* mode, const std::string& in_place) {
  const std::string cannot = "cannot write file \"" + name + "\": ";
  const std::string why = cannot + in_place + ", so the file is rewritten in place, and its old contents ";
  if (access(target.c_str(), R_OK) != 0) fail(why + "may not be read to be kept meanwhile: " + sys_reason());
  // Whoever controls the folder entry (the folder's owner; the file's owner in a sticky folder) may give
  // the name to another file at any moment. So the file is opened once and from then on acted on through
  // its descriptor alone: its old contents are copied from it, the new ones written through it and the
  // old ones put back through it. The open follows no link, does not wait on a named pipe and creates
  // nothing (which fs.protected_regular refuses over another user's file in a sticky folder), and the
  // file it opens must be the one just looked at.
  const int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ELOOP) fail(cannot + sys_reason());
  struct stat now {};
  if (fd < 0 || fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    if (fd >= 0) ::close(fd);
    fail(cannot + "another file took its name while it was being opened; nothing was written");
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const std::string dir = keeping_folder();
  std::string path;
  int slot = -1;
  const int kept = create_temporary(dir, target, kKept, path, slot);
  if (kept < 0 || !copy_contents(fd, kept)) {
    const std::string reason = sys_reason();
    if (kept >= 0) {
      ::close(kept);
      unlink(path.c_str());
    }
    release_temporary(slot);
    ::close(fd);
    fail(why + "could not be kept in \"" + dir.substr(0, dir.size() - 1) + "\" meanwhile: " + reason);
  }
  file_fd_ = fd;
  kept_fd_ = kept;
  kept_ = path;
  target_ = target;
  slot_ = slot;
  if (slot_ >= 0) {
    g_temp_slots[slot_].file_fd.store(fd);
    g_temp_slots[slot_].kept_fd.store(kept);
  }
  set_slot(slot_, kRewriting);  // from here on a signal puts the old contents back
  // The stream writes through a second descriptor of the same open file: the put-back still has the
  // first after the stream is closed.
  const int out = cut_to_nothing(fd) ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (out < 0 || !(file_ = fdopen(out, mode))) {
    const std::string reason = sys_reason();
    if (out >= 0) ::close(out);
    const std::string said = put_back_old_contents();
    fail("cannot create file \"" + name + "\": " + reason + said);
  }
}

std::string OutputFile::put_back_old_contents() {
  if (kept_.empty()) return "";
  std::string said;
  if (copy_contents(kept_fd_, file_fd_)) {
    set_slot(slot_, kKept);  // back in place: a signal from now on only removes the copy
    unlink(kept_.c_str());
  } else {
    said =
        "; its old contents could not be put back (" + sys_reason() + ") and are kept in \"" + kept_ + "\"";
  }
  forget_old_contents();
  return said;
}

void OutputFile::drop_old_contents() {
  if (kept_.empty()) return;
  set_slot(slot_, kKept);
  unlink(kept_.c_str());
  forget_old_contents();
}

void OutputFile::forget_old_contents() {
  release_temporary(slot_);
  slot_ = -1;
  ::close(kept_fd_);
  ::close(file_fd_);
  kept_fd_ = file_fd_ = -1;
  kept_.clear();
}

void OutputFile::mark_complete() {
  if (!file_) return;
  if (std::fflush(file_) != 0) fail("cannot write file \"" + name_ + "\": " + sys_reason());
  set_slot(slot_, kept_.empty() ? kComplete : kKept);
}

void OutputFile::forget_temporary() {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  release_temporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

void OutputFile::commit() {
  unguard(this);
  if (!file_) return;
  std::FILE* f = file_;
  file_ = nullptr;
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) {
    const std::string reason = sys_reason();
    forget_temporary();
    const std::string kept = put_back_old_contents();
    fail("cannot write file \"" + name_ + "\": " + reason + kept);
  }
  if (!kept_.empty()) {
    // The new contents are in the file that was opened; if its name went to another file meanwhile, the
    // name is left to that one, and the user must hear where the command's results did not go.
    struct stat named {
    }, own{};
    if (fstat(file_fd_, &own) == 0 &&
        (lstat(target_.c_str(), &named) != 0 || named.st_dev != own.st_dev || named.st_ino != own.st_ino))
      warn("file \"" + name_ + "\" was given to another file while this command rewrote it; the name is " +
           "left to that file, so what the command wrote is not under it");
    drop_old_contents();
    return;
  }
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const std::string reason = sys_reason();
    forget_temporary();
    fail("cannot create file \"" + name_ + "\": " + reason);
  }
  release_temporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

void OutputFile::discard() {
  unguard(this);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  forget_temporary();
  const std::string kept = put_back_old_contents();
  if (!kept.empty()) warn("file \"" + name_ + "\" was not completed" + kept);
}

void OutputFile::cut_back(long bytes) {
  if (!file_) return;
  std::clearerr(file_);
  if (ftruncate(fileno(file_), bytes) == 0) std::fseek(file_, bytes, SEEK_SET);
}

// ---------------------------------------------------------------- TextOut

TextOut::TextOut(const std::string& name, Writing writing) {
  name_ = name;
  growing_ = writing != Writing::kWholeFile;
  watched_ = writing != Writing::kStandardOutput;
  out_.open(name, writing, false);
  if (growing_) {
    // Each record goes to the file as one write when it ends; nothing waits in a buffer.
    std::setvbuf(out_.stream(), nullptr, _IONBF, 0);
  } else {
    buffer_.resize(kBufferBytes);
    std::setvbuf(out_.stream(), buffer_.data(), _IOFBF, buffer_.size());
  }
}

TextOut& TextOut::standard_output() {
  static TextOut* out = [] {
    auto* t = new TextOut();
    t->is_stdout_ = true;
    t->name_ = "standard output";
    return t;
  }();
  return *out;
}

// A TextOut that goes away without close() was left by an error: a whole file is dropped, a growing
// one keeps its complete records (the record being built is not written).
TextOut::~TextOut() {
  if (!is_stdout_) out_.discard();
}

void TextOut::write_record(const std::string& s) {
  if (is_stdout_) {
    // Each record is flushed as it ends, so that a failure (the reader of a pipe gone, where SIGPIPE is
    // ignored) is seen by the write that meets it.
    if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size() || std::fflush(stdout) != 0)
      fail("cannot write file \"" + name_ + "\": " + sys_reason());
    return;
  }
  std::FILE* f = out_.stream();
  if (!f) fail("write to the closed file \"" + name_ + "\"");
  if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
    const std::string reason = sys_reason();
    if (growing_) out_.cut_back(bytes_);  // no part of the failed record stays in the file
    fail("cannot write file \"" + name_ + "\": " + reason);
  }
  bytes_ += static_cast<long>(s.size());
  lines_ += std::count(s.begin(), s.end(), '\n');
}

void TextOut::end_record() {
  record_ += '\n';
  // Fields written as asterisks since the last record ended belong to this record when it shows them.
  const long stars = take_overflowed_fields();
  if (stars > 0 && watched_ && !is_stdout_ && !told_stars_) {
    const std::size_t at = record_.find('*');
    if (at != std::string::npos) {
      told_stars_ = true;
      const long line =
          lines_ + 1 + std::count(record_.begin(), record_.begin() + static_cast<long>(at), '\n');
      warn("file \"" + name_ + "\" line " + std::to_string(line) +
           ": a value too wide for its fixed-width field is written as asterisks, which cannot be read back "
           "as a number (reported once per file)");
    }
  }
  write_record(record_);
  record_.clear();
}

void TextOut::free(std::initializer_list<FreeItem> items) {
  record_ += free_text(items);
  end_record();
}

void TextOut::free_end() {
  if (record_.empty()) record_ = " ";
  end_record();
}

void TextOut::close() {
  if (is_stdout_ || !out_.is_open()) return;
  // A record left open by non-advancing writes is ended when the file is closed.
  if (!record_.empty()) end_record();
  out_.commit();
}

void TextOut::discard() {
  if (is_stdout_) return;
  record_.clear();
  out_.discard();
}

void TextOut::complete() {
  if (is_stdout_ || growing_ || !out_.is_open()) return;
  if (!record_.empty()) end_record();
  out_.mark_complete();
}

// ---------------------------------------------------------------- fixed fields

long long parse_fixed_int(std::string_view field, const std::string& where) {
  std::string s;
  for (char c : field)
    if (c != ' ' && c != '\t') s += c;
  if (s.empty()) return 0;
  std::size_t p = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    p = 1;
  }
  if (p >= s.size()) fail(where + ": cannot read " + shown_text(field) + " as an integer");
  long long v = 0;
  for (; p < s.size(); ++p) {
    if (s[p] < '0' || s[p] > '9') fail(where + ": cannot read " + shown_text(field) + " as an integer");
    v = v * 10 + (s[p] - '0');
    if (v > std::numeric_limits<std::int32_t>::max() + 1LL)
      fail(where + ": integer " + shown_text(field) + " out of range");
  }
  return neg ? -v : v;
}

double parse_fixed_real(std::string_view field, int d, const std::string& where) {
  std::string s;
  for (char c : field)
    if (c != ' ' && c != '\t') s += c;
  if (s.empty()) return 0.0;
  auto bad = [&]() -> double { fail(where + ": cannot read " + shown_text(field) + " as a number"); };
  // Not-a-number and infinities as the writers print them.
  {
    std::string u;
    for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t q = (u[0] == '+' || u[0] == '-') ? 1 : 0;
    std::string body = u.substr(q);
    if (body == "NAN") return std::numeric_limits<double>::quiet_NaN();
    if (body == "INF" || body == "INFINITY")
      return u[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  std::size_t p = 0;
  std::string mant;
  if (s[p] == '+' || s[p] == '-') mant += s[p++];
  bool point = false, digit = false;
  std::string digits_only;
  for (; p < s.size(); ++p) {
    char c = s[p];
    if (c >= '0' && c <= '9') {
      mant += c;
      digit = true;
    } else if (c == '.' && !point) {
      mant += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digit) return bad();
  long exponent = 0;
  bool has_exp = false;
  if (p < s.size()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[p])));
    if (c == 'E' || c == 'D' || c == 'Q')
      ++p;
    else if (c != '+' && c != '-')
      return bad();
    if (p >= s.size()) return bad();
    std::size_t q = p;
    if (s[q] == '+' || s[q] == '-') ++q;
    if (q >= s.size()) return bad();
    for (std::size_t r = q; r < s.size(); ++r)
      if (s[r] < '0' || s[r] > '9') return bad();
    exponent = std::strtol(s.c_str() + p, nullptr, 10);
    has_exp = true;
  }
  // Without a decimal point or an exponent the last d digits are decimals.
  if (!point && !has_exp && d > 0) exponent -= d;
  std::string text = mant + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

std::string FixedLine::field(int w) {
  std::string f;
  if (pos_ < text_.size()) f = text_.substr(pos_, static_cast<std::size_t>(w));
  pos_ += static_cast<std::size_t>(w);
  return f;
}

long long FixedLine::i(int w) {
  return parse_fixed_int(field(w), where_);
}
double FixedLine::f(int w, int d) {
  return parse_fixed_real(field(w), d, where_);
}
std::string FixedLine::a(int w) {
  std::string f = field(w);
  f.resize(static_cast<std::size_t>(w), ' ');
  return f;
}

// ---------------------------------------------------------------- TextIn

TextIn::TextIn(const std::string& name) {
  name_ = name;
  file_ = open_input(name, "file \"" + name + "\"", false);
}

TextIn::~TextIn() {
  if (file_) std::fclose(file_);
}

bool TextIn::next_line(std::string& line) {
  line.clear();
  if (!file_) return false;
  const LineRead r = read_text_line(file_, line);
  if (std::ferror(file_)) fail("cannot read file \"" + name_ + "\": " + sys_reason());
  if (r == LineRead::kTooLong)
    fail("file \"" + name_ + "\" line " + std::to_string(line_ + 1) + " is longer than " +
         std::to_string(kMaxLineLength) + " characters (not a text file?)");
  if (r == LineRead::kEnd) return false;
  ++line_;
  return true;
}

FixedLine TextIn::record(const std::string& what) {
  std::string line;
  if (!next_line(line))
    fail("file \"" + name_ + "\" ends after line " + std::to_string(line_) + ", " + what + " expected");
  return FixedLine(std::move(line), "file \"" + name_ + "\" line " + std::to_string(line_));
}

void TextIn::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// ---------------------------------------------------------------- binary records

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

template <class T>
static void put_le(std::vector<char>& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

template <class T>
static T get_le(const char* p) {
  char b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

RecordBuf& RecordBuf::i32(std::int32_t v) {
  put_le(bytes_, v);
  return *this;
}
RecordBuf& RecordBuf::f64(double v) {
  put_le(bytes_, v);
  return *this;
}

std::int32_t RecordView::i32(std::size_t offset) const {
  return get_le<std::int32_t>(p_ + offset);
}
double RecordView::f64(std::size_t offset) const {
  return get_le<double>(p_ + offset);
}

BinaryOut::BinaryOut(const std::string& name, std::size_t reclen) : reclen_(reclen) {
  name_ = name;
  out_.open(name, Writing::kWholeFile, true);
  buffer_.resize(kBufferBytes);
  std::setvbuf(out_.stream(), buffer_.data(), _IOFBF, buffer_.size());
}

BinaryOut::~BinaryOut() {
  out_.discard();
}

void BinaryOut::write(long rec, const RecordBuf& r) {
  std::FILE* f = out_.stream();
  if (!f) fail("write to the closed file \"" + name_ + "\"");
  if (r.bytes().size() != reclen_)
    fail("internal: record of " + std::to_string(r.bytes().size()) + " bytes for \"" + name_ + "\"");
  if (rec != next_) {
    if (std::fseek(f, static_cast<long>((rec - 1) * static_cast<long>(reclen_)), SEEK_SET) != 0)
      fail("cannot write file \"" + name_ + "\": " + sys_reason());
  }
  if (std::fwrite(r.bytes().data(), 1, reclen_, f) != reclen_)
    fail("cannot write file \"" + name_ + "\": " + sys_reason());
  next_ = rec + 1;
}

void BinaryOut::close() {
  out_.commit();
}

BinaryIn::BinaryIn(const std::string& name, std::size_t reclen) : reclen_(reclen) {
  name_ = name;
  file_ = open_input(name, "file \"" + name + "\"", true);
  buffer_.resize(kBufferBytes);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  if (std::fseek(file_, 0, SEEK_END) != 0) fail("cannot read file \"" + name + "\": " + sys_reason());
  const long size = std::ftell(file_);
  std::rewind(file_);
  if (size < 0) fail("cannot read file \"" + name + "\": " + sys_reason());
  if (size % static_cast<long>(reclen) != 0)
    fail("file \"" + name + "\" holds " + std::to_string(size) + " bytes, not a whole number of " +
         std::to_string(reclen) + "-byte records (a file of another kind?)");
  records_ = size / static_cast<long>(reclen);
  rec_.resize(reclen);
}

BinaryIn::~BinaryIn() {
  if (file_) std::fclose(file_);
}

RecordView BinaryIn::read(long rec) {
  if (rec < 1 || rec > records_)
    fail("file \"" + name_ + "\" is too short: record " + std::to_string(rec) + " wanted, it holds " +
         std::to_string(records_));
  if (rec != pos_) {
    if (std::fseek(file_, static_cast<long>((rec - 1) * static_cast<long>(reclen_)), SEEK_SET) != 0)
      fail("cannot read file \"" + name_ + "\": " + sys_reason());
  }
  if (std::fread(rec_.data(), 1, reclen_, file_) != reclen_)
    fail("cannot read file \"" + name_ + "\" record " + std::to_string(rec));
  pos_ = rec + 1;
  return RecordView(rec_.data(), reclen_);
}

void BinaryIn::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// ---------------------------------------------------------------- input files and lines

std::FILE* open_input(const std::string& name, const std::string& what, bool binary) {
  require_file_name(name);
  // Opened without waiting: a named pipe would otherwise block here until a writer comes.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + what + ": " + sys_reason());
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const std::string reason = sys_reason();
    ::close(fd);
    fail("cannot open " + what + ": " + reason);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail("cannot open " + what + ": it is " + file_kind(st.st_mode));
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, binary ? "rb" : "r");
  if (!f) {
    const std::string reason = sys_reason();
    ::close(fd);
    fail("cannot open " + what + ": " + reason);
  }
  return f;
}

namespace {

// One line from a source of characters (get() gives the next or EOF, unget(c) puts c back).
template <class Get, class Unget>
LineRead read_line_from(Get get, Unget unget, std::string& line) {
  line.clear();
  int c = get();
  if (c == EOF) return LineRead::kEnd;
  for (;; c = get()) {
    if (c == EOF || c == '\n') return LineRead::kLine;
    if (c == '\r') {
      const int d = get();
      if (d != '\n' && d != EOF) unget(d);
      return LineRead::kLine;
    }
    if (line.size() >= kMaxLineLength) return LineRead::kTooLong;
    line += static_cast<char>(c);
  }
}

}  // namespace

LineRead read_text_line(std::FILE* f, std::string& line) {
  return read_line_from([f] { return getc_unlocked(f); }, [f](int c) { std::ungetc(c, f); }, line);
}

LineRead read_text_line(std::string_view text, std::size_t& pos, std::string& line) {
  return read_line_from(
      [&]() -> int { return pos < text.size() ? static_cast<unsigned char>(text[pos++]) : EOF; },
      [&](int) { --pos; }, line);
}

}  // namespace navek::io
