// Output files: every regular file a writer makes is written under a hidden
// temporary name in its own folder and renamed onto its name only once it
// is complete, so that no run, not even one killed outright, leaves a
// partial file under a real name or touches the file it replaces before
// the new one is whole.  Devices and FIFOs are written directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pending.h"
#include "stream_io.h"
#include "temp_files.h"

namespace {

constexpr const char* kHiddenPattern = ".korvos2-XXXXXX";
constexpr int kMaxLinkHops = 40;  // as the kernel allows
constexpr size_t kCopyBlock = 65536;

struct OutputFile {
  FILE* stream = nullptr;  // open; null once closed
  std::string name;        // as the writer named it
  std::string target;      // the file the rename replaces: name with its links followed
  std::string temporary;   // recorded, so a failed or interrupted run removes it
  bool copyBack = false;   // the target's folder takes no new name: copied into the target
  bool replaces = false;   // a file of that name was there: synced before the rename
  bool complete = false;   // closed without error, waiting for its rename
  StreamBuffer buffer;     // the stream's; freed only after its fclose
};

// Never destroyed: a stream a writer left open is flushed after the static
// destructors have run, and its buffer must still be there.
std::vector<OutputFile>& outputs = *new std::vector<OutputFile>;
bool holdOutputs = false;

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a name stands for: symbolic links followed, so that the new
// file replaces a link's target and not the link.  Empty with ELOOP for a
// chain that does not end.
std::string follow_links(const char* name) {
  std::string path = name;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::vector<char> link(static_cast<size_t>(kNameSize));
    const ssize_t length = readlink(path.c_str(), link.data(), link.size() - 1);
    if (length < 0) return path;
    const std::string to(link.data(), static_cast<size_t>(length));
    path = to[0] == '/' ? to : folder_of(path) + to;
  }
  errno = ELOOP;
  return std::string();
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool copy_descriptor(int from, int to) {
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const ssize_t got = read(from, block.data(), block.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, block.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

bool copy_file_into(const std::string& from, int to) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  const bool copied = copy_descriptor(source, to);
  const int error = errno;
  close(source);
  errno = error;
  return copied;
}

// A new hidden file beside the target, or (when its folder takes none but
// the target itself may be written) a temporary file in TMP whose bytes go
// into the target at the end.  The descriptor, or -1.
int make_temporary(OutputFile& file, bool targetExists) {
  std::string pattern = folder_of(file.target) + kHiddenPattern;
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) {
    file.temporary = pattern;
    if (record_created_file(pattern.c_str())) return fd;
    close(fd);
    unlink(pattern.c_str());
    return -1;
  }
  if (!targetExists) return -1;
  char name[kNameSize];
  if (!make_temp_file_name(name)) return -1;
  const int copy = open(name, O_RDWR | O_CLOEXEC);
  if (copy < 0) {
    delete_temp_file(name);
    return -1;
  }
  file.temporary = name;
  file.copyBack = true;
  return copy;
}

void discard(OutputFile& file) {
  const int error = errno;
  delete_temp_file(file.temporary.c_str());
  errno = error;
}

OutputFile* find_by_stream(FILE* stream) {
  for (OutputFile& file : outputs)
    if (file.stream == stream) return &file;
  return nullptr;
}

OutputFile* find_pending(const std::string& name, const std::string& target) {
  for (OutputFile& file : outputs)
    if (file.name == name || (!target.empty() && file.target == target)) return &file;
  return nullptr;
}

void forget(OutputFile* file) { outputs.erase(outputs.begin() + (file - outputs.data())); }

// The complete file goes under its name: renamed, or copied into the
// target when the folder took no new name.
bool put_in_place(OutputFile& file) {
  struct stat old;
  const bool replacing = stat(file.target.c_str(), &old) == 0;
  if (file.copyBack) {
    const int target = open(file.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool copied = target >= 0 && copy_file_into(file.temporary, target);
    copied = target >= 0 && fsync(target) == 0 && copied;
    if (target >= 0 && close(target) != 0) copied = false;
    if (copied) discard(file);
    return copied;
  }
  chmod(file.temporary.c_str(), replacing ? old.st_mode & 07777 : new_file_mode());
  if (std::rename(file.temporary.c_str(), file.target.c_str()) != 0) return false;
  forget_temp_file(file.temporary.c_str());
  return true;
}

bool commit(OutputFile* file) {
  const bool placed = put_in_place(*file);
  if (!placed) discard(*file);
  forget(file);
  return placed;
}

bool reading_mode(const char* mode) { return mode[0] == 'r' || mode[0] == 'a'; }

// A name the run already writes: its temporary file again (a later page of
// a multi-page output).
FILE* reopen(OutputFile& file, const char* mode) {
  if (file.stream != nullptr) {
    errno = EBUSY;
    return nullptr;
  }
  file.stream = with_stream_buffer(std::fopen(file.temporary.c_str(), mode), file.buffer);
  file.complete = false;
  return file.stream;
}

}  // namespace

FILE* open_output_stream(const char* name, const char* mode, int* pipeFlag) {
  if (pipeFlag) *pipeFlag = 0;
  if (name == nullptr || mode == nullptr || (mode[0] == 'r' && std::strchr(mode, '+') == nullptr)) {
    errno = EINVAL;
    return nullptr;
  }
  if (std::strlen(name) >= static_cast<size_t>(kNameSize)) {
    set_error_msg(MsgFileNameTooLong);
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if (OutputFile* pending = find_pending(name, std::string())) return reopen(*pending, mode);
  // What the name is, the system decides (/dev/stdout is a link that only
  // it can follow to a pipe).
  struct stat info;
  const bool exists = stat(name, &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    FILE* device = std::fopen(name, mode);
    if (device != nullptr && pipeFlag && fstat(fileno(device), &info) == 0)
      *pipeFlag = S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) ? 1 : 0;
    return device;
  }
  // A file the user may not write is not replaced either.
  if (exists && access(name, W_OK) != 0) return nullptr;
  OutputFile file;
  file.name = name;
  file.replaces = exists;
  file.target = follow_links(name);
  if (file.target.empty()) return nullptr;
  if (OutputFile* pending = find_pending(file.name, file.target)) return reopen(*pending, mode);
  if (!exists && mode[0] == 'r') {
    errno = ENOENT;
    return nullptr;
  }
  const int fd = make_temporary(file, exists);
  if (fd < 0) return nullptr;
  if (exists && reading_mode(mode) && (!copy_file_into(file.target, fd) || lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    discard(file);
    return nullptr;
  }
  file.stream = fdopen(fd, mode);
  if (file.stream == nullptr) {
    close(fd);
    discard(file);
    return nullptr;
  }
  // A stream the writer abandoned without closing it through here: its
  // address may come back for this one.
  while (OutputFile* stale = find_by_stream(file.stream)) {
    discard(*stale);
    forget(stale);
  }
  with_stream_buffer(file.stream, file.buffer);
  outputs.push_back(std::move(file));
  return outputs.back().stream;
}

int close_output_stream(FILE* stream, int* /*pipeFlag*/) {
  if (stream == nullptr) return 1;
  OutputFile* file = find_by_stream(stream);
  bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  // A crash or power loss after the rename must not find an empty file in
  // place of the one it replaced; a new name risks nothing kept, and
  // goes without the wait.
  if (written && file != nullptr && file->replaces && !file->copyBack)
    written = fsync(fileno(stream)) == 0 || errno == EINVAL;
  written = std::fclose(stream) == 0 && written;
  if (file == nullptr) return written ? 1 : 0;
  file->stream = nullptr;
  if (!written || pendingState != PendingNone) {
    discard(*file);
    forget(file);
    return written ? 1 : 0;
  }
  file->complete = true;
  return holdOutputs || commit(file) ? 1 : 0;
}

void discard_output_stream(FILE* stream) {
  if (stream == nullptr) return;
  OutputFile* file = find_by_stream(stream);
  std::fclose(stream);
  if (file == nullptr) return;
  discard(*file);
  forget(file);
}

void hold_output_files(int hold) { holdOutputs = hold != 0; }

int commit_output_files() {
  for (size_t i = 0; i < outputs.size();) {
    if (!outputs[i].complete) {
      ++i;
      continue;
    }
    if (!commit(&outputs[i])) return 0;
  }
  return 1;
}

std::string output_temporary_name(const char* name) {
  const OutputFile* file = find_pending(name, follow_links(name));
  return file != nullptr ? file->temporary : std::string();
}
