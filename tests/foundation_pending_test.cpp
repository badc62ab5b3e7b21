// The pending message (first failure wins, bounded texts, typed arguments),
// set_io_error's texts and the streams numbered messages go to.
#include "pending.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The pending message and silent are globals that outlive a test. Both are reset before and after
// each one, because a leftover message would make the next test's setters keep the old text, and a
// leftover silent would stop its printing.
class PendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    // Clearing the message does not end silence, as the last part of PendingAndSilentStopPrinting
    // relies on, so silent needs its own reset.
    silent = 0;
  }
  void TearDown() override {
    clear_pending_message();
    silent = 0;
  }
};

TEST_F(PendingTest, MissingMessagesGiveInternalError45) {
  // The list mixes a negative number, numbers far apart in the range and a very large one. Each
  // must come back as the same printable fallback, so a caller can use the result without checking
  // it for null.
  for (int number : {-1, 222, 57, 63, 76, 202, 206, 100000}) {
    EXPECT_STREQ(message_text(number), "Internal Error #45\n") << number;
  }
  EXPECT_STREQ(message_text(MsgFileNotFound), "File %s does not exist.\n");
  EXPECT_STREQ(message_text(MsgBifIllegalOrder), "llegal value in order field: %s\n");  // kept as it always read
  // The two credit lines: four spaces, a line, a line feed.
  for (int number : {MsgCreditProgram, MsgCreditDesign}) {
    std::string text = message_text(number);
    EXPECT_EQ(text.substr(0, 4), "    ") << number;
    EXPECT_EQ(text.back(), '\n') << number;
  }
}

TEST_F(PendingTest, FirstMessageWins) {
  set_error_msg_str(MsgFileNotFound, "photo.gif");
  // errno holds a real error here, so set_io_error has a text of its own to offer and still must
  // not replace the earlier one.
  errno = 5;
  // The setter returns 0 even when its text is dropped, so a caller can pass its result on as a
  // failure value in either case.
  EXPECT_EQ(set_io_error(5, 0), 0);
  EXPECT_EQ(pendingState, 1);
  EXPECT_STREQ(pendingText, "File photo.gif does not exist.\n");
  // On its own this setter leaves state 2. With a message already pending, neither state nor text
  // may change, so state stays at 1. The same call after the clear below does reach 2.
  set_no_data_error_str(message_text(MsgNoRasterData), "GIF");
  EXPECT_EQ(pendingState, 1);
  clear_pending_message();
  EXPECT_EQ(set_no_data_error_str(message_text(MsgNoRasterData), "GIF"), 0);
  EXPECT_EQ(pendingState, 2);
  EXPECT_STREQ(pendingText, "Input GIF file contains no raster image data\n");
}

// The setters take different arguments, so each row wraps its call in a lambda without captures.
// Such a lambda converts to a plain function pointer, which lets one loop run them all.
struct SetterCase {
  const char* what;
  int (*set)();
  const char* text;
};

// Rows with mismatched types show that the argument's own type decides how it is printed: 42 given
// to %s reads "42", and "7" given to %d reads "7". A missing or null string becomes empty text, %n
// is dropped without a write, and a conversion cut off at the end of the format prints nothing.
const SetterCase kSetterCases[] = {
    {"long placeholder fed an int", [] { return set_error_msg_int(MsgSunRasterType, -5); },
     "Unsupported Sun Raster Type: -5\n"},
    {"two ints", [] { return set_error_msg_int2(MsgRecordLengthMismatch, 12, 34); }, "Record length mismatch (12!=34).\n"},
    {"string and int", [] { return set_error_msg_str_int(MsgOnlyPages, "TIFF", 3); },
     "The TIFF file you are reading only contains 3 page(s).\n"},
    {"hex placeholder", [] { return set_error_msg_int(MsgJpegUnexpectedMarker, 0xd9); },
     "Unexpected marker code d9 found in JPEG stream\n"},
    {"numbered message copied unformatted", [] { return set_error_msg(MsgOutputExists); },
     "File %s already exists;  re-run with -o to overwrite\n"},
    {"internal error code", [] { return set_internal_error(-7); }, "Internal program error -7\n"},
    {"int where a string is asked", [] { return set_error_fmt("page %s\n", 42); }, "page 42\n"},
    {"string where an int is asked", [] { return set_error_fmt_str("band %d\n", "7"); }, "band 7\n"},
    {"missing second argument", [] { return set_error_fmt_str("%s and %s\n", "one"); }, "one and \n"},
    {"null string", [] { return set_error_msg_str(MsgNotAnImage, nullptr); },
     "Cannot identify file  as a valid image file.\n"},
    {"%n writes nothing", [] { return set_error_fmt("a%nb\n", 1); }, "ab\n"},
    {"star width takes the argument", [] { return set_error_fmt("[%*d]", 4); }, "[   0]"},
    {"percent sign", [] { return set_error_fmt("100%% of %d\n", 3); }, "100% of 3\n"},
    {"unfinished conversion", [] { return set_error_fmt("cut %", 3); }, "cut "},
};

TEST_F(PendingTest, SettersFormatWithTypedArguments) {
  for (const SetterCase& c : kSetterCases) {
    // Without this, each later row would find the first row's message still pending and compare
    // against the wrong text.
    clear_pending_message();
    EXPECT_EQ(c.set(), 0) << c.what;
    EXPECT_EQ(pendingState, 1) << c.what;
    EXPECT_STREQ(pendingText, c.text) << c.what;
  }
}

TEST_F(PendingTest, LongTextsAreCutTo479Characters) {
  std::string longText(1000, 'x');
  // The bound is tested on both routes: here the text arrives ready made, and below it grows out
  // of a short "%s" format. Both must stop at 479 characters plus the terminator.
  set_error(longText.c_str());
  EXPECT_EQ(std::strlen(pendingText), 479u);
  clear_pending_message();
  set_error_fmt_str("%s", longText.c_str());
  EXPECT_EQ(std::strlen(pendingText), 479u);
  clear_pending_message();
  set_error_fmt("%999999d", 1);  // a huge width stays bounded
  EXPECT_LE(std::strlen(pendingText), 479u);
}

// The expected text is a std::string because some rows are put together at run time from strerror,
// whose wording belongs to the system.
struct IoCase {
  int number;
  int kind;
  int error;
  std::string text;
};

TEST_F(PendingTest, IoErrorKinds) {
  // The kind picks the sentence and the number picks the format name, except in kind 5, which
  // prints the number itself. The system's reason is added only for some errors: EACCES adds none
  // when reading (kind 0) but does when writing (kind 1), and ENOENT adds none in either. Kinds
  // without a sentence, such as 9 and -1, end as internal error 10.
  const IoCase cases[] = {
      {4, 0, 0, "Error reading TIFF file.\n"},
      {4, 0, ENOENT, "Error reading TIFF file.\n"},
      {4, 0, EACCES, "Error reading TIFF file.\n"},
      {4, 0, EIO, std::string("Error reading TIFF file: ") + std::strerror(EIO) + ".\n"},
      {1, 1, 0, "Error writing GIF file.\n"},
      {1, 1, ENOENT, "Error writing GIF file.\n"},
      {1, 1, EACCES, std::string("Error writing GIF file: ") + std::strerror(EACCES) + ".\n"},
      {1, 1, ENOSPC, std::string("Error writing GIF file: ") + std::strerror(ENOSPC) + ".\n"},
      {8, 2, 0, "Out of memory reading Sun Raster file.\n"},
      {75, 3, 0, "Out of memory writing PNG file.\n"},
      {13, 4, 0, "Internal error while processing Portable BitMap (PBM) file.\n"},
      {14, 5, 0, "Out of memory condition #14.\n"},
      {4, 6, 0, "Unknown TIFF compression type.\n"},
      {6, 7, 0, "Unknown Targa output type.\n"},
      {3, 9, 0, "Internal program error 10\n"},
      {3, -1, 0, "Internal program error 10\n"},
  };
  for (const IoCase& c : cases) {
    clear_pending_message();
    // errno is an input of set_io_error. It is set after the clear and straight before the call,
    // so that nothing in between can change it.
    errno = c.error;
    EXPECT_EQ(set_io_error(c.number, c.kind), 0);
    EXPECT_EQ(pendingState, 1);
    EXPECT_EQ(std::string(pendingText), c.text) << c.number << " kind " << c.kind;
  }
}

TEST_F(PendingTest, IoErrorTextFitsItsWorkArea) {
  errno = EOVERFLOW;
  set_io_error(16, 0);  // "Alias PIX / Vivid IMG" and a long description
  // The fixed part checked below takes 42 of the 79 characters, which leaves 37 for the system's
  // description and the ending.
  EXPECT_LE(std::strlen(pendingText), 79u);
  // Searching backwards from position 0 can only match at the start, so this is a "starts with"
  // test. Whatever has to be cut, the format name must stay whole.
  EXPECT_EQ(std::string(pendingText).rfind("Error reading Alias PIX / Vivid IMG file: ", 0), 0u);
  clear_pending_message();
  set_io_error(200, 2);  // not a format number: no crash
  EXPECT_EQ(pendingState, 1);
}

struct Printed {
  std::string out, err;
};

// Runs print with both standard streams redirected and returns what reached each of them, so a
// test can also prove that a stream stayed empty.
template <typename F>
Printed capture(F print) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  print();
  // Standard output may still hold text in its buffer. It is flushed while the capture is active
  // so that the text is counted here and not on the real output.
  std::fflush(stdout);
  Printed p;
  p.out = ::testing::internal::GetCapturedStdout();
  p.err = ::testing::internal::GetCapturedStderr();
  return p;
}

TEST_F(PendingTest, MessagesGoToTheirStreams) {
  struct Case {
    int number;  // 57 has no text: the internal error goes to standard error
    bool always;
    bool toStdout;
  };
  // The stream depends on the message and, for MsgLineFeed, also on the function: print_message
  // sends it to standard error, print_message_always to standard output.
  const Case cases[] = {{MsgBanner, false, false},      {MsgOutputOptionList, false, true},
                        {MsgMissing49, false, true},    {MsgHelpIndex, true, true},
                        {MsgHelpScaling, false, true},  {MsgHelpDisplay, false, true},
                        {57, false, false},             {MsgLineFeed, false, false},
                        {MsgLineFeed, true, true},      {MsgAspectIgnored, false, false},
                        {MsgFileNotFound, true, false}};
  for (const Case& c : cases) {
    Printed p = capture([&] {
      if (c.always)
        print_message_always(static_cast<MessageId>(c.number), "x");
      else
        print_message(static_cast<MessageId>(c.number), "x");
    });
    // Checking the other stream as well catches a message that is written to both.
    const std::string& used = c.toStdout ? p.out : p.err;
    const std::string& unused = c.toStdout ? p.err : p.out;
    EXPECT_FALSE(used.empty()) << c.number;
    EXPECT_TRUE(unused.empty()) << c.number;
  }
  Printed banner = capture([] { print_message(MsgBanner, "1.9.1"); });
  EXPECT_EQ(banner.err, "Image Korvane/OS2 (v1.9.1)\n");
  Printed bare = capture([] { print_message(MsgFileNotFound); });
  EXPECT_EQ(bare.err, "File  does not exist.\n") << "no argument: an empty placeholder";
  Printed number = capture([] { print_message(MsgOnlyImages, 4); });
  EXPECT_EQ(number.err, "There are only 4 image(s) in the file you are reading.\n");
}

TEST_F(PendingTest, PendingAndSilentStopPrinting) {
  set_error("failed\n");
  EXPECT_EQ(capture([] { print_message(MsgFileNotFound, "a"); }).err, "");
  // A pending message holds back print_message but not print_message_always. Only silent, set
  // next, stops both.
  EXPECT_EQ(capture([] { print_message_always(MsgFileNotFound, "a"); }).err, "File a does not exist.\n");
  silent = 1;
  EXPECT_EQ(capture([] { print_message_always(MsgFileNotFound, "a"); }).err, "");
  // With the pending message gone, silent alone must stop print_message, both for a text bound for
  // standard output and for one bound for standard error.
  clear_pending_message();
  Printed quiet = capture([] {
    print_message(MsgHelpIndex);
    print_message(MsgFileNotFound, "a");
  });
  EXPECT_EQ(quiet.out + quiet.err, "");
}

}  // namespace
