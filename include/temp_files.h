// Temporary files, the name lists and the one way a failed run ends.
#pragma once

#include <climits>
#include <string>

// The one limit on a file name held anywhere in the program: as long as
// Linux allows a path (PATH_MAX - 1 bytes and the terminator).  A longer
// name, given or joined, records MsgFileNameTooLong.
constexpr int kNameSize = PATH_MAX;

struct NameNode {
  std::string name;
  NameNode* next;
};

extern NameNode* tempFileList;    // files this run created, oldest first
extern NameNode* inputNameQueue;  // input names of a batch run, first in first out
extern int inputNameCount;        // names ever appended (not lowered when taken)

// Appends `name` to the end of `list`; 1, or 0 with out-of-memory
// condition 14 when the node cannot be made.
int append_name(NameNode** list, const char* name);

// Creates a new empty file (mode 0600) in the folder named by TMP, else
// TMPDIR, else the current folder, trying the next when one cannot take it,
// records it and puts its name in `buffer` (kNameSize characters).  Returns
// 1.  Returns 0 with an empty buffer and a pending message when no file
// could be made or recorded; nothing is left behind then.
int make_temp_file_name(char* buffer);
// Records a file the run has just created (an output being written) so that
// a failed run removes it; forget_temp_file once it is complete.  1, or 0
// with a pending message (name too long, no memory).
int record_created_file(const char* name);
// Removes a recorded file and takes it off the list; for the in-memory raw
// image's name it releases the image and removes the file that reserved the
// name.  0 when removed; non-zero when the removal failed or the name is not
// one this run recorded (such a file is left alone).
int delete_temp_file(const char* name);
// Takes the first node with exactly `name` off the list, leaving the file.
void forget_temp_file(const char* name);
// Output files (open_output_stream in stream_io.h): while held, a completed
// output waits for commit_output_files, which renames every completed
// output onto its name (1; 0 with errno at the first that fails, which is
// removed).  output_temporary_name is the temporary name a pending output
// is written under ("" for none).
void hold_output_files(int hold);
int commit_output_files();
std::string output_temporary_name(const char* name);
// Appends to the input-name queue; 0 with MsgFileNameTooLong for a name of
// kNameSize bytes or more, 0 with out-of-memory condition 14 without memory.
int append_input_file(const char* name);
// Takes the first queued name into `buffer` (kNameSize) and returns 1; an
// empty buffer and 0 when the queue is empty.
int next_input_name(char* buffer);
// Frees every node of a list and empties it.
void free_name_list(NameNode** list);

// Ends a failed run: deletes every recorded file, releases the in-memory raw
// image, lets the PostScript reader clean up, flushes standard output and
// exits with status 255.
[[noreturn]] void fatal_exit();
// The standard error exit: when a message is pending, prints "\n" and its
// text on standard error (unless silent) and calls fatal_exit.
void exit_if_pending();
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ remove the recorded
// files and end the process with status 255 (the handler does only
// async-signal-safe work).
void install_signal_handlers();
