// Output-type setters of the printer, document, specialist and legacy
// formats.
#include "services.h"

#include "format.h"
#include "pending.h"

// Turns the numeric output type chosen for a format into the settings of that format's writer.
// service_output_type_setter() maps a format number to a setter, and the caller then passes that
// setter the type and a pointer to extra values. Some setters split the number into decimal
// fields, some check its range, and the others store it as it comes. The results stay in the
// globals below. A setter returns 1 on success and otherwise the result of set_error() or
// set_io_error().
EpsOutputSettings epsOutput;
PclOutputSettings pclOutput;
PictorOutputSettings pictorOutput;

// These start values apply until a type is stored. reset_settings() assigns none of them, so it
// does not bring them back.
int32_t rtlOutputType = 2;
int32_t adexOutputType = 0;
int32_t storkOutputType = 0;
int32_t calcompOutputType = 2, pdfOutputType = 0, histogramOutputType = 0, fargoOutputType = 0;
int32_t verityOutputType = 1, epsonOutputType = 0, uspatentOutputType = 1;
int32_t erdasOutputType = 0, bifOutputType = 0, scodlOutputType = 0, spotOutputType = 0;
int32_t goesOutputType = 0, alphabmpOutputType = 0, avhrrOutputType = 1, cubicompOutputType = 0;
int32_t hp48OutputType = 0, spacewardOutputType = 1, intergraphOutputType = 24;

namespace {

// Returns the setters' success value, so that a setter can store and report in one statement.
int store(int32_t& setting, int32_t type) {
  setting = type;
  return 1;
}

}  // namespace

// Reads the type as decimal fields. For example, 11412 gives binary data, encoding 1, CMYK, a
// show-page, line end 1 and preview type 2.
int eps_set_output_type(int32_t v, int32_t*) {
  epsOutput.binaryData = v / 10000 != 0;
  epsOutput.encoding = (v % 10000) / 1000;
  // The hundreds digit carries two choices: 4 is added for CMYK and 1 to drop the show-page. So
  // 500 means CMYK without a show-page, while 400 keeps it.
  epsOutput.cmyk = ((v % 1000) / 400) % 2 != 0;
  epsOutput.showPage = ((v % 1000) % 400) / 100 == 0;
  epsOutput.lineEnd = (v % 100) / 10;
  epsOutput.previewType = v % 10;
  // Division and remainder keep the sign of a negative type, so -1 gives preview type -1; the
  // tests therefore need a lower bound too. The fields are already filled when a type is refused.
  if (epsOutput.previewType < 0 || epsOutput.previewType > 2)
    return set_error("unsupported EPS preview type\n");
  // A line end or an encoding the writer does not have would give a broken
  // document; it is refused before any file is made.
  if (epsOutput.lineEnd < 0 || epsOutput.lineEnd > 2 || epsOutput.encoding < 0 ||
      epsOutput.encoding > 5)
    return set_io_error(FormatEps, IoUnknownOutputType);
  return 1;
}

int pcl_set_output_type(int32_t type, int32_t* extra) {
  pclOutput.modeWord = type;
  // The extra pointer may be null, which gives 0 for both values; otherwise it must point to at
  // least two entries.
  pclOutput.pageSize = extra ? extra[0] : 0;
  pclOutput.paperSource = extra ? extra[1] : 0;
  return 1;
}

int pictor_set_output_type(int32_t v, int32_t*) {
  // An odd hundreds count turns compression off, and the 200s step selects the six-bit palette.
  // For example, 312 gives uncompressed data, a six-bit palette and video mode 'M', which is 'A' +
  // 12.
  pictorOutput.compressed = (v / 100) % 2 == 0;
  pictorOutput.sixBitPalette = (v / 200) % 2 != 0;
  pictorOutput.videoMode = static_cast<char>('A' + v % 100);
  // Modes 0 to 23 correspond to the letters 'A' to 'X'.
  if (v % 100 < 0 || v % 100 > 23) return set_error("unknown Grasp/Pictor video mode\n");
  return 1;
}

int rtl_set_output_type(int32_t type, int32_t*) {
  // The check comes before the store, so a refused type leaves the previous setting in place.
  if (type < 0 || type > 16) return set_error("unknown RTL output type\n");
  return store(rtlOutputType, type);
}

int adex_set_output_type(int32_t type, int32_t*) {
  store(adexOutputType, type);
  if (type != 0 && type != 1) return set_error("unknown compression type\n");
  return 1;
}

int stork_set_output_type(int32_t type, int32_t*) {
  if (type != 0 && type != 1) return set_error("unknown Stork compression type\n");
  return store(storkOutputType, type);
}

// The last digit names the layout and row code (0 to 2 STX, 6 to 8 CCRF);
// a type without one is refused before any file is made.
int calcomp_set_output_type(int32_t type, int32_t*) {
  // Only the last digit is checked, but the whole type is stored: 17 passes with code 7, and 14 is
  // refused with code 4.
  const int32_t code = type % 10;
  if (code < 0 || (code > 2 && code < 6) || code > 8) return set_error("unknown compression type\n");
  return store(calcompOutputType, type);
}

// From here on the setters accept every value and ignore the extra pointer, which they take only
// to match the common signature.
int pdf_set_output_type(int32_t type, int32_t*) { return store(pdfOutputType, type); }
int histogram_set_output_type(int32_t type, int32_t*) { return store(histogramOutputType, type); }
int fargo_set_output_type(int32_t type, int32_t*) { return store(fargoOutputType, type); }
int verity_set_output_type(int32_t type, int32_t*) { return store(verityOutputType, type); }
int epson_set_output_type(int32_t type, int32_t*) { return store(epsonOutputType, type); }
int uspatent_set_output_type(int32_t type, int32_t*) { return store(uspatentOutputType, type); }
int erdas_set_output_type(int32_t type, int32_t*) { return store(erdasOutputType, type); }
int bif_set_output_type(int32_t type, int32_t*) { return store(bifOutputType, type); }
int scodl_set_output_type(int32_t type, int32_t*) { return store(scodlOutputType, type); }
int spot_set_output_type(int32_t type, int32_t*) { return store(spotOutputType, type); }
int goes_set_output_type(int32_t type, int32_t*) { return store(goesOutputType, type); }
int alphabmp_set_output_type(int32_t type, int32_t*) { return store(alphabmpOutputType, type); }
int avhrr_set_output_type(int32_t type, int32_t*) { return store(avhrrOutputType, type); }
int cubicomp_set_output_type(int32_t type, int32_t*) { return store(cubicompOutputType, type); }
int hp48_set_output_type(int32_t type, int32_t*) { return store(hp48OutputType, type); }
int spaceward_set_output_type(int32_t type, int32_t*) { return store(spacewardOutputType, type); }
int intergraph_set_output_type(int32_t type, int32_t*) { return store(intergraphOutputType, type); }

// Returns null for a format that has no entry here, so the result must be tested before it is
// called. A new setter can be reached through this lookup only once it has a case.
OutputTypeSetter service_output_type_setter(int format) {
  switch (format) {
    case FormatEps: return eps_set_output_type;
    case FormatPcl: return pcl_set_output_type;
    case 19: return erdas_set_output_type;
    case 24: return adex_set_output_type;
    case 26: return rtl_set_output_type;
    case 29: return pictor_set_output_type;
    case 31: return bif_set_output_type;
    case 32: return stork_set_output_type;
    case 34: return scodl_set_output_type;
    case 39: return spot_set_output_type;
    case 40: return goes_set_output_type;
    case 42: return alphabmp_set_output_type;
    case 43: return avhrr_set_output_type;
    case 44: return cubicomp_set_output_type;
    case 50: return calcomp_set_output_type;
    case 60: return hp48_set_output_type;
    case FormatPdf: return pdf_set_output_type;
    case FormatHistogram: return histogram_set_output_type;
    case 69: return fargo_set_output_type;
    case 70: return verity_set_output_type;
    case 72: return epson_set_output_type;
    case 73: return uspatent_set_output_type;
    case 76: return spaceward_set_output_type;
    case 77: return intergraph_set_output_type;
    default: return nullptr;
  }
}
