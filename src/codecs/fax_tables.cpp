// The Modified Huffman code lists and the 2-D mode codes, and the lookup
// tables built from them once.
#include "codecs/fax_tables.h"

#include <cstring>

namespace fax {
namespace {

// Builds, once at start-up, the tables that serve both directions of fax coding. The codes are
// written as strings of 0 and 1, and each is parsed into a value and a length. Run codes are
// stored by colour and run length for encoding, and spread over prefix-indexed tables for lookup
// from incoming bits. The first-level run table is derived from the second-level one, so it must
// be built after it. Mode codes get the same two forms, and two byte tables supply the bit orders.
struct CodeText {
  const char* bits;
  int16_t run;
};

// Runs 0 to 63 have terminating codes, and multiples of 64 up to 1728 have make-up codes. No code
// may begin another of the same colour, or their ranges in the lookup table would overwrite each
// other. The order of the entries does not matter, as each is stored by its run.
const CodeText whiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

// The longest codes here have 13 digits, such as the one for 512. kLongestRunCode must not be
// smaller, or fill_prefix would shift by a negative amount.
const CodeText blackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576},  {"0000001001010", 640},  {"0000001001011", 704},
    {"0000001001100", 768},  {"0000001001101", 832},  {"0000001110010", 896},
    {"0000001110011", 960},  {"0000001110100", 1024}, {"0000001110101", 1088},
    {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472},
    {"0000001011010", 1536}, {"0000001011011", 1600}, {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes of both colours for runs of 1792 and more.
const CodeText extendedMakeUpCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

struct ModeText {
  const char* bits;
  TwoDMode mode;
};

// The longest code has 7 digits, so kModeLookupBits must be at least that. Like the run codes,
// none of these begins another.
const ModeText modeCodes[] = {
    {"1", ModeVertical0},          {"011", ModeVerticalRight1},   {"010", ModeVerticalLeft1},
    {"001", ModeHorizontal},       {"0001", ModePass},            {"000011", ModeVerticalRight2},
    {"000010", ModeVerticalLeft2}, {"0000011", ModeVerticalRight3}, {"0000010", ModeVerticalLeft3},
    {"0000001", ModeExtension2D},
};

// The length is kept because leading zeros vanish from the value: 0001 and 01 both give 1, with
// lengths 4 and 2. A text longer than 16 digits would lose its first bits.
Code parse(const char* text) {
  Code code{0, 0};
  for (const char* p = text; *p; ++p) {
    code.bits = static_cast<uint16_t>((code.bits << 1) | (*p == '1'));
    ++code.length;
  }
  return code;
}

// Every index of a `bits`-wide table that begins with `code`.
template <typename Entry>
void fill_prefix(Entry* table, int bits, Code code, Entry entry) {
  // The bits after the code can take any value, so each combination gets the entry. In a 7-bit
  // table, 011 leaves 4 spare bits and fills indexes 48 to 63.
  int spare = bits - code.length;
  int first = code.bits << spare;
  for (int i = 0; i < (1 << spare); ++i) table[first + i] = entry;
}

// Stores one code twice: by run for the encoder and by bit pattern for lookup. The extended codes
// pass through here once per colour, since both colours share them.
void enter_run_code(Tables& t, int colour, const CodeText& text) {
  Code code = parse(text.bits);
  RunKind kind = text.run < 64 ? RunTerminating : RunMakeUp;
  if (kind == RunTerminating) {
    t.terminating[colour][text.run] = code;
  } else {
    // Run 64 goes to index 0, 1728 to 26 and 2560 to 39; put_run computes the same indexes, so the
    // two must change together.
    t.makeUp[colour][text.run / 64 - 1] = code;
  }
  RunLookup entry{text.run, code.length, kind};
  fill_prefix(t.secondLevel[colour], kLongestRunCode, code, entry);
}

// A first-level slot answers at once when every 13-bit index behind it
// holds the same code of at most 8 bits.
void build_first_level(Tables& t, int colour) {
  constexpr int spare = kLongestRunCode - kFirstLevelBits;
  for (int i = 0; i < (1 << kFirstLevelBits); ++i) {
    const RunLookup& head = t.secondLevel[colour][i << spare];
    // Checking the first index of the block is enough, because a code this short fills the whole
    // block with one entry. An empty or longer head sends the lookup to the second level, where
    // other indexes of the block may still hold codes.
    bool decided = head.kind != RunNoCode && head.length <= kFirstLevelBits;
    t.firstLevel[colour][i] = decided ? head : RunLookup{0, 0, RunLonger};
  }
}

// Slots that no code reaches must read as RunNoCode, so the table is filled with that before any
// code is entered.
void build_run_tables(Tables& t, int colour, const CodeText* codes, int count) {
  RunLookup none{0, 0, RunNoCode};
  for (auto& entry : t.secondLevel[colour]) entry = none;
  for (int i = 0; i < count; ++i) enter_run_code(t, colour, codes[i]);
  for (const CodeText& text : extendedMakeUpCodes) enter_run_code(t, colour, text);
  build_first_level(t, colour);
}

void build_mode_table(Tables& t) {
  // Bit patterns outside the list, such as seven zeros, keep this entry and its length of 0.
  for (auto& entry : t.modes) entry = ModeLookup{ModeNoCode, 0};
  for (const ModeText& text : modeCodes) {
    Code code = parse(text.bits);
    fill_prefix(t.modes, kModeLookupBits, code, ModeLookup{text.mode, code.length});
    t.modeCodes[text.mode] = code;
  }
}

void build_bit_orders(Tables& t) {
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    // Bit b moves to position 7 - b, so 00000110 becomes 01100000.
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t.identity[i] = static_cast<uint8_t>(i);
    t.reversed[i] = static_cast<uint8_t>(r);
  }
}

Tables build() {
  Tables t;
  // Gives each byte a known value first, since the builders below write only the entries that
  // their lists and loops reach.
  std::memset(&t, 0, sizeof t);
  build_run_tables(t, White, whiteCodes, sizeof whiteCodes / sizeof whiteCodes[0]);
  build_run_tables(t, Black, blackCodes, sizeof blackCodes / sizeof blackCodes[0]);
  build_mode_table(t);
  build_bit_orders(t);
  return t;
}

}  // namespace

// Filled during dynamic initialization. The order relative to initializers in other source files
// is not fixed, so code that runs in one of those must not read it.
const Tables codeTables = build();

}  // namespace fax
