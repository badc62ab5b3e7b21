// The numbered message table and the pending message: the single error
// channel of the program.  A module that fails records the first failure
// here and returns 0; the driver reports it and ends the run.
#pragma once

#include <cstdint>

#include "message_names.h"  // MessageId, made from src/driver/messages.txt

enum PendingStateCode : int32_t {
  PendingNone = 0,
  PendingError = 1,
  PendingNoRasterData = 2,
  PendingPagePastEnd = 3,
  PendingNotConvertible = 4,
};

constexpr int kMessageCount = 222;
constexpr int kPendingTextSize = 480;

// Numbered texts; null where a number has none.  Code names a message by its
// MessageId (MsgFileNameTooLong), never by its number.
extern const char* const messageTable[kMessageCount];

extern int32_t pendingState;
extern char pendingText[kPendingTextSize];
extern int silent;  // quiet level 2 or more: no message at all

// Text of a numbered message; "Internal Error #45\n" for a number outside
// the table or an entry without text.
const char* message_text(int number);

// Print a numbered message with one argument (int or string, as its
// placeholder asks; the other kind is converted).  The help pages (the
// output option list and MsgMissing49 to MsgHelpDisplay) go to standard
// output, everything else to standard error.  Nothing while a message is
// pending or when silent.
void print_message(MessageId number);
void print_message(MessageId number, int argument);
void print_message(MessageId number, const char* argument);
// As print_message, but a pending message does not stop it, and MsgLineFeed
// (the line feed after a help page) also goes to standard output.
void print_message_always(MessageId number);
void print_message_always(MessageId number, int argument);
void print_message_always(MessageId number, const char* argument);

// Setters: each records its text only when nothing is pending, and returns 0.
int set_error(const char* text);
int set_error_fmt(const char* templ, int value);
int set_error_fmt_str(const char* templ, const char* value);
int set_error_msg(MessageId number);
int set_error_msg_int(MessageId number, int value);
int set_error_msg_int2(MessageId number, int value1, int value2);
int set_error_msg_str(MessageId number, const char* value);
int set_error_msg_str_int(MessageId number, const char* value1, int value2);
int set_internal_error(long code);
int set_no_data_error_str(const char* templ, const char* value);

// Kinds of set_io_error.
enum IoErrorKind : int {
  IoReadError = 0,
  IoWriteError = 1,
  IoNoMemoryReading = 2,
  IoNoMemoryWriting = 3,
  IoInternalError = 4,
  IoNoMemoryCondition = 5,  // number is the allocation site, not a format
  IoUnknownCompression = 6,
  IoUnknownOutputType = 7,
};
// Records the message of `kind` for format `formatOrSite` (kind 5: the
// allocation site); a kind outside 0 to 7 records internal error 10.  Read
// errors name the library's error text unless errno says nothing useful.
int set_io_error(int formatOrSite, int kind);

// Empty the pending message (error tolerance, tests).
void clear_pending_message();
