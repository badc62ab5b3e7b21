// Temporary files, the name lists and the fatal exit.
//
// Every file the run creates for itself is recorded, so that a failed or
// interrupted run leaves nothing behind.  Besides the list, each recorded
// name has a slot in a fixed table that the signal handler reads: the
// handler may interrupt a list change, so it must not walk the list, and it
// may only unlink and _exit.
#include "temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pending.h"
#include "raw_format.h"
#include "services.h"

NameNode* tempFileList = nullptr;
NameNode* inputNameQueue = nullptr;
int inputNameCount = 0;

namespace {

constexpr int kExitFailure = 255;
constexpr const char* kTempPattern = "korvos2-XXXXXX";

// ---- Names the signal handler removes ---------------------------------------

struct SignalSafeName {
  volatile sig_atomic_t used;
  char name[kNameSize];
};
constexpr int kSignalSlots = 256;
SignalSafeName signalNames[kSignalSlots];

// A name beyond the slots is still on the list, so fatal_exit removes it;
// only an interrupt would leave it.
void remember_for_signals(const char* name) {
  for (SignalSafeName& slot : signalNames) {
    if (slot.used) continue;
    std::memcpy(slot.name, name, std::strlen(name) + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return;
  }
}

void forget_for_signals(const char* name) {
  for (SignalSafeName& slot : signalNames) {
    if (slot.used && std::strcmp(slot.name, name) == 0) {
      slot.used = 0;
      return;
    }
  }
}

extern "C" void remove_recorded_files_and_exit(int) {
  for (SignalSafeName& slot : signalNames) {
    if (slot.used) unlink(slot.name);
  }
  _exit(kExitFailure);
}

// ---- Lists --------------------------------------------------------------------

// Unlinks and frees the first node named `name`; false when there is none.
bool remove_node(NameNode** list, const char* name) {
  for (; *list; list = &(*list)->next) {
    if ((*list)->name == name) {
      NameNode* node = *list;
      *list = node->next;
      delete node;
      return true;
    }
  }
  return false;
}

bool is_recorded(const char* name) {
  for (NameNode* n = tempFileList; n; n = n->next) {
    if (n->name == name) return true;
  }
  return false;
}

// ---- Temporary names ------------------------------------------------------------

const char* environment_folder(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value ? value : nullptr;
}

// Creates the file from `folder` + the pattern; false when the name would be
// too long or the folder cannot take it.
bool create_in(const char* folder, char* buffer) {
  size_t length = std::strlen(folder);
  const char* separator = length > 0 && folder[length - 1] == '/' ? "" : "/";
  int n = std::snprintf(buffer, kNameSize, "%s%s%s", folder, separator, kTempPattern);
  if (n < 0 || n >= kNameSize) return false;
  int fd = mkstemp(buffer);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool create_temp_file(char* buffer) {
  const char* folders[] = {environment_folder("TMP"), environment_folder("TMPDIR"), "."};
  for (const char* folder : folders) {
    if (folder && create_in(folder, buffer)) return true;
  }
  return false;
}

}  // namespace

int append_name(NameNode** list, const char* name) {
  NameNode* node = nullptr;
  try {
    node = new NameNode{name, nullptr};
  } catch (const std::bad_alloc&) {
    return set_io_error(14, IoNoMemoryCondition);
  }
  while (*list) list = &(*list)->next;
  *list = node;
  return 1;
}

int make_temp_file_name(char* buffer) {
  char name[kNameSize];
  buffer[0] = 0;
  if (!create_temp_file(name)) return set_error("Can't seem to get a temporary file name.\n");
  if (!record_created_file(name)) {
    std::remove(name);
    return 0;
  }
  std::memcpy(buffer, name, std::strlen(name) + 1);
  return 1;
}

int record_created_file(const char* name) {
  if (std::strlen(name) >= static_cast<size_t>(kNameSize)) return set_error_msg(MsgFileNameTooLong);
  if (!append_name(&tempFileList, name)) return 0;
  remember_for_signals(name);
  return 1;
}

int delete_temp_file(const char* name) {
  bool isMemoryImage = memoryImageName[0] != 0 && std::strcmp(name, memoryImageName) == 0;
  if (isMemoryImage) release_memory_image();
  if (!is_recorded(name)) return -1;
  forget_for_signals(name);
  int result = std::remove(name);
  remove_node(&tempFileList, name);
  return isMemoryImage ? 0 : result;
}

void forget_temp_file(const char* name) {
  if (remove_node(&tempFileList, name)) forget_for_signals(name);
}

int append_input_file(const char* name) {
  if (std::strlen(name) >= static_cast<size_t>(kNameSize)) return set_error_msg(MsgFileNameTooLong);
  if (!append_name(&inputNameQueue, name)) return 0;
  ++inputNameCount;
  return 1;
}

int next_input_name(char* buffer) {
  NameNode* first = inputNameQueue;
  if (first == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  std::snprintf(buffer, kNameSize, "%s", first->name.c_str());
  inputNameQueue = first->next;
  delete first;
  return 1;
}

void free_name_list(NameNode** list) {
  while (*list) {
    NameNode* node = *list;
    *list = node->next;
    delete node;
  }
}

void fatal_exit() {
  std::fflush(stdout);
  // delete_temp_file takes a recorded name off the list even when the
  // file is already gone, so this ends.
  while (tempFileList) {
    const std::string name = tempFileList->name;
    delete_temp_file(name.c_str());
  }
  release_memory_image();
  eps_input_cleanup();
  // exit() flushes and closes every remaining stream.
  std::exit(kExitFailure);
}

void exit_if_pending() {
  if (pendingState == 0) return;
  if (!silent) std::fprintf(stderr, "\n%s", pendingText);
  fatal_exit();
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_recorded_files_and_exit;
  sigfillset(&action.sa_mask);
  // A closed pipe (korvos2 ... /dev/stdout | head) and a file-size limit
  // end the run like an interrupt instead of killing it uncleaned.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) sigaction(signal, &action, nullptr);
}
