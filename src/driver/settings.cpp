// Definitions of the program-wide option values and working settings.
#include "settings.h"

#include <cstring>
#include <initializer_list>

#include "format.h"
#include "pending.h"

// Holds the program-wide options and the working values derived during a run. Choices are
// collected in the options record, and copy_options_to_settings() carries them into the separate
// globals, so a change to the record has no effect on those until that copy is made.
// reset_settings() starts over: it renews the record, copies it, and then sets by hand the names
// and working values the record does not supply. It finishes by releasing the four file name
// lists.
OptionRecord options;

// Each buffer has room for kNameSize bytes including the terminating zero. As statics they start
// out as empty strings.
char inputName[kNameSize];
char inputFileName[kNameSize];
char outputName[kNameSize];
char outputDirectory[kNameSize];
char multiPageOutputName[kNameSize];
char paletteFileName[kNameSize];
char ucrFileName[kNameSize];
char convolutionFileName[kNameSize];
char bifDescriptionName[kNameSize];
char pclCaptionName[kNameSize];
char imageDescription[kNameSize];
int32_t outputNameDerived;
int32_t multiPageOutputNameDerived;

// Globals without an initialiser start at zero. Everything from here to noTimeLeft is overwritten
// by copy_options_to_settings(), so a default changed here must also be changed in OptionRecord or
// the first copy undoes it.
int32_t conserveMemory;
int32_t keepAspectRatio;
int32_t keepOutputName;
int32_t keepExtension;
int32_t trueColourBits;
int32_t palettedOutput;
int32_t depthGiven;
int32_t forcedInputFormat = -1;
int32_t undercolourRemoval;
int32_t egaOptimise;
int32_t falseColour;
int32_t matchPalette;
int32_t inputGammaOption;
int32_t outputGammaOption;
int32_t paletteGammaOption;
int32_t gammaGiven;
int32_t negateOutput;
int32_t outputType;
// Two entries, as many as pcl_set_output_type() reads through its extra pointer.
int32_t outputTypeExtra[2];
int32_t quiet;
int32_t spiffKind;
int32_t spiffThreshold;
int32_t multiPageInput;
int32_t firstPage = 1;
int32_t lastPage = 1;
int32_t flipOption;
int32_t mirrorOutput;
int32_t blackAndWhite;
int32_t requestedColours;
int32_t paletteOffset;
int32_t uniformPalette;
int32_t overwriteOutput;
int32_t replaceInput;
int32_t jpegReadOption;
int32_t jpegQuality = 32;
int32_t jpegEncoderValue = 1;
int32_t showStatistics;
int32_t statisticsLevel;
int32_t convolveKind;
int32_t convolveValue;
int32_t wildcardMode;
int32_t progressDisplay;
int32_t shrinkOnly;
int32_t outputBesideInput;
int32_t sameFormatOutput;
int32_t warningsOn;
int32_t errorTolerance;
int32_t swapRedBlue;
int32_t writeInverseTableCache;
int32_t readInverseTableCache;
int32_t multiPageOutput;
int32_t keepPaletteWhileScaling;
int32_t transparencyMode;
int32_t transparentColour[3];
int32_t noTimeLeft;

// From here on the values do not come from the options record. reset_settings() repeats their
// start values, so the two places must be kept in step.
int32_t horizontalFilterKind, verticalFilterKind;
double xSize, ySize;
int32_t xSizeUnit = 2, ySizeUnit = 2;
double resolutionOption[2] = {-1.0, -1.0};
double newResolution[2] = {-1.0, -1.0};
int32_t newResolutionFilterKind;
double printWidth, printHeight;
int32_t printWidthUnit, printHeightUnit;
double offsetX, offsetY;
int32_t offsetXUnit, offsetYUnit;
double centreWidth, centreHeight;
int32_t centreWidthUnit, centreHeightUnit;
int32_t antiAliasLevel = -1;
int32_t ditherSerpentine, ditherType, ditherNoise, ditherThreshold;
int32_t paletteSortCriterion = -1;
int32_t paletteSelectionCriterion = -1;
int32_t paletteSwapCriterion = -1;
int32_t boxSplitCriterion;
PageLayoutSettings pageLayoutSettings;

// Working state of a run, as opposed to choices of the user; reset_settings() puts it back so that
// nothing carries over into the next run.
int32_t inputPage, outputPage;
int32_t pageLoopDone;
int32_t previousInputFormat = -1;
int32_t macbinaryInput;
int32_t copiedInput;
int32_t paletteSourceFormat = -1, previousPaletteSourceFormat = -1;
int32_t outputIsDevice;
int32_t readerRows;

int32_t inputTrueColour, outputTrueColour;
int32_t flipOutput;
int32_t remapToPalette;
int32_t alphaInUse;
int32_t inkPaletteInput;
int32_t greyInputPalette, bilevelInputPalette;
int32_t cmykRows, cmykOutput, cmykPassThrough;
int32_t outputGamma, paletteGamma;
int32_t offsetXPixels, offsetYPixels;
int32_t ditherReducedTrueColour, ditherGreenSixBits, ditherFourBits;

const uint8_t inkPalette[48] = {
    255, 255, 255,  0, 255, 255,  255, 0, 255,  0, 0, 255,
    255, 255, 0,    0, 255, 0,    255, 0, 0,    0, 0, 0,
    0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,
    0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,
};

// Heads of linked lists, null while a list is empty. The nodes must be of a kind free_name_list()
// can release, since reset_settings() hands them to it.
NameNode* missingFiles;
NameNode* unidentifiedFiles;
NameNode* existingFiles;
NameNode* unreadableFiles;

// Overwrites each target without looking at its present value, so anything worked out in these
// globals since the last copy is lost. A new option needs a line here to reach its global.
void copy_options_to_settings() {
  const OptionRecord& o = options;
  conserveMemory = o.conserveMemory;
  keepAspectRatio = o.keepAspectRatio;
  keepOutputName = o.keepOutputName;
  keepExtension = o.keepExtension;
  trueColourBits = o.trueColourBits;
  palettedOutput = o.palettedOutput;
  depthGiven = o.depthGiven;
  forcedInputFormat = o.forcedInputFormat;
  undercolourRemoval = o.undercolourRemoval;
  egaOptimise = o.egaOptimise;
  falseColour = o.falseColour;
  matchPalette = o.matchPalette;
  inputGammaOption = o.inputGammaOption;
  outputGammaOption = o.outputGammaOption;
  paletteGammaOption = o.paletteGammaOption;
  gammaGiven = o.gammaGiven;
  alphaOption = o.alphaOption;
  negateOutput = o.negateOutput;
  outputType = o.outputType;
  // The entries are copied one by one because arrays cannot be assigned; later changes to the
  // globals leave the record as it was.
  outputTypeExtra[0] = o.outputTypeExtra[0];
  outputTypeExtra[1] = o.outputTypeExtra[1];
  // One count feeds two flags: 0 sets neither, 1 sets only quiet, and 2 or more sets both quiet
  // and silent.
  quiet = o.quietCount >= 1;
  silent = o.quietCount >= 2;
  spiffKind = o.spiffKind;
  spiffThreshold = o.spiffThreshold;
  multiPageInput = o.multiPageInput;
  firstPage = o.firstPage;
  lastPage = o.lastPage;
  flipOption = o.flipOption;
  mirrorOutput = o.mirrorOutput;
  blackAndWhite = o.blackAndWhite;
  requestedColours = o.requestedColours;
  paletteOffset = o.paletteOffset;
  uniformPalette = o.uniformPalette;
  overwriteOutput = o.overwriteOutput;
  replaceInput = o.replaceInput;
  jpegReadOption = o.jpegReadOption;
  jpegQuality = o.jpegQuality;
  jpegEncoderValue = o.jpegEncoderValue;
  showStatistics = o.showStatistics;
  statisticsLevel = o.statisticsLevel;
  convolveKind = o.convolveKind;
  convolveValue = o.convolveValue;
  wildcardMode = o.wildcardMode;
  progressDisplay = o.progressDisplay;
  shrinkOnly = o.shrinkOnly;
  outputBesideInput = o.outputBesideInput;
  sameFormatOutput = o.sameFormatOutput;
  // Works like the quiet count: a first warning request turns warnings on, and a second also sets
  // errorTolerance.
  warningsOn = o.warningCount >= 1;
  errorTolerance = o.warningCount >= 2;
  swapRedBlue = o.swapRedBlue;
  writeInverseTableCache = o.writeInverseTableCache;
  readInverseTableCache = o.readInverseTableCache;
  multiPageOutput = o.multiPageOutput;
  keepPaletteWhileScaling = o.keepPaletteWhileScaling;
  transparencyMode = o.transparencyMode;
  for (int i = 0; i < 3; ++i) transparentColour[i] = o.transparentColour[i];
  noTimeLeft = o.noTimeLeft;
}

// Any names held in the lists are gone after this call, so pointers to their nodes must not be
// kept across it.
void reset_settings() {
  // The fresh record brings its own member defaults. It has to be in place before the copy, or the
  // old choices would be copied back into the globals.
  options = OptionRecord{};
  copy_options_to_settings();
  // Clearing the first byte makes a name empty as a string; the bytes behind it remain. A new name
  // buffer must be added to this list to be cleared.
  for (char* name : {inputName, inputFileName, outputName, outputDirectory, multiPageOutputName,
                     paletteFileName, ucrFileName, convolutionFileName, bifDescriptionName,
                     pclCaptionName, imageDescription})
    name[0] = '\0';
  // These flags describe the names just emptied, so they are cleared with them.
  outputNameDerived = multiPageOutputNameDerived = 0;

  horizontalFilterKind = verticalFilterKind = 0;
  xSize = ySize = 0;
  // The size units restart at 2, unlike the print, offset and centre units below, which restart at
  // 0.
  xSizeUnit = ySizeUnit = 2;
  resolutionOption[0] = resolutionOption[1] = -1.0;
  newResolution[0] = newResolution[1] = -1.0;
  newResolutionFilterKind = 0;
  printWidth = printHeight = 0;
  printWidthUnit = printHeightUnit = 0;
  offsetX = offsetY = 0;
  offsetXUnit = offsetYUnit = 0;
  centreWidth = centreHeight = 0;
  centreWidthUnit = centreHeightUnit = 0;
  antiAliasLevel = -1;
  ditherSerpentine = ditherType = ditherNoise = ditherThreshold = 0;
  // Zero would be a different value from the start state here, so these cannot join the group
  // cleared to 0.
  paletteSortCriterion = paletteSelectionCriterion = paletteSwapCriterion = -1;
  boxSplitCriterion = 0;
  pageLayoutSettings = PageLayoutSettings{};
  // The loop variable is a reference so that the array elements themselves are set; a plain copy
  // would leave them unchanged.
  for (int32_t& value : bandSelection) value = -1;

  inputPage = outputPage = 0;
  pageLoopDone = 0;
  // The format numbers of earlier input go back to -1, while outputFormat further down goes back
  // to 0.
  previousInputFormat = -1;
  macbinaryInput = copiedInput = 0;
  paletteSourceFormat = previousPaletteSourceFormat = -1;
  outputIsDevice = 0;
  readerRows = 0;
  inputTrueColour = outputTrueColour = 0;
  flipOutput = remapToPalette = alphaInUse = inkPaletteInput = 0;
  greyInputPalette = bilevelInputPalette = 0;
  cmykRows = cmykOutput = cmykPassThrough = 0;
  outputGamma = paletteGamma = 0;
  offsetXPixels = offsetYPixels = 0;
  ditherReducedTrueColour = ditherGreenSixBits = ditherFourBits = 0;
  outputFormat = 0;

  // The address of each head is passed rather than its value, which lets the function change the
  // head itself. An empty list arrives as a null head.
  free_name_list(&missingFiles);
  free_name_list(&unidentifiedFiles);
  free_name_list(&existingFiles);
  free_name_list(&unreadableFiles);
}
