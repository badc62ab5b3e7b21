// Driver-side hooks of the printer, document, specialist and legacy formats:
// the output-type setters the driver calls before opening such an output,
// with the settings they store, and the PostScript reader's clean-up.
//
// The writers of these formats read the settings below when they open; they
// do not define setters of their own, so a writer drops in by filling its
// row of formatModules with these setters.
#pragma once

#include <cstdint>

// Every setter has the shape of FormatModule::set_output_type: 1 when the
// value was taken, 0 after recording why it was not.

// Encapsulated PostScript (-e): the decimal digits of the output type.
struct EpsOutputSettings {
  int32_t binaryData = 0;   // v / 10000 non-zero: raw bytes instead of text
  int32_t encoding = 0;     // (v % 10000) / 1000: 0 hex, 1 LZW, 2 CCITT G4, 3-5 DCT
  int32_t cmyk = 0;         // (v % 1000) / 400 odd
  int32_t showPage = 1;     // ((v % 1000) % 400) / 100 == 0
  int32_t lineEnd = 0;      // (v % 100) / 10: 0 LF, 1 CR, 2 CR LF
  int32_t previewType = 2;  // v % 10: 0 none, 1 EPSI, 2 TIFF preview
};
extern EpsOutputSettings epsOutput;
int eps_set_output_type(int32_t type, int32_t* extra);

// HP PCL (-P mode [pageSize [paperSource]]).
struct PclOutputSettings {
  int32_t modeWord = 0;
  int32_t pageSize = 0;
  int32_t paperSource = 0;
};
extern PclOutputSettings pclOutput;
int pcl_set_output_type(int32_t type, int32_t* extra);  // extra: two numbers, may be null

// PCPaint/Pictor (-A): hundreds carry two flags, the rest the video mode.
struct PictorOutputSettings {
  int32_t compressed = 1;    // (v / 100) even
  int32_t sixBitPalette = 0; // (v / 200) odd
  char videoMode = 'A' + 18; // 'A' + v % 100, modes 0 to 23
};
extern PictorOutputSettings pictorOutput;
int pictor_set_output_type(int32_t type, int32_t* extra);

// Checked setters: the value is stored as noted, the message recorded for a
// value the writer does not have.
extern int32_t rtlOutputType;    // 0 to 16, else "unknown RTL output type\n" (not stored)
extern int32_t adexOutputType;   // 0 or 1, else "unknown compression type\n" (stored anyway)
extern int32_t storkOutputType;  // 0 or 1, else "unknown Stork compression type\n" (not stored)
int rtl_set_output_type(int32_t type, int32_t* extra);
int adex_set_output_type(int32_t type, int32_t* extra);
int stork_set_output_type(int32_t type, int32_t* extra);

// Stored without a check; each writer tests its value when it opens.
extern int32_t calcompOutputType, pdfOutputType, histogramOutputType, fargoOutputType;
extern int32_t verityOutputType, epsonOutputType, uspatentOutputType;
extern int32_t erdasOutputType, bifOutputType, scodlOutputType, spotOutputType;
extern int32_t goesOutputType, alphabmpOutputType, avhrrOutputType, cubicompOutputType;
extern int32_t hp48OutputType, spacewardOutputType, intergraphOutputType;
// Checked all the same: a last digit of 3 to 5 or 9, or below 0, is "unknown compression type\n".
int calcomp_set_output_type(int32_t type, int32_t* extra);
int pdf_set_output_type(int32_t type, int32_t* extra);
int histogram_set_output_type(int32_t type, int32_t* extra);
int fargo_set_output_type(int32_t type, int32_t* extra);
int verity_set_output_type(int32_t type, int32_t* extra);
int epson_set_output_type(int32_t type, int32_t* extra);
int uspatent_set_output_type(int32_t type, int32_t* extra);
int erdas_set_output_type(int32_t type, int32_t* extra);
int bif_set_output_type(int32_t type, int32_t* extra);
int scodl_set_output_type(int32_t type, int32_t* extra);
int spot_set_output_type(int32_t type, int32_t* extra);
int goes_set_output_type(int32_t type, int32_t* extra);
int alphabmp_set_output_type(int32_t type, int32_t* extra);
int avhrr_set_output_type(int32_t type, int32_t* extra);
int cubicomp_set_output_type(int32_t type, int32_t* extra);
int hp48_set_output_type(int32_t type, int32_t* extra);
int spaceward_set_output_type(int32_t type, int32_t* extra);
int intergraph_set_output_type(int32_t type, int32_t* extra);

// The setter of `format` among those above, or null.  The dispatch falls
// back on it while the format's module row is still empty.
using OutputTypeSetter = int (*)(int32_t type, int32_t* extra);
OutputTypeSetter service_output_type_setter(int format);

// Releases the PostScript reader's streams and temporary files when it has
// any (it has none in this build: PostScript input is refused at open).
void eps_input_cleanup();
