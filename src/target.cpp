// The target writer: what is decided once, then the Linux and the Windows
// system calls it needs. Each thread's temporary file name is kept where a
// signal handler can read it, so that an interrupted run leaves nothing
// behind.
#include "target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform.h"

namespace fs = std::filesystem;

namespace {

// What stands at the target's name.
enum class TargetKind { Missing, Regular, Other, Refused };

using NameChar = fs::path::value_type;

// Room for the temporary file's name: longer names cannot be opened anyway.
constexpr std::size_t kPendingRoom = 4096;
// Bytes of the target's own name kept in the temporary name, so that the
// two together stay within the longest name a folder takes.
constexpr std::size_t kNameKept = 200;
// Names tried before giving up on creating a temporary file.
constexpr int kCreateAttempts = 100;
constexpr std::size_t kSuffixLength = 6;

// Where a thread's temporary file stands, as its slot tells the handler.
enum PendingState : int {
  kNone,      // no file, and the name may be rewritten
  kCreating,  // the name is set and the file may be being created
  kCreated,   // the file exists under the name
};

// One temporary file: its name and its state. The name is written only in
// kNone, after kCreating is stored and the handler was seen not to have
// begun; the handler reads it only in kCreated.
struct PendingSlot {
  NameChar name[kPendingRoom] = {};
  std::atomic<int> state{kNone};
};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler reads the slots");

// Each thread has room for three temporary files at once: a target, its
// source map and the map's segments. Slots 0 to 2 are the main thread's;
// worker n has 3n to 3n + 2.
constexpr std::size_t kSlotsPerThread = 3;
constinit PendingSlot pendingSlots[(kMostTargetWorkers + 1) * kSlotsPerThread];
// Set by the handler before it removes the files: no new one is made then.
constinit std::atomic<int> endingBegun{0};

// The calling thread's first slot, and whether its ending signals are
// blocked for good (a worker), so that they need not be blocked around each
// step.
thread_local std::size_t ownSlot = 0;
thread_local bool signalsHeld = false;

// Removes every thread's temporary file, once no new one can be made. A
// thread creating one (never the one running this: it holds the signals
// off meanwhile) is waited for, as the file may exist once its call returns.
void removeEveryPending() {
  endingBegun.store(1);
  for (PendingSlot& slot : pendingSlots) {
    int state = slot.state.load();
    while (state == kCreating) state = slot.state.load();
    if (state == kCreated) {
#ifdef _WIN32
      _wunlink(slot.name);
#else
      unlink(slot.name);
#endif
    }
  }
}

// A thread that would make a temporary file after the handler began: the
// process is ending, and nothing more may be created, so it waits for that.
[[noreturn]] void awaitEnding() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

#ifdef _WIN32

using SignalMask = int;  // Windows cannot block signals; the window is tiny

void blockSignals(SignalMask&, bool, bool) {}
void restoreSignals(const SignalMask&) {}

extern "C" void removePendingAndEnd(int number) {
  removeEveryPending();
  std::signal(number, SIG_DFL);
  std::raise(number);
}

void installEndingSignals() {
  std::signal(SIGINT, removePendingAndEnd);
  std::signal(SIGTERM, removePendingAndEnd);
}

// The file a handle is open on, with links followed; empty if unknown.
fs::path finalPath(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetFinalPathNameByHandleW(handle, name.data(),
                                           static_cast<DWORD>(name.size()),
                                           FILE_NAME_NORMALIZED);
    if (size == 0) return {};
    if (size < name.size()) {
      name.resize(size);
      return name;
    }
    name.resize(size);
  }
}

TargetKind inspectTarget(const fs::path& name, Target& target) {
  HANDLE handle = CreateFileW(
      name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    target.file = name;
    return TargetKind::Missing;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  target.file = disk ? finalPath(handle) : fs::path();
  if (target.file.empty()) target.file = name;
  CloseHandle(handle);
  if (!known || !disk) return TargetKind::Other;
  // A read-only file is refused, as opening it for writing would be.
  if ((info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    target.error = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EACCES;
    return TargetKind::Refused;
  }
  return TargetKind::Regular;
}

int openExisting(const fs::path& name, bool empty) {
  int fd = -1;
  const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | (empty ? _O_TRUNC : 0);
  return _wsopen_s(&fd, name.c_str(), flags, _SH_DENYNO, 0) == 0 ? fd : -1;
}

int createExclusive(const NameChar* name, bool) {
  int fd = -1;
  const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_CREAT | _O_EXCL;
  return _wsopen_s(&fd, name, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0
             ? fd
             : -1;
}

bool writeAll(int fd, std::string_view bytes) {
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const auto size =
        static_cast<unsigned>(std::min(bytes.size(), kMostAtOnce));
    const int n = _write(fd, bytes.data(), size);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool closeFile(int fd) { return _close(fd) == 0; }

void keepOldMode(const Target&) {}

// Windows refuses to replace a file while another process holds it open,
// as another run does for a moment when it looks at the same target: such a
// refusal is tried again for a while.
bool renameOver(const NameChar* from, const fs::path& to) {
  constexpr int kAttempts = 200;
  constexpr DWORD kPause = 10;  // milliseconds
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (MoveFileExW(from, to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
      return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
      return false;
    Sleep(kPause);
  }
  return false;
}

void removeName(const NameChar* name) { _wunlink(name); }

// Windows runs keep no lock on a folder: see lockFolder below.
int lockFolder(const fs::path&) { return -1; }
void unlockFolder(int) {}

unsigned long long seedValue() {
  return GetCurrentProcessId() ^ GetTickCount64();
}

#else

using SignalMask = sigset_t;

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread when `ending`,
// and SIGPIPE when `pipe`.
void blockSignals(SignalMask& previous, bool ending, bool pipe) {
  sigset_t blocked;
  sigemptyset(&blocked);
  if (ending) {
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
  }
  if (pipe) sigaddset(&blocked, SIGPIPE);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
}

void blockEndingSignals(SignalMask& previous) { blockSignals(previous, true, false); }

void restoreSignals(const SignalMask& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Only async-signal-safe calls: the names were built before the files
// existed, and the slots are lock-free atomics.
extern "C" void removePendingAndEnd(int number) {
  removeEveryPending();
  signal(number, SIG_DFL);
  raise(number);  // delivered, with its default action, once this returns
}

// SIGPIPE too: a console or FIFO whose reader went away ends the run as it
// ends any tool in a pipe, but not before the files being written are
// removed. It comes to the thread whose write failed, which never holds it
// off for long (see holdSignals).
void installEndingSignals() {
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction previous {};
    sigaction(number, nullptr, &previous);
    // A signal the caller chose to ignore (a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removePendingAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
  }
}

// `name` with every symbolic link at its end followed, even to a file that
// does not exist yet: the link stays and the file it names is replaced.
fs::path followLinks(fs::path name) {
  constexpr int kMostLinks = 40;
  for (int i = 0; i < kMostLinks; ++i) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(name, error))) break;
    fs::path next = fs::read_symlink(name, error);
    if (error) break;
    name = next.is_absolute() ? next : name.parent_path() / next;
  }
  return name;
}

TargetKind inspectTarget(const fs::path& name, Target& target) {
  struct stat info {};
  // Most targets are no link: then one lstat says all that stat would.
  const bool known = lstat(name.c_str(), &info) == 0;
  if (!known && errno == ENOENT) {
    target.error = ENOENT;
    target.file = name;
    return TargetKind::Missing;
  }
  const bool linked = !known || S_ISLNK(info.st_mode);
  if (linked && stat(name.c_str(), &info) != 0) {
    // No file (or a link to none): created. Any other failure, such as a
    // loop of links, is refused.
    target.error = errno;
    target.file = followLinks(name);
    return target.error == ENOENT ? TargetKind::Missing : TargetKind::Refused;
  }
  target.file = name;
  if (S_ISDIR(info.st_mode)) {
    target.error = EISDIR;
    return TargetKind::Refused;
  }
  if (!S_ISREG(info.st_mode)) return TargetKind::Other;
  // A file we may not write is refused, as opening it for writing would be.
  if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
    target.error = errno;
    return TargetKind::Refused;
  }
  target.file = linked ? followLinks(name) : name;
  target.mode = info.st_mode & 07777;
  target.owner = info.st_uid;
  target.group = info.st_gid;
  return TargetKind::Regular;
}

int openExisting(const fs::path& name, bool empty) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (empty ? O_TRUNC : 0);
  return open(name.c_str(), flags);
}

// Private until it is complete when it will take an old file's mode; a new
// target is created as any new file would be (0666 less the umask).
int createExclusive(const NameChar* name, bool existed) {
  return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
              existed ? 0600 : 0666);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool closeFile(int fd) { return close(fd) == 0; }

// The owner first: changing it may clear the set-user-ID bits.
void keepOldMode(const Target& target) {
  if (fchown(target.fd, target.owner, target.group) != 0) {
    // Not allowed (we are not root): the file stays ours, as a new one.
  }
  if (fchmod(target.fd, target.mode) != 0) {
    // A file system without modes: it has the folder's.
  }
}

bool renameOver(const NameChar* from, const fs::path& to) {
  return rename(from, to.c_str()) == 0;
}

void removeName(const NameChar* name) { unlink(name); }

// Locks the folder of `file` against other runs that lock it the same way,
// waiting for them; -1 when it cannot be locked (a folder that cannot be
// opened for reading, a file system without locks), and then runs go
// without.
int lockFolder(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

void unlockFolder(int fd) {
  if (fd >= 0) close(fd);
}

unsigned long long seedValue() {
  return static_cast<unsigned long long>(getpid()) << 32;
}

#endif

// Six letters or digits, different on every call. Each thread has its own
// sequence, apart from the others' by its slot.
std::basic_string<NameChar> uniqueSuffix() {
  thread_local unsigned long long state =
      seedValue() ^ (ownSlot * 0x9E3779B97F4A7C15ULL) ^
      static_cast<unsigned long long>(
          std::chrono::steady_clock::now().time_since_epoch().count());
  constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::basic_string<NameChar> suffix;
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    suffix += static_cast<NameChar>(kLetters[(state >> 33) % 62]);
  }
  return suffix;
}

// Blocks the ending signals in the calling thread (unless they are blocked
// there for good) while it creates, removes or renames a temporary file:
// the handler, which waits for a file being created, must not run on the
// thread creating it. SIGPIPE too, which a worker never blocks for good:
// sent to the process, it may come to any thread.
void holdSignals(SignalMask& previous) { blockSignals(previous, !signalsHeld, true); }

void releaseSignals(const SignalMask& previous) { restoreSignals(previous); }

// Creates the file `full` in a free slot of the thread's, so that the
// handler sees its name before the file can exist. -1 when it cannot be
// created.
int createPending(const std::basic_string<NameChar>& full, bool existed, std::size_t& taken,
                  int& error) {
  taken = ownSlot;
  while (pendingSlots[taken].state.load() != kNone) {
    if (++taken == ownSlot + kSlotsPerThread) {
      error = EMFILE;
      return -1;
    }
  }
  PendingSlot& slot = pendingSlots[taken];
  SignalMask previous;
  holdSignals(previous);
  slot.state.store(kCreating);
  if (endingBegun.load() != 0) {
    slot.state.store(kNone);
    awaitEnding();
  }
  std::copy(full.begin(), full.end(), slot.name);
  slot.name[full.size()] = 0;
  const int fd = createExclusive(slot.name, existed);
  error = errno;
  slot.state.store(fd >= 0 ? kCreated : kNone);
  releaseSignals(previous);
  return fd;
}

// Creates the temporary file beside target.file, named after it:
// ".compiled.js.brevex-XXXXXX".
bool createTemporary(Target& target) {
  const std::basic_string<NameChar> name = target.file.filename().native();
  std::basic_string<NameChar> base(1, '.');
  base.append(name, 0, std::min(name.size(), kNameKept));
  base.append(fs::path(".brevex-").native());
  const fs::path stem = target.file.parent_path() / base;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::basic_string<NameChar> full = stem.native();
    full.append(uniqueSuffix());
    if (full.size() >= kPendingRoom) return false;
    int error = 0;
    target.fd = createPending(full, target.existed, target.slot, error);
    if (target.fd >= 0) {
      // What inspecting the target or an earlier attempt met no longer
      // stands: a later failure gives its own reason.
      target.error = 0;
      target.temporary = full;
      return true;
    }
    target.error = error;
    if (error != EEXIST) return false;
  }
  return false;
}

}  // namespace

void prepareTargetSignals() {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  installEndingSignals();
}

namespace {

// The file a standard stream goes to or comes from.
struct StreamFile {
  bool known = false;    // a file the system gives an identity for
  bool regular = false;  // a regular file, which a run could replace
  FileIdentity identity;
};

#ifdef _WIN32
// Only a file on a disk is known.
StreamFile streamFile(DWORD stream) {
  StreamFile taken;
  HANDLE standard = GetStdHandle(stream);
  BY_HANDLE_FILE_INFORMATION information{};
  taken.known = standard != nullptr && standard != INVALID_HANDLE_VALUE &&
                GetFileType(standard) == FILE_TYPE_DISK &&
                GetFileInformationByHandle(standard, &information) != 0;
  taken.regular = taken.known;
  taken.identity.device = information.dwVolumeSerialNumber;
  taken.identity.file =
      std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return taken;
}
#else
StreamFile streamFile(int fd) {
  StreamFile taken;
  struct stat information {};
  taken.known = fstat(fd, &information) == 0;
  taken.regular = taken.known && S_ISREG(information.st_mode);
  taken.identity.device = static_cast<std::uint64_t>(information.st_dev);
  taken.identity.file = static_cast<std::uint64_t>(information.st_ino);
  return taken;
}
#endif

// True when `name` is the file of the standard stream `stream`.
bool isStreamFile(const fs::path& name, const StreamFile& stream) {
  FileIdentity named;
  return stream.known && fileIdentity(name, named) && named == stream.identity;
}

}  // namespace

bool isStandardOutput(const fs::path& name) {
  // Standard output stays the same file all run long: asked once.
#ifdef _WIN32
  static const StreamFile output = streamFile(STD_OUTPUT_HANDLE);
#else
  // A closed one holds a stand-in (see keepStandardStreamsTaken): no file.
  static const StreamFile output =
      standardStreamWasClosed(STDOUT_FILENO) ? StreamFile{} : streamFile(STDOUT_FILENO);
#endif
  return isStreamFile(name, output);
}

bool isStandardInput(const fs::path& name) {
#ifdef _WIN32
  const StreamFile input = streamFile(STD_INPUT_HANDLE);
#else
  const StreamFile input =
      standardStreamWasClosed(STDIN_FILENO) ? StreamFile{} : streamFile(STDIN_FILENO);
#endif
  // Only a regular file can be replaced: a device or a terminal taken as the
  // target is written, never emptied.
  return input.regular && isStreamFile(name, input);
}

namespace {

// Creates the temporary file beside a regular (`kind`) or missing target.
bool createBeside(Target& target, TargetKind kind) {
  target.existed = kind == TargetKind::Regular;
  target.way = TargetWay::Replace;
  return createTemporary(target);
}

}  // namespace

bool openTarget(Target& target, const fs::path& name, bool toStandardOutput) {
  target = Target{};
  if (toStandardOutput) {
    target.way = TargetWay::StandardOutput;
    target.fd = 1;
    return true;
  }
  if (!name.has_filename()) {
    target.error = name.empty() ? ENOENT : EISDIR;
    return false;
  }
  const TargetKind kind = inspectTarget(name, target);
  if (kind == TargetKind::Refused) return false;
  if (kind == TargetKind::Other) {
    target.way = TargetWay::Stream;
    target.fd = openExisting(name, false);
    if (target.fd < 0) target.error = errno;
    return target.fd >= 0;
  }
  if (createBeside(target, kind)) return true;
  // Only a folder that takes no new file (no permission) sends a writable
  // target to be written in place. A full disk, a quota or too many open
  // files would as likely fail the write too, after the old target had
  // been cut: it is kept instead.
  if (!target.existed || (target.error != EACCES && target.error != EPERM)) return false;
  target.way = TargetWay::InPlace;
  target.fd = openExisting(target.file, true);
  if (target.fd < 0) target.error = errno;
  return target.fd >= 0;
}

bool openTargetAside(Target& target, const fs::path& name) {
  target = Target{};
  if (!name.has_filename()) return false;
  const TargetKind kind = inspectTarget(name, target);
  return (kind == TargetKind::Regular || kind == TargetKind::Missing) &&
         createBeside(target, kind);
}

void writeTarget(Target& target, std::string_view bytes) {
  if (target.failed) return;
  errno = 0;
  if (!writeAll(target.fd, bytes)) {
    target.failed = true;
    // A write that took nothing and set no reason: the disk is full.
    target.error = errno != 0 ? errno : ENOSPC;
  }
}

namespace {

// Removes the temporary file in `index`, if there is one.
void removePending(std::size_t index) {
  PendingSlot& slot = pendingSlots[index];
  SignalMask previous;
  holdSignals(previous);
  if (slot.state.load() == kCreated) removeName(slot.name);
  slot.state.store(kNone);
  releaseSignals(previous);
}

}  // namespace

bool closeTarget(Target& target) {
  if (target.way == TargetWay::StandardOutput) return !target.failed;
  if (target.way != TargetWay::Replace) {
    const bool closed = closeFile(target.fd);
    if (!closed && !target.failed) target.error = errno;
    target.fd = -1;
    return closed && !target.failed;
  }
  if (target.failed) {
    abortTarget(target);
    return false;
  }
  if (target.existed) keepOldMode(target);
  const bool closed = closeFile(target.fd);
  target.fd = -1;
  if (!closed) {
    target.error = errno;
    removePending(target.slot);
    return false;
  }
  return true;
}

Target* placeTargets(std::initializer_list<Target*> targets) {
  Target* failed = nullptr;
  // Files put in place together (a target and its map, in one folder) are
  // renamed holding a lock on their folder: runs that write the same pair
  // at once then leave both files of one run, never one file of each. It
  // is waited for before the signals are held, so that a run waiting for
  // it can still be interrupted.
  const int lock = targets.size() > 1 ? lockFolder((*targets.begin())->file) : -1;
  SignalMask previous;
  holdSignals(previous);
  for (Target* target : targets) {
    if (target->way != TargetWay::Replace) continue;
    PendingSlot& slot = pendingSlots[target->slot];
    if (failed == nullptr) {
      errno = 0;
      if (renameOver(slot.name, target->file)) {
        slot.state.store(kNone);
        continue;
      }
      target->error = errno != 0 ? errno : EACCES;
      failed = target;
    }
    if (slot.state.load() == kCreated) removeName(slot.name);
    slot.state.store(kNone);
  }
  releaseSignals(previous);
  unlockFolder(lock);
  return failed;
}

bool commitTarget(Target& target) {
  return closeTarget(target) && placeTargets({&target}) == nullptr;
}

void abortTarget(Target& target) {
  if (target.fd >= 0 && target.way != TargetWay::StandardOutput)
    closeFile(target.fd);
  target.fd = -1;
  if (target.way == TargetWay::Replace) removePending(target.slot);
}

void removeTemporaryTarget() {
  for (std::size_t slot = ownSlot; slot < ownSlot + kSlotsPerThread; ++slot) removePending(slot);
}

void becomeTargetWorker(std::size_t worker) {
  ownSlot = std::min(worker, kMostTargetWorkers) * kSlotsPerThread;
#ifndef _WIN32
  SignalMask previous;
  blockEndingSignals(previous);
  signalsHeld = true;
#endif
}
