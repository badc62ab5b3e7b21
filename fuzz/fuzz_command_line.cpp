// Response files of any content through the command-line step: packed
// letters, value readers, comments, long lines and many words.  '>' and '@'
// are turned into ':' so that a run neither writes files nor reads others.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_module_input.h"
#include "pending.h"
#include "run_loop.h"
#include "settings.h"
#include "temp_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_command_line_" + std::to_string(getpid());
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text)
    if (c == '>' || c == '@') c = ':';
  if (!write_fuzz_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size())) return 0;

  reset_settings();
  clear_pending_message();
  free_name_list(&inputNameQueue);
  inputNameCount = 0;
  std::string words[] = {"korvos2", "-Q", "-Q", "@" + path};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
  process_command_line(4, argv);
  free_name_list(&inputNameQueue);
  clear_pending_message();
  return 0;
}
