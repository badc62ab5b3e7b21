// A set of small reference images made with netpbm for the format module
// tests: noise (so that every sample matters) over a flat band (so that
// run-length coders meet long runs).
#pragma once

#include <string>
#include <vector>

#include "module_test_support.h"

namespace module_test {

// What make_image_set runs.
inline const std::vector<std::string> kImageSetTools = {"pgmnoise", "pamdepth", "rgb3toppm", "ppmmake", "pamcat",
                                                        "pamtopnm", "pnmquant", "ppmtopgm", "pgmtopbm", "pamstack"};

// Makes, in `folder` (ending in '/'), 37 x 23 images: rgb.ppm (true colour),
// pal.ppm (200 colours), c16.ppm, c8.ppm, c4.ppm (16, 8, 4 colours),
// grey.pgm, bw.pbm, alpha.pgm (noise) and rgba.pam (rgb.ppm with that
// alpha).  False when netpbm could not make them.
inline bool make_image_set(const std::string& folder) {
  const std::string d = folder;
  std::string script = "set -e; ";
  for (int c = 1; c <= 3; ++c) {
    const std::string n = std::to_string(c);
    script += "pgmnoise -randomseed=" + std::to_string(40 + c) + " -maxval=7 37 17 | pamdepth 255 > " + d + "n" + n +
              ".pgm; ";
  }
  script += "rgb3toppm " + d + "n1.pgm " + d + "n2.pgm " + d + "n3.pgm > " + d + "noise.ppm; ";
  script += "ppmmake rgb:0a/14/1e 37 6 > " + d + "flat.ppm; ";
  script += "pamcat -tb " + d + "noise.ppm " + d + "flat.ppm | pamtopnm > " + d + "rgb.ppm; ";
  script += "pnmquant 200 " + d + "rgb.ppm > " + d + "pal.ppm; ";
  for (const char* colours : {"16", "8", "4"}) {
    script += "pnmquant " + std::string(colours) + " " + d + "rgb.ppm > " + d + "c" + colours + ".ppm; ";
  }
  script += "ppmtopgm " + d + "rgb.ppm > " + d + "grey.pgm; ";
  script += "pgmtopbm -threshold " + d + "grey.pgm > " + d + "bw.pbm; ";
  script += "pgmnoise -randomseed=44 37 23 > " + d + "alpha.pgm; ";
  script += "pamstack -tupletype=RGB_ALPHA " + d + "rgb.ppm " + d + "alpha.pgm > " + d + "rgba.pam";
  return run("(" + script + ") 2>/dev/null") == 0;
}

}  // namespace module_test
