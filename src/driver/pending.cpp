// Provisional pending-message implementation; the full message table and
// set_io_error texts replace it.
#include "pending.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int32_t pendingState = 0;
char pendingText[kPendingTextSize];
int silent = 0;

namespace {
int record(int state, const char* fmt, ...) {
  if (pendingState != 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(pendingText, sizeof pendingText, fmt, ap);
  va_end(ap);
  pendingState = state;
  return 0;
}
}  // namespace

const char* message_text(int) { return "Internal Error #45\n"; }
void print_message(int) {}
void print_message(int, int) {}
void print_message(int, const char*) {}
void print_message_always(int) {}
void print_message_always(int, int) {}
void print_message_always(int, const char*) {}
int set_error(const char* text) { return record(1, "%s", text); }
int set_error_fmt(const char* t, int v) { return record(1, t, v); }
int set_error_fmt_str(const char* t, const char* v) { return record(1, t, v); }
int set_error_msg(int n) { return record(1, "%s", message_text(n)); }
int set_error_msg_int(int n, int v) { return record(1, message_text(n), v); }
int set_error_msg_int2(int n, int a, int b) { return record(1, message_text(n), a, b); }
int set_error_msg_str(int n, const char* v) { return record(1, message_text(n), v); }
int set_error_msg_str_int(int n, const char* a, int b) { return record(1, message_text(n), a, b); }
int set_internal_error(long code) { return record(1, "Internal program error %ld\n", code); }
int set_no_data_error_str(const char* t, const char* v) { return record(2, t, v); }
int set_io_error(int number, int kind) { return record(1, "I/O error %d kind %d\n", number, kind); }
void clear_pending_message() {
  pendingState = 0;
  pendingText[0] = 0;
}
