// The settings a format module may read.  They are the driver's (set from
// the command line before the first open); a module reads them when it
// opens and never writes them.  Everything else a module needs comes in
// the records of its operations.
#pragma once

#include <cstdint>

#include "temp_files.h"  // kNameSize

// The version the banner and the files this program writes carry.
inline constexpr const char* kProgramVersion = "1.9.1";

extern int32_t quiet;                 // -Q once or more: no informational messages
extern int32_t overwriteOutput;       // -o: an existing file may be replaced
extern int32_t outputType;            // the number of the output format's option
extern int32_t outputTypeExtra[2];    // its two further numbers (-P), 0 when not given
extern int32_t multiPageOutput;       // ---U: every input is a page of one output
extern int32_t blackAndWhite;         // -b
extern int32_t falseColour;           // -F: the palette of another file, by index
extern int32_t matchPalette;          // -f: the palette of another file, matched
extern int32_t transparencyMode;      // ---t: 0 none, else how the colour is chosen
extern int32_t transparentColour[3];  // ---t's colour
extern int32_t jpegReadOption;        // -q: the JPEG decoder's mode
extern int32_t jpegQuality;           // -j, --j
extern int32_t jpegEncoderValue;      // the second number of -j
extern char inputFileName[kNameSize];   // the file actually read
extern char pclCaptionName[kNameSize];  // ---C: the PCL caption text, empty when not given

// A reader's one-line note on its file's sub-type, which it may fill at
// open (-x shows it); the driver empties it before each input.
extern char imageDescription[kNameSize];
