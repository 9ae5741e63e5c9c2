#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace pvx {

namespace {

// The working directory: a descriptor held open, or AT_FDCWD for the
// process's current directory. `workDirSerial` rises with every change, so
// that an AppendFile knows the directory it opened its file in.
int workDirFd = AT_FDCWD;
std::string workDirName;
// Starts at 1, so it differs from the 0 that a fresh AppendFile holds.
uint64_t workDirSerial = 1;

// The failure of `call` on `name` with the errno in force, read first.
Status Errno(const char* call, const std::string& name) {
  const int error = errno;
  return Status::Failed(std::string(call) + " " + name, error);
}

// A descriptor that is closed at the end of the scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, and by then it might belong to another open file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes now; false (errno set) when closing reports an error.
  bool Close() {
    // The number is given up before closing, so the destructor doesn't close it again even when
    // close reports an error.
    const int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

// Starts again when a signal interrupts the open. O_CLOEXEC keeps the descriptor from passing to a
// program this process executes.
int OpenAt(const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(workDirFd, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes every byte; `written`, when given, counts those that went out,
// also when it fails.
bool WriteAll(int fd, std::string_view bytes, size_t* written = nullptr) {
  size_t done = 0;
  struct Count {
    size_t& done;
    size_t* out;
    ~Count() {
      if (out) *out = done;
    }
  } count{done, written};
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool IsRegularFile(int dirFd, const char* name) {
  struct stat info {};
  return ::fstatat(dirFd, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

// "dir" joined with "name": "." for no directory, one "/" between them.
std::string Joined(const std::string& dir, const std::string& name) {
  // "logs/" and "a.txt" give "logs/a.txt", and an empty directory gives "./a.txt". The size test
  // below keeps "/" whole, so the root gives "/a.txt".
  std::string d = dir.empty() ? "." : dir;
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  return d.back() == '/' ? d + name : d + "/" + name;
}

// Calls visit(descriptor of the directory, entry name) for every entry of
// directory `dir` but "." and ".."; false when it cannot be read.
template <typename Visit>
bool EachEntry(const std::string& dir, Visit visit) {
  const int fd = OpenAt(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours to close.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(d)) {
    // This view points into readdir's buffer and may be overwritten by the next round, so a
    // visitor that keeps the name must copy it.
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") visit(::dirfd(d), n);
  }
  ::closedir(d);
  return true;
}

// A temporary beside `name` is named ".pvx-", the file's own name, "." and
// six letters or digits, and ".tmp": hidden, and in a form that no file of
// the operator's takes by chance, so that the sweep below removes only
// what a replace left behind.
constexpr std::string_view kTemporaryPrefix = ".pvx-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryLetters = 6;

// `name` split into its directory ("" for none) and its own name.
void SplitName(const std::string& name, std::string& dir, std::string& base) {
  const size_t slash = name.rfind('/');
  dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  base = slash == std::string::npos ? name : name.substr(slash + 1);
}

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string TemporaryName(const std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kTemporaryLetters] = {};
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
    static uint64_t fallback = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull;
    for (unsigned char& r : random) r = (unsigned char)((fallback = fallback * 6364136223846793005ull + 1) >> 56);
  }
  std::string dir, base;
  SplitName(name, dir, base);
  std::string temp = dir;
  temp.append(kTemporaryPrefix).append(base).append(".");
  for (const unsigned char r : random) temp.push_back(kLetters[r % 62]);
  temp.append(kTemporarySuffix);
  return temp;
}

}  // namespace

bool IsTemporaryOf(std::string_view entry, std::string_view base) {
  const size_t size = kTemporaryPrefix.size() + base.size() + 1 + kTemporaryLetters + kTemporarySuffix.size();
  if (entry.size() != size || !entry.starts_with(kTemporaryPrefix) || !entry.ends_with(kTemporarySuffix)) return false;
  entry.remove_prefix(kTemporaryPrefix.size());
  if (!entry.starts_with(base) || entry[base.size()] != '.') return false;
  const std::string_view letters = entry.substr(base.size() + 1, kTemporaryLetters);
  return std::all_of(letters.begin(), letters.end(), IsLetterOrDigit);
}

namespace {

void RemoveTemporaries(const std::string& name) {
  std::string dir, base;
  SplitName(name, dir, base);
  EachEntry(dir, [&](int dirFd, std::string_view entry) {
    if (IsTemporaryOf(entry, base)) ::unlinkat(dirFd, std::string(entry).c_str(), 0);
  });
}

// Makes a rename in the working directory durable.
void SyncWorkDir() {
  const int fd = OpenAt(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status SetWorkDir(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return Errno("stat", dir);
  if (!S_ISDIR(info.st_mode)) return Status::Failed("stat " + dir, ENOTDIR);
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return Errno("access", dir);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno("open", dir);
  ResetWorkDir();
  workDirFd = fd;
  workDirName = dir;
  return {};
}

void ResetWorkDir() {
  // AT_FDCWD is a marker, not an open descriptor, and must not be closed.
  if (workDirFd != AT_FDCWD) ::close(workDirFd);
  workDirFd = AT_FDCWD;
  workDirName.clear();
  ++workDirSerial;
}

const std::string& WorkDirName() { return workDirName; }

bool FileExists(const std::string& name) { return IsRegularFile(workDirFd, name.c_str()); }

Status ReadableDirectory(const std::string& dir) {
  Fd opened(OpenAt(dir, O_RDONLY | O_DIRECTORY));
  if (opened.fd < 0) return Errno("open", dir);
  if (::faccessat(workDirFd, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return Errno("access", dir);
  return {};
}

namespace {

// Reads `file` into `bytes` until its end or `limit` bytes, from the file's
// position, or from `offset` when that is not negative; the buffer starts
// at `first` bytes and doubles as it fills.
Status ReadUpTo(const std::string& name, int file, off_t offset, std::string& bytes, size_t limit, size_t first) {
  size_t got = 0;
  bytes.resize(std::min(limit, first));
  while (got < limit) {
    if (got == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
    const ssize_t n = offset < 0 ? ::read(file, bytes.data() + got, bytes.size() - got)
                                 : ::pread(file, bytes.data() + got, bytes.size() - got, offset + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Status failed = Errno("read", name);
      bytes.clear();
      return failed;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return {};
}

}  // namespace

Status ReadFile(const std::string& name, std::string& bytes, size_t limit) {
  bytes.clear();
  Fd file(OpenAt(name, O_RDONLY));
  if (file.fd < 0) return Errno("open", name);
  // Only a guess at the buffer: the read finds the end itself.
  struct stat info {};
  const size_t expected = ::fstat(file.fd, &info) == 0 && info.st_size > 0 ? size_t(info.st_size) : 0;
  return ReadUpTo(name, file.fd, -1, bytes, limit, std::max<size_t>(expected + 1, 4096));
}

Status ReadFileTail(const std::string& name, std::string& bytes, size_t limit) {
  bytes.clear();
  Fd file(OpenAt(name, O_RDONLY));
  if (file.fd < 0) return Errno("open", name);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return Errno("stat", name);
  const off_t size = info.st_size > 0 ? info.st_size : 0;
  const off_t start = size > off_t(limit) ? size - off_t(limit) : 0;
  const size_t tail = size_t(size - start);
  return ReadUpTo(name, file.fd, start, bytes, tail, std::max<size_t>(tail, 1));
}

Status WriteFile(const std::string& name, std::string_view bytes, WriteMode mode) {
  const bool ownerOnly = mode == WriteMode::NewOwnerOnly;
  const int flags = O_WRONLY | O_CREAT | (ownerOnly ? O_EXCL : O_TRUNC);
  Fd file(OpenAt(name, flags, ownerOnly ? 0600 : 0666));
  if (file.fd < 0) return Errno("open", name);
  // The mode of a new file passes through the umask; owner-only is meant.
  if (ownerOnly && ::fchmod(file.fd, 0600) != 0) return Errno("chmod", name);
  if (!WriteAll(file.fd, bytes)) return Errno("write", name);
  if (!file.Close()) return Errno("close", name);
  return {};
}

namespace {

Status Replace(const std::string& name, std::string_view bytes, const FileOwner* owner) {
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = TemporaryName(name);
    fd = OpenAt(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Errno("open", temp);
  Fd file(fd);
  Status status;
  if (owner != nullptr && (owner->user != ::geteuid() || owner->group != ::getegid()) &&
      ::fchown(fd, owner->user, owner->group) != 0) {
    status = Errno("chown", temp);
  }
  if (status.ok() && ::fchmod(fd, 0600) != 0) status = Errno("chmod", temp);
  if (status.ok() && !WriteAll(fd, bytes)) status = Errno("write", temp);
  if (status.ok() && ::fsync(fd) != 0) status = Errno("fsync", temp);
  if (!file.Close() && status.ok()) status = Errno("close", temp);
  if (status.ok() && ::renameat(workDirFd, temp.c_str(), workDirFd, name.c_str()) != 0) {
    status = Errno("rename", temp + " to " + name);
  }
  if (!status.ok()) {
    // What is told is the step above; the temporary goes whether or not.
    ::unlinkat(workDirFd, temp.c_str(), 0);
    return status;
  }
  // Makes the rename itself durable; the replace has succeeded either way.
  SyncWorkDir();
  RemoveTemporaries(name);
  return {};
}

}  // namespace

Status ReplaceFile(const std::string& name, std::string_view bytes) { return Replace(name, bytes, nullptr); }

Status ReplaceFileOwnedBy(const std::string& name, std::string_view bytes, const FileOwner& owner) {
  return Replace(name, bytes, &owner);
}

Status OwnerOf(const std::string& name, FileOwner& owner) {
  struct stat info {};
  if (::fstatat(workDirFd, name.c_str(), &info, 0) != 0) return Errno("stat", name);
  owner.user = info.st_uid;
  owner.group = info.st_gid;
  return {};
}

Status RenameNoReplace(const std::string& name, const std::string& newName) {
  if (::renameat2(workDirFd, name.c_str(), workDirFd, newName.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system that cannot rename so: a second link, then the first
    // one let go, which refuses an existing name the same way.
    if (errno != EINVAL) return Errno("rename", name + " to " + newName);
    if (::linkat(workDirFd, name.c_str(), workDirFd, newName.c_str(), 0) != 0) return Errno("link", name + " to " + newName);
    if (::unlinkat(workDirFd, name.c_str(), 0) != 0) return Errno("unlink", name);
  }
  SyncWorkDir();
  return {};
}

Status DeleteFile(const std::string& name) {
  if (::unlinkat(workDirFd, name.c_str(), 0) != 0) return Errno("unlink", name);
  return {};
}

Status MakeDirectories(const std::string& dir) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (!part.empty() && ::mkdirat(workDirFd, part.c_str(), 0777) != 0 && errno != EEXIST) return Errno("mkdir", part);
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (::fstatat(workDirFd, dir.c_str(), &info, 0) != 0) return Errno("stat", dir);
  return S_ISDIR(info.st_mode) ? Status{} : Status::Failed("stat " + dir, ENOTDIR);
}

std::string FindFileAnyCase(const std::string& dir, const std::string& name) {
  const std::string exact = Joined(dir, name);
  if (FileExists(exact)) return exact;
  std::vector<std::string> found;
  EachEntry(dir, [&](int dirFd, std::string_view entry) {
    if (SameInAnyCase(entry, name) && IsRegularFile(dirFd, std::string(entry).c_str())) found.emplace_back(entry);
  });
  if (found.empty()) return {};
  return Joined(dir, *std::min_element(found.begin(), found.end()));
}

AppendFile::~AppendFile() { Close(); }

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_.clear();
}

// Device and inode together identify a file. While the descriptor is open its inode can't be given
// to a new file, so equal numbers mean the same file.
bool AppendFile::StillTheFile(const std::string& name) const {
  if (fd_ < 0 || name != name_ || workDir_ != workDirSerial) return false;
  struct stat info {};
  return ::fstatat(workDirFd, name.c_str(), &info, 0) == 0 && uint64_t(info.st_dev) == device_ &&
         uint64_t(info.st_ino) == inode_;
}

bool AppendFile::Append(const std::string& name, std::string_view bytes) {
  if (!StillTheFile(name)) {
    Close();
    const int fd = OpenAt(name, O_WRONLY | O_APPEND | O_CREAT, 0666);
    struct stat info {};
    if (fd < 0) {
      error_ = Errno("open", name);
      return false;
    }
    if (::fstat(fd, &info) != 0) {
      error_ = Errno("stat", name);
      ::close(fd);
      return false;
    }
    fd_ = fd;
    name_ = name;
    workDir_ = workDirSerial;
    device_ = uint64_t(info.st_dev);
    inode_ = uint64_t(info.st_ino);
  }
  size_t written = 0;
  if (WriteAll(fd_, bytes, &written)) {
    error_ = {};
    return true;
  }
  error_ = Errno("write", name);
  // The start of a line that did not fit (the disk full) is taken back,
  // so that the lines written later stand whole on lines of their own.
  struct stat info {};
  if (written > 0 && ::fstat(fd_, &info) == 0 && info.st_size >= off_t(written)) {
    [[maybe_unused]] const int cut = ::ftruncate(fd_, info.st_size - off_t(written));
  }
  Close();
  return false;
}

}  // namespace pvx
