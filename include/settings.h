// Program-wide option values and working settings.
//
// The option parser fills `options` (an OptionRecord) while it reads the
// command line, response files and the KORVANE variable; process_command_line
// copies the record into the working settings below once, after parsing, so
// that the driver's later changes never touch the record.  Settings that the
// parser writes straight into working settings (sizes, units, resolutions,
// offsets, band selection, dither, palette tuning, page layout) have no copy
// in the record.
//
// The image description (inputWidth, xDpi, outputColours, bandSelection,
// alphaOption, inputFormat, outputFormat ...) lives in format.h; `silent` in
// pending.h; the spool and dotsPerPass in pipeline.h.
#pragma once

#include <cstdint>

#include "module_settings.h"  // the settings the format modules read
#include "temp_files.h"       // NameNode, kNameSize

// ---- The option record ------------------------------------------------------

struct OptionRecord {
  int32_t conserveMemory = 0;       // -$
  int32_t keepAspectRatio = 0;      // -+
  int32_t keepOutputName = 0;       // -.
  int32_t keepExtension = 0;        // ---.
  int32_t trueColourBits = 0;       // -15 -16 -24 -32
  int32_t palettedOutput = 0;       // -8 (and the depth options: 0)
  int32_t depthGiven = 0;
  int32_t forcedInputFormat = -1;   // -= n, ---B
  int32_t undercolourRemoval = 0;   // -C
  int32_t egaOptimise = 0;          // -E
  int32_t falseColour = 0;          // -F
  int32_t matchPalette = 0;         // -f
  int32_t inputGammaOption = 0;     // -Gi, gamma x 100
  int32_t outputGammaOption = 0;    // -Go
  int32_t paletteGammaOption = 0;   // -Gp
  int32_t gammaGiven = 0;
  int32_t alphaOption = 0;          // -I
  int32_t negateOutput = 0;         // -N
  int32_t outputType = 0;           // of the chosen output format
  int32_t outputTypeExtra[2] = {0, 0};
  int32_t quietCount = 0;           // -Q
  int32_t spiffKind = 0;            // -S
  int32_t spiffThreshold = 0;
  int32_t multiPageInput = 0;       // -U, -Zp
  int32_t firstPage = 1;
  int32_t lastPage = 1;
  int32_t flipOption = 0;           // -^
  int32_t mirrorOutput = 0;         // --^
  int32_t blackAndWhite = 0;        // -b
  int32_t requestedColours = 0;     // -c
  int32_t paletteOffset = 0;
  int32_t colourOptionCount = 0;    // how many -c words were seen
  int32_t ditherOptionCount = 0;    // how many -d words were seen
  int32_t uniformPalette = 0;       // -u
  int32_t overwriteOutput = 0;      // -o
  int32_t replaceInput = 0;         // --o
  int32_t jpegReadOption = 0;       // -q
  int32_t jpegQuality = 32;         // -j, --j
  int32_t jpegEncoderValue = 1;     // the second number of -j
  int32_t showStatistics = 0;       // -x
  int32_t statisticsLevel = 0;
  int32_t convolveKind = 0;         // -y
  int32_t convolveValue = 0;
  int32_t wildcardMode = 0;         // --, wildcards, ---U
  int32_t progressDisplay = 0;      // --&
  int32_t shrinkOnly = 0;           // --+
  int32_t outputBesideInput = 0;    // --.
  int32_t sameFormatOutput = 0;     // --=
  int32_t warningCount = 0;         // --W
  int32_t swapRedBlue = 0;          // --n
  int32_t writeInverseTableCache = 0;  // ---I
  int32_t readInverseTableCache = 0;   // ---i
  int32_t multiPageOutput = 0;         // ---U
  int32_t keepPaletteWhileScaling = 0; // ---f
  int32_t transparencyMode = 0;        // ---t
  int32_t transparentColour[3] = {0, 0, 0};
  int32_t noTimeLeft = 0;           // KORVANE 'c' or 'p'
  // Output formats with an option of their own (-g, -j, -P, --j, -L), in the
  // order in which they override a format letter of the table.
  int32_t gifOutput = 0;
  int32_t jpegOutput = 0;
  int32_t pclOutput = 0;
  int32_t zovJpegOutput = 0;
  int32_t multiPaletteOutput = 0;
  // The output format chosen by a format letter of the table (0 none), with
  // its letter and dash count for the two-output-types message.
  int32_t letterOutputFormat = 0;
  char letterOutputLetter = 0;
  int32_t letterOutputDashes = 0;
};

extern OptionRecord options;

// ---- Names (79 characters and the terminator) ------------------------------

extern char inputName[kNameSize];        // the name shown to the user
extern char outputName[kNameSize];
extern char outputDirectory[kNameSize];  // output folder, or a device ending in ':'
extern char multiPageOutputName[kNameSize];  // ---U
extern char paletteFileName[kNameSize];      // -f, -F, -L
extern char ucrFileName[kNameSize];          // -C
extern char convolutionFileName[kNameSize];  // -yf
extern char bifDescriptionName[kNameSize];   // ---B

// The output name is to receive the output format's default extension
// (it was derived from the input name).
extern int32_t outputNameDerived;
extern int32_t multiPageOutputNameDerived;

// ---- Working settings copied from the option record ------------------------

extern int32_t conserveMemory;
extern int32_t keepAspectRatio;
extern int32_t keepOutputName;
extern int32_t keepExtension;
extern int32_t trueColourBits;
extern int32_t palettedOutput;
extern int32_t depthGiven;
extern int32_t forcedInputFormat;
extern int32_t undercolourRemoval;
extern int32_t egaOptimise;
extern int32_t inputGammaOption;
extern int32_t outputGammaOption;
extern int32_t paletteGammaOption;
extern int32_t gammaGiven;
extern int32_t negateOutput;
extern int32_t spiffKind;
extern int32_t spiffThreshold;
extern int32_t multiPageInput;
extern int32_t firstPage;
extern int32_t lastPage;
extern int32_t flipOption;            // -^ inverts flipOutput
extern int32_t mirrorOutput;
extern int32_t requestedColours;
extern int32_t paletteOffset;
extern int32_t uniformPalette;
extern int32_t replaceInput;
extern int32_t showStatistics;
extern int32_t statisticsLevel;
extern int32_t convolveKind;
extern int32_t convolveValue;
extern int32_t wildcardMode;
extern int32_t progressDisplay;
extern int32_t shrinkOnly;
extern int32_t outputBesideInput;
extern int32_t sameFormatOutput;
extern int32_t warningsOn;            // --W once or more
extern int32_t errorTolerance;        // --W twice or more
extern int32_t swapRedBlue;
extern int32_t writeInverseTableCache;
extern int32_t readInverseTableCache;
extern int32_t keepPaletteWhileScaling;
extern int32_t noTimeLeft;

// ---- Working settings written by the parser directly ----------------------

// Units: 0 inches, 1 centimetres, 2 pixels, 3 times the input size.
extern int32_t horizontalFilterKind, verticalFilterKind;  // 0 no scaling
extern double xSize, ySize;
extern int32_t xSizeUnit, ySizeUnit;
extern double resolutionOption[2];       // -D, -1.0 when not given
extern double newResolution[2];          // --y, -1.0 when not given
extern int32_t newResolutionFilterKind;  // --y letter
extern double printWidth, printHeight;   // --X, --Y, 0 when not given
extern int32_t printWidthUnit, printHeightUnit;  // 0 inches, 1 centimetres
extern double offsetX, offsetY;          // -_
extern int32_t offsetXUnit, offsetYUnit;
extern double centreWidth, centreHeight; // --_
extern int32_t centreWidthUnit, centreHeightUnit;
extern int32_t antiAliasLevel;           // -Za, -1 unset
extern int32_t ditherSerpentine, ditherType, ditherNoise, ditherThreshold;
extern int32_t paletteSortCriterion;       // -z, -1 unset
extern int32_t paletteSelectionCriterion;  // -1 unset
extern int32_t paletteSwapCriterion;       // -1 unset
extern int32_t boxSplitCriterion;

// The -Z letter forms handed to the PostScript and PDF reader.
struct SizePair {
  double x = 0, y = 0;
  int32_t xUnit = 0, yUnit = 0;
};
struct PageLayoutSettings {
  int32_t layoutOn = 0;          // -Z+
  SizePair pageOffset;           // -Z_
  double box[4] = {0, 0, 0, 0};  // -Zb, two corners
  int32_t boxUnit[4] = {0, 0, 0, 0};
  int32_t valueC = 0, valueE = 0, valueF = 0;  // -Zc -Ze -Zf
  SizePair resolution;           // -Zd
  SizePair imageSize;            // -Zi
  int32_t valueM = -1;           // -Zm
  SizePair outputSize;           // -Zo, units may be 3 (times the input)
  int32_t firstPage = 1, lastPage = 32767;  // -Zp
  double valueR = 0;             // -Zr
};
extern PageLayoutSettings pageLayoutSettings;

// ---- Settings of the run loop and the image set-up ------------------------

extern int32_t inputPage, outputPage;
extern int32_t pageLoopDone;
extern int32_t previousInputFormat;
extern int32_t macbinaryInput;
extern int32_t copiedInput;  // inputFileName is a temporary copy of the pipe or device inputName
extern int32_t paletteSourceFormat, previousPaletteSourceFormat;
extern int32_t outputIsDevice;
extern int32_t readerRows;    // the reader's natural rows a band

extern int32_t inputTrueColour, outputTrueColour;
extern int32_t flipOutput;
extern int32_t remapToPalette;
extern int32_t alphaInUse;
extern int32_t inkPaletteInput;
extern int32_t greyInputPalette, bilevelInputPalette;
extern int32_t cmykRows, cmykOutput, cmykPassThrough;
extern int32_t outputGamma, paletteGamma;
extern int32_t offsetXPixels, offsetYPixels;
extern int32_t ditherReducedTrueColour, ditherGreenSixBits, ditherFourBits;

// The ink palette of one-bit CMYK output: white, cyan, magenta, blue,
// yellow, green, red, black, then eight entries of black.
extern const uint8_t inkPalette[48];

// The four problem-file lists of a batch run, in order of discovery.
extern NameNode* missingFiles;
extern NameNode* unidentifiedFiles;
extern NameNode* existingFiles;
extern NameNode* unreadableFiles;

// Appends the first 79 characters of `name` to `list` when `enabled`;
// records out-of-memory condition 14 when the node cannot be made.
void add_problem_file(const char* name, NameNode** list, int enabled);

// Copies the option record into the working settings (quiet and silent from
// the -Q count, warningsOn and errorTolerance from the --W count).
void copy_options_to_settings();

// Puts every option and setting back to its start value (tests, start-up).
void reset_settings();
