// Running the korvos2 program in a scratch folder and parsing command lines
// in the test process itself.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "module_test_support.h"
#include "pending.h"
#include "run_loop.h"
#include "settings.h"
#include "temp_files.h"

namespace cli_test {

using module_test::read_file;
using module_test::ScratchDir;
using module_test::write_text;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string text_of(const std::string& path) { return module_test::read_text(path); }

// Runs the program with `arguments` (shell words) from `folder`, with
// `environment` (assignments) in front; standard input is empty.
inline Outcome run_program(const ScratchDir& scratch, const std::string& folder,
                       const std::string& arguments, const std::string& environment = "") {
  const std::string out = scratch.file(".stdout"), err = scratch.file(".stderr");
  const std::string command = "cd '" + folder + "' && env -u KORVANE -u korvane -u Korvane " +
                              environment + " " KORVOS2_BIN " " + arguments + " </dev/null >'" +
                              out + "' 2>'" + err + "'";
  Outcome run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = text_of(out);
  run.err = text_of(err);
  return run;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Puts every option and setting back as at start-up.
inline void reset_command_line_state() {
  reset_settings();
  clear_pending_message();
  free_name_list(&inputNameQueue);
  inputNameCount = 0;
}

// The command-line step on `words` (without the program name), in this
// process; -Q keeps the banner off the test's standard error.
inline void parse_quietly(std::vector<std::string> words) {
  reset_command_line_state();
  words.insert(words.begin(), {"korvos2", "-Q"});
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  process_command_line(static_cast<int>(pointers.size()), pointers.data());
}

inline std::string pending() { return pendingState != 0 ? std::string(pendingText) : ""; }

}  // namespace cli_test
