// The pending message and the printing of numbered messages.
//
// Templates come from the message table and from modules, and the argument
// a caller passes does not always have the type the placeholder names (a
// "%ld" given an int, a "%s" message printed with a number).  Each
// conversion is therefore formatted on its own, with the argument converted
// to the type its placeholder asks for, into a bounded buffer; nothing a
// template says can read a missing argument or write past the buffer.
#include "pending.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format.h"

int32_t pendingState = 0;
char pendingText[kPendingTextSize];
int silent = 0;

namespace {

constexpr const char* kNoSuchMessage = "Internal Error #45\n";
constexpr size_t kIoWorkArea = 80;

struct MessageArg {
  bool isText;
  long number;
  const char* text;
};

MessageArg int_arg(long value) { return {false, value, nullptr}; }
MessageArg text_arg(const char* value) { return {true, 0, value ? value : ""}; }

class ArgList {
 public:
  ArgList(const MessageArg* args, int count) : args_(args), count_(count) {}

  long next_number() {
    if (index_ >= count_) return 0;
    const MessageArg& a = args_[index_++];
    return a.isText ? std::strtol(a.text, nullptr, 10) : a.number;
  }

  // A number where a text is wanted is shown in decimal.
  const char* next_text(char* scratch, size_t size) {
    if (index_ >= count_) return "";
    const MessageArg& a = args_[index_++];
    if (a.isText) return a.text;
    std::snprintf(scratch, size, "%ld", a.number);
    return scratch;
  }

 private:
  const MessageArg* args_;
  int count_;
  int index_ = 0;
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_length(char c) { return c == 'h' || c == 'l' || c == 'L' || c == 'z' || c == 'j' || c == 't' || c == 'q'; }

// Reads one conversion after its '%' into `spec` (flags, width and precision,
// '*' replaced by the argument, length modifiers dropped) and returns the
// conversion letter, or 0 when the template ends inside it.
char parse_conversion(const char*& p, std::string& spec, ArgList& args) {
  spec.clear();
  spec.push_back('%');
  while (is_flag(*p)) spec += *p++;
  if (*p == '*') {
    spec += std::to_string(args.next_number());
    ++p;
  }
  while (is_digit(*p)) spec += *p++;
  if (*p == '.') {
    spec += *p++;
    if (*p == '*') {
      spec += std::to_string(args.next_number());
      ++p;
    }
    while (is_digit(*p)) spec += *p++;
  }
  while (is_length(*p)) ++p;
  return *p ? *p++ : 0;
}

// Formats one conversion; integers are those of the program's 32-bit
// origin, so "%lx" of -1 is ffffffff as it always was.
void format_conversion(std::string& out, std::string spec, char conversion, ArgList& args) {
  char piece[512];
  char scratch[32];
  piece[0] = 0;
  switch (conversion) {
    case 'd':
    case 'i':
      spec += 'd';
      std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<int32_t>(args.next_number()));
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      spec += conversion;
      std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<uint32_t>(args.next_number()));
      break;
    case 'c':
      spec += 'c';
      std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<int>(args.next_number() & 0xFF));
      break;
    case 's':
      spec += 's';
      std::snprintf(piece, sizeof piece, spec.c_str(), args.next_text(scratch, sizeof scratch));
      break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      spec += conversion;
      std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<double>(args.next_number()));
      break;
    default:  // %n, %p and unknown letters print nothing and take nothing
      return;
  }
  out += piece;
}

std::string format_template(const char* templ, const MessageArg* args, int count) {
  std::string out;
  ArgList list(args, count);
  std::string spec;
  for (const char* p = templ; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    ++p;
    if (*p == '%') {
      out += *p++;
      continue;
    }
    char conversion = parse_conversion(p, spec, list);
    if (conversion == 0) break;
    format_conversion(out, spec, conversion, list);
  }
  return out;
}

int record(int state, const std::string& text) {
  if (pendingState != 0) return 0;
  size_t n = text.size() < kPendingTextSize - 1 ? text.size() : kPendingTextSize - 1;
  std::memcpy(pendingText, text.data(), n);
  pendingText[n] = 0;
  pendingState = state;
  return 0;
}

int record_formatted(int state, const char* templ, std::initializer_list<MessageArg> args) {
  if (pendingState != 0) return 0;
  return record(state, format_template(templ ? templ : "", args.begin(), static_cast<int>(args.size())));
}

bool goes_to_stdout(MessageId number, bool always) {
  return number == MsgOutputOptionList || (number >= MsgMissing49 && number <= MsgHelpDisplay) ||
         (always && number == MsgLineFeed);
}

void emit(MessageId number, bool always, const MessageArg* arg) {
  if (silent) return;
  if (!always && pendingState != 0) return;
  std::string text = format_template(message_text(number), arg, arg ? 1 : 0);
  std::fputs(text.c_str(), goes_to_stdout(number, always) ? stdout : stderr);
}

const char* format_long_name(int format) {
  if (format < 0 || format >= kFormatCount) return "unknown";
  return formatTable[format].longName;
}

// Error numbers after which the library's description adds nothing the
// short form does not say.
bool plain_read_error(int error) {
  return error == 0 || error == EPERM || error == ENOENT || error == EACCES || error == ENOTDIR;
}

// The message of each kind; kinds 0 and 1 have a long form that adds the
// library's description of the error.
struct IoTemplate {
  const char* brief;
  const char* withReason;
};
const IoTemplate kIoTemplates[] = {
    {"Error reading %s file.\n", "Error reading %s file: %s.\n"},
    {"Error writing %s file.\n", "Error writing %s file: %s.\n"},
    {"Out of memory reading %s file.\n", nullptr},
    {"Out of memory writing %s file.\n", nullptr},
    {"Internal error while processing %s file.\n", nullptr},
    {"Out of memory condition #%d.\n", nullptr},
    {"Unknown %s compression type.\n", nullptr},
    {"Unknown %s output type.\n", nullptr},
};

bool error_has_reason(int kind, int error) {
  if (kind == IoReadError) return !plain_read_error(error);
  if (kind == IoWriteError) return error != 0 && error != ENOENT;
  return false;
}

std::string io_error_text(int number, int kind, int error) {
  char work[kIoWorkArea];
  const IoTemplate& t = kIoTemplates[kind];
  if (kind == IoNoMemoryCondition)
    std::snprintf(work, sizeof work, t.brief, number);
  else if (error_has_reason(kind, error))
    std::snprintf(work, sizeof work, t.withReason, format_long_name(number), std::strerror(error));
  else
    std::snprintf(work, sizeof work, t.brief, format_long_name(number));
  return work;
}

}  // namespace

const char* message_text(int number) {
  if (number < 0 || number >= kMessageCount || messageTable[number] == nullptr) return kNoSuchMessage;
  return messageTable[number];
}

void print_message(MessageId number) { emit(number, false, nullptr); }
void print_message(MessageId number, int argument) {
  MessageArg arg = int_arg(argument);
  emit(number, false, &arg);
}
void print_message(MessageId number, const char* argument) {
  MessageArg arg = text_arg(argument);
  emit(number, false, &arg);
}
void print_message_always(MessageId number) { emit(number, true, nullptr); }
void print_message_always(MessageId number, int argument) {
  MessageArg arg = int_arg(argument);
  emit(number, true, &arg);
}
void print_message_always(MessageId number, const char* argument) {
  MessageArg arg = text_arg(argument);
  emit(number, true, &arg);
}

int set_error(const char* text) { return record(PendingError, text ? text : ""); }
int set_error_fmt(const char* templ, int value) { return record_formatted(PendingError, templ, {int_arg(value)}); }
int set_error_fmt_str(const char* templ, const char* value) {
  return record_formatted(PendingError, templ, {text_arg(value)});
}
int set_error_msg(MessageId number) { return record(PendingError, message_text(number)); }
int set_error_msg_int(MessageId number, int value) {
  return record_formatted(PendingError, message_text(number), {int_arg(value)});
}
int set_error_msg_int2(MessageId number, int value1, int value2) {
  return record_formatted(PendingError, message_text(number), {int_arg(value1), int_arg(value2)});
}
int set_error_msg_str(MessageId number, const char* value) {
  return record_formatted(PendingError, message_text(number), {text_arg(value)});
}
int set_error_msg_str_int(MessageId number, const char* value1, int value2) {
  return record_formatted(PendingError, message_text(number), {text_arg(value1), int_arg(value2)});
}
int set_internal_error(long code) {
  return record_formatted(PendingError, "Internal program error %ld\n", {int_arg(static_cast<int32_t>(code))});
}
int set_no_data_error_str(const char* templ, const char* value) {
  return record_formatted(PendingNoRasterData, templ, {text_arg(value)});
}

int set_io_error(int formatOrSite, int kind) {
  int error = errno;
  if (kind < IoReadError || kind > IoUnknownOutputType) return set_internal_error(10);
  // Composed even when a message is pending; only the first is kept.
  std::string text = io_error_text(formatOrSite, kind, error);
  return record(PendingError, text);
}

void clear_pending_message() {
  pendingState = 0;
  pendingText[0] = 0;
}
