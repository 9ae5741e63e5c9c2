// File access: the one way the server reaches its files (the settings,
// language and log files, the templates). Names are taken relative to the
// working directory, which is held here: the process's current directory
// until SetWorkDir names another. A name that starts with "/" stands as it
// is. Every call is made on the one thread and lets no events run. What
// fails is returned as a Status (base/status.h) naming the step that failed
// and its file, and told by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace pvx {

// Makes `dir` the working directory. It is held open, so it stays the
// working directory when it is renamed, as a current directory does. Fails
// (and changes nothing) when `dir` is missing, no directory, or not
// readable, writable and searchable.
Status SetWorkDir(const std::string& dir);
// Back to the process's current directory.
void ResetWorkDir();
// The directory as SetWorkDir was given it; empty for the current one.
const std::string& WorkDirName();

// True when `name` is a regular file (links followed).
bool FileExists(const std::string& name);

// Whether `dir` is a directory this process can list and enter (links
// followed): error 0 when it is, otherwise why not (ENOTDIR, EACCES, ...).
Status ReadableDirectory(const std::string& dir);

// Reads the file as bytes, at most `limit` of them, into `bytes` (emptied
// on failure).
Status ReadFile(const std::string& name, std::string& bytes, size_t limit = SIZE_MAX);

// Reads at most the last `limit` bytes of the file into `bytes` (emptied
// on failure): for the end of a log that may be long.
Status ReadFileTail(const std::string& name, std::string& bytes, size_t limit);

enum class WriteMode {
  Truncate,      // replaces what the file held; created when missing
  NewOwnerOnly,  // the file must not exist yet; readable by its owner only
};
Status WriteFile(const std::string& name, std::string_view bytes, WriteMode mode = WriteMode::Truncate);

// Replaces the file durably: the bytes go to a temporary file beside it
// (owner-only), which is synced and renamed over it, and the directory is
// synced. A failure at any point leaves the old file whole. The temporary
// is named ".pvx-name.XXXXXX.tmp" (six letters or digits); those that an
// earlier replace left behind when it was cut short are removed after a
// successful one, and no other file is.
Status ReplaceFile(const std::string& name, std::string_view bytes);
// Whether directory entry `entry` is one of ReplaceFile's temporaries for
// the file named `base` (no directory in either).
bool IsTemporaryOf(std::string_view entry, std::string_view base);

// Renames `name` to `newName` unless a file of that name exists (EEXIST).
Status RenameNoReplace(const std::string& name, const std::string& newName);

// The owner and group a file (or, for ".", the working directory) has.
struct FileOwner {
  uint32_t user = 0;
  uint32_t group = 0;
};
Status OwnerOf(const std::string& name, FileOwner& owner);

// ReplaceFile, the new file given `owner` (where that is not this
// process's own, only root may give it: EPERM otherwise, and the old file
// stays whole). For a tool run as root on the files of a service that has
// a user of its own.
Status ReplaceFileOwnedBy(const std::string& name, std::string_view bytes, const FileOwner& owner);

Status DeleteFile(const std::string& name);

// Makes directory `dir` and those above it that are missing; succeeds
// when it exists already.
Status MakeDirectories(const std::string& dir);

// The name of the regular file `name` in directory `dir` ("" is the working
// directory itself), found whatever the letter case of its name: the exact
// name when it exists, otherwise the first match in byte order. The result
// is `dir` joined with the name found, ready for the calls above; empty
// when there is no such file.
std::string FindFileAnyCase(const std::string& dir, const std::string& name);

// A file kept open for appending, for files that take many short writes
// (the logs). Before each write it checks that the name still leads to the
// file it holds open, and opens the name again, creating the file, when the
// file was deleted, moved or replaced meanwhile, or the working directory
// changed; so every write lands in the file that the name names at that
// moment, as if it were opened for each write.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends `bytes` in one write to file `name`. False, with the file
  // closed and none of `bytes` left in it, when it cannot be opened or
  // written; LastError() then says why.
  // Each call tries anew, so writing resumes once the disk has room.
  bool Append(const std::string& name, std::string_view bytes);
  // Closes the file; the next Append opens it again.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Why the last Append failed (ok after one that succeeded).
  const Status& LastError() const { return error_; }

 private:
  bool StillTheFile(const std::string& name) const;

  int fd_ = -1;
  Status error_;
  std::string name_;
  uint64_t workDir_ = 0;  // the working directory it was opened in
  uint64_t device_ = 0, inode_ = 0;
};

}  // namespace pvx
