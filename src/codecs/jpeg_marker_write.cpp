// The marker writer of the JPEG encoder: SOI, the JFIF APP0, the program's
// comment, DQT, SOF, DHT, SOS and EOI, into the encoder's output.  It
// mirrors the parser of jpeg_marker_read.cpp.
#include <cstring>

#include "jpeg.h"

namespace {

// Emits the encoder's marker segments, working out each length before the payload because that
// field comes first. They go to outputs[0][0], except the headers of later scans, which
// jpeg_write_sos puts into the sink of their own scan and component. jpeg_write_dht records how
// many table sets it wrote, and jpeg_write_sos derives its table numbers from that count, so DHT
// has to precede SOS. Component c has the id c + 1 in both frame and scan headers.
JpegByteSink* output_of(JpegEncoder* e) { return e->outputs[0][0]; }

void put_marker(int code, JpegByteSink* out) {
  jpeg_put_byte(0xFF, out);
  jpeg_put_byte(code, out);
}

// Quantisation and Huffman table number of component c.
int quant_table_of(const JpegEncoder* e, int c) {
  return !e->singleTableSet && (c == 1 || c == 2) ? 1 : 0;
}

}  // namespace

// With two sets, components 1 and 2 share table 1; with three, component 2 has table 2 to itself.
// Component 3 uses table 0, as component 0 does.
int jpeg_huffman_table_of(const JpegEncoder* e, int c) {
  if (e->singleTableSet || c == 0 || c == 3 || e->huffmanSets < 2) return 0;
  return c < e->huffmanSets ? c : e->huffmanSets - 1;
}

void jpeg_write_soi(JpegEncoder* e) { put_marker(0xD8, output_of(e)); }

void jpeg_write_eoi(JpegEncoder* e) { put_marker(0xD9, output_of(e)); }

void jpeg_write_app0(int32_t xDpi, int32_t yDpi, JpegEncoder* e) {
  JpegByteSink* out = output_of(e);
  put_marker(0xE0, out);
  jpeg_put_u16(16, out);
  jpeg_put_bytes(reinterpret_cast<const uint8_t*>("JFIF"), 5, out);
  jpeg_put_u16(0x0101, out);
  // The sign of xDpi decides for both axes. Values that are not positive are a negated aspect
  // ratio: -1 and -1 are written as units 0 with 1 and 1.
  bool dpi = xDpi > 0;
  jpeg_put_byte(dpi ? 1 : 0, out);
  jpeg_put_u16(dpi ? xDpi : -xDpi, out);
  jpeg_put_u16(dpi ? yDpi : -yDpi, out);
  jpeg_put_u16(0, out);
}

void jpeg_write_comment(JpegEncoder* e) {
  static const char kText[] = "Brackwen Software, Inc. Image Korvane v1.9.1\n";
  JpegByteSink* out = output_of(e);
  put_marker(0xFE, out);
  jpeg_put_u16(int(std::strlen(kText)) + 2, out);
  jpeg_put_string(kText, out);
}

void jpeg_write_dqt(int tableCount, JpegEncoder* e) {
  JpegByteSink* out = output_of(e);
  const int16_t* tables[2] = {e->quantisers[0], e->quantisers[1]};
  bool wide[2] = {false, false};
  int length = 2;
  for (int t = 0; t < tableCount; ++t) {
    // A single value of 256 or more makes the whole table 16-bit, 129 bytes instead of 65. Two
    // narrow tables give a length of 132.
    for (int i = 0; i < 64; ++i) wide[t] = wide[t] || tables[t][i] >= 256;
    length += 1 + 64 * (wide[t] ? 2 : 1);
  }
  put_marker(0xDB, out);
  jpeg_put_u16(length, out);
  for (int t = 0; t < tableCount; ++t) {
    jpeg_put_byte((wide[t] ? 0x10 : 0) | t, out);
    for (int k = 0; k < 64; ++k) {
      int value = uint16_t(tables[t][jpegZigzag[k]]);
      if (wide[t]) jpeg_put_byte(value >> 8, out);
      jpeg_put_byte(value & 0xFF, out);
    }
  }
}

void jpeg_write_sof(int32_t width, int32_t height, JpegEncoder* e) {
  JpegByteSink* out = output_of(e);
  put_marker(e->scanCount > 1 ? 0xC2 : 0xC0, out);
  jpeg_put_u16(8 + 3 * e->componentCount, out);
  jpeg_put_byte(8, out);
  jpeg_put_u16(height, out);
  jpeg_put_u16(width, out);
  jpeg_put_byte(e->componentCount, out);
  for (int c = 0; c < e->componentCount; ++c) {
    jpeg_put_byte(c + 1, out);
    jpeg_put_byte((e->h[c] << 4) | e->v[c], out);
    jpeg_put_byte(quant_table_of(e, c), out);
  }
}

void jpeg_write_one_dht(int classAndId, const HuffmanCodeEntry* codes, int symbolCount,
                        JpegByteSink* out) {
  uint8_t counts[16], symbols[256];
  int32_t total = 0;
  huffman_codes_to_stored(codes, symbolCount, counts, symbols, &total);
  jpeg_put_byte(classAndId, out);
  jpeg_put_bytes(counts, 16, out);
  jpeg_put_bytes(symbols, total, out);
}

void jpeg_write_dht(int tableSetCount, JpegEncoder* e) {
  JpegByteSink* out = output_of(e);
  // The set of each table number: component 0, 1 and (with three sets) 2.
  int components[3] = {0, 1, 2};
  // Each table takes 17 bytes plus its symbols: one set with 12 DC and 162 AC symbols gives 2 + 29
  // + 179 = 210. The symbols are derived here for the length and again when written, so the codes
  // must not change in between.
  int length = 2;
  for (int kind = 0; kind < 2; ++kind) {
    for (int t = 0; t < tableSetCount; ++t) {
      const HuffmanCodeEntry* codes = kind ? e->acCodes[components[t]] : e->dcCodes[components[t]];
      int n = kind ? 256 : 12;
      uint8_t counts[16], symbols[256];
      int32_t total = 0;
      huffman_codes_to_stored(codes, n, counts, symbols, &total);
      length += 17 + total;
    }
  }
  put_marker(0xC4, out);
  jpeg_put_u16(length, out);
  e->huffmanSets = tableSetCount;
  for (int t = 0; t < tableSetCount; ++t) jpeg_write_one_dht(t, e->dcCodes[components[t]], 12, out);
  for (int t = 0; t < tableSetCount; ++t)
    jpeg_write_one_dht(0x10 | t, e->acCodes[components[t]], 256, out);
}

namespace {
void write_scan_header(JpegEncoder* e, JpegByteSink* out, int first, int count, int ss, int se) {
  put_marker(0xDA, out);
  jpeg_put_u16(6 + 2 * count, out);
  jpeg_put_byte(count, out);
  for (int c = first; c < first + count; ++c) {
    int t = jpeg_huffman_table_of(e, c);
    jpeg_put_byte(c + 1, out);
    // One number serves DC and AC because jpeg_write_dht writes the tables in pairs; t = 1 gives
    // 0x11.
    jpeg_put_byte((t << 4) | t, out);
  }
  jpeg_put_byte(ss, out);
  jpeg_put_byte(se, out);
  jpeg_put_byte(0, out);
}
}  // namespace

void jpeg_write_sos(JpegEncoder* e) {
  write_scan_header(e, output_of(e), 0, e->componentCount, e->spectralStart[0],
                    e->spectralEnd[0]);
  // The first scan holds all components together. Later ones hold one each, as progressive AC
  // scans must, and a null sink means the component has no such scan.
  for (int s = 1; s < e->scanCount; ++s)
    for (int c = 0; c < e->componentCount; ++c)
      if (e->outputs[s][c])
        write_scan_header(e, e->outputs[s][c], c, 1, e->spectralStart[s], e->spectralEnd[s]);
}
