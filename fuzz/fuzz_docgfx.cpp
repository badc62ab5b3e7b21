// WordPerfect Graphic, GEM IMG, First Publisher Art and Autologic files of
// any content through each of the four readers: every index lies below
// the colour count.  A small image read whole is written again by the same
// module and must read back the same where the format keeps it: the same
// colours (WPG), the same indices (GEM of 2, 8 or 16 colours, First
// Publisher, Autologic in black and white or 256 greys).  Inputs whose
// last byte ends in three one bits are read from an endless device instead.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "formats/print/autologic.h"
#include "formats/print/firstpub.h"
#include "formats/print/gem.h"
#include "formats/print/wpg.h"
#include "fuzz_module_input.h"
#include "legacy_fuzz.h"
#include "module_settings.h"
#include "pending.h"

namespace {

using legacy_fuzz::Read;

enum class Kept { Nothing, Indices, Colours };

Kept kept_by(const FormatModule& module, const FuzzImage& image) {
  if (&module == &wpgModule) return Kept::Colours;
  if (&module == &firstpubModule) return Kept::Indices;
  if (&module == &gemModule) {
    return image.colours == 2 || image.colours == 8 || image.colours == 16 ? Kept::Indices : Kept::Nothing;
  }
  return image.colours == 2 || image.colours == 256 ? Kept::Indices : Kept::Nothing;
}

void rewrite(const FormatModule& module, const Read& read, const std::string& again) {
  const Kept kept = kept_by(module, read.image);
  if (kept == Kept::Nothing) return;
  const Read back = legacy_fuzz::write_and_read_back(module, read, again, read.image.colours, 0);
  if (!back.whole) __builtin_trap();
  if (kept == Kept::Indices && back.pixels != read.pixels) __builtin_trap();
  if (kept == Kept::Colours && legacy_fuzz::rgb_of(back) != legacy_fuzz::rgb_of(read)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  static const std::string again = "/tmp/fuzz_docgfx_" + std::to_string(getpid()) + "_again";
  const bool endless = fuzz_endless_mode(data, size);
  const std::string path = endless ? EndlessInput::serve(data, size) : write_fuzz_input(".gfx", data, size);
  if (path.empty()) return 0;
  for (const FormatModule* module : {&wpgModule, &gemModule, &firstpubModule, &autologicModule}) {
    module->identify(path.c_str());
    const Read read = legacy_fuzz::read_all(*module, path, 0);
    if (read.whole && !endless) rewrite(*module, read, again);
    clear_pending_message();
  }
  return 0;
}
