// Helpers of the bitmap module tests (Windows BMP and icon, OS/2 BMP, OS/2
// icon): hand-built files, reading a file through a module's operations,
// and images as the outside tools decode them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"
#include "module_test_support.h"

namespace bmp_test {

using module_test::Bytes;

inline void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline uint32_t get16(const Bytes& b, size_t at) { return b[at] | (uint32_t{b[at + 1]} << 8); }
inline uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }

// A bitmap file as the tests build it: "BM", an info header of `headerSize`
// bytes (12: 16-bit sides), the palette bytes as stored, then `data`.
struct BmpSpec {
  int32_t headerSize = 40;
  int32_t width = 4, height = 2;  // height as stored (negative: top down)
  uint32_t planes = 1, bits = 8;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  int32_t pelsPerMetre = 0;
  Bytes palette;             // stored entries
  Bytes data;                // pixels or codes
  int64_t dataOffset = -1;   // -1: right after the palette
};

// The info header alone, from its size field on.
inline Bytes info_header(const BmpSpec& s) {
  Bytes out;
  put32(out, static_cast<uint32_t>(s.headerSize));
  if (s.headerSize == 12) {
    put16(out, static_cast<uint32_t>(s.width));
    put16(out, static_cast<uint32_t>(s.height));
    put16(out, s.planes);
    put16(out, s.bits);
    return out;
  }
  put32(out, static_cast<uint32_t>(s.width));
  put32(out, static_cast<uint32_t>(s.height));
  put16(out, s.planes);
  put16(out, s.bits);
  put32(out, s.compression);
  put32(out, static_cast<uint32_t>(s.data.size()));
  put32(out, static_cast<uint32_t>(s.pelsPerMetre));
  put32(out, static_cast<uint32_t>(s.pelsPerMetre));
  put32(out, s.coloursUsed);
  while (out.size() < static_cast<size_t>(s.headerSize)) out.push_back(0);
  out.resize(static_cast<size_t>(s.headerSize));
  return out;
}

inline Bytes bmp_file(const BmpSpec& s) {
  const Bytes header = info_header(s);
  const size_t offset = 14 + header.size() + s.palette.size();
  Bytes out = {'B', 'M'};
  put32(out, static_cast<uint32_t>(offset + s.data.size()));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(s.dataOffset >= 0 ? s.dataOffset : static_cast<int64_t>(offset)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), s.palette.begin(), s.palette.end());
  out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

// A grey palette of `count` stored entries (four bytes each, or three).
inline Bytes grey_entries(int count, int entryBytes = 4) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const uint8_t v = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
    for (int k = 0; k < entryBytes; ++k) out.push_back(k < 3 ? v : 0);
  }
  return out;
}

// What a reader made of a file: the description and the rows in the order
// they came, with the position each band returned.
struct Decoded {
  bool opened = false;
  std::string message;  // pending text after the open or the first failed band
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = -1, interlaced = -1;
  Bytes palette = Bytes(768, 0);
  std::vector<Bytes> rows;  // in delivered order
  std::vector<int> positions;
  bool rowsFailed = false;
};

// Opens `path` with the module and reads every row, `band` rows a call,
// into buffers first filled with 0xAA so that a row left unwritten shows.
inline Decoded decode_file(const FormatModule& module, const std::string& path, int32_t sel1 = -1,
                           int32_t sel2 = -1, int32_t band = 1) {
  Decoded d;
  clear_pending_message();
  OpenReadArgs args =
      module_test::read_args(path, &d.width, &d.height, &d.colours, d.palette.data(), &d.xres, &d.yres, &d.gamma);
  args.sel1 = sel1;
  args.sel2 = sel2;
  args.interlaced = &d.interlaced;
  d.opened = module.open_read(args) == 1 && pendingState == 0;
  if (!d.opened) {
    d.message = pendingText;
    module.close_read(1);
    clear_pending_message();
    return d;
  }
  const int64_t pixelBytes = d.colours > 0 ? 1 : 3;
  const size_t rowBytes = static_cast<size_t>(d.width * pixelBytes);
  for (int32_t y = 0; y < d.height; y += band) {
    const int32_t count = std::min(band, d.height - y);
    Bytes buffer(rowBytes * static_cast<size_t>(count), 0xAA);
    const int position = module.read_rows(buffer.data(), nullptr, d.width, count, d.width);
    if (pendingState != 0) {
      d.rowsFailed = true;
      d.message = pendingText;
      break;
    }
    d.positions.push_back(position);
    for (int32_t k = 0; k < count; ++k) {
      d.rows.emplace_back(buffer.begin() + static_cast<long>(rowBytes * k),
                          buffer.begin() + static_cast<long>(rowBytes * (k + 1)));
    }
  }
  module.close_read(1);
  clear_pending_message();
  return d;
}

// The image top row first, as red, green, blue bytes.
inline Bytes rgb_image(const Decoded& d) {
  Bytes out;
  const int32_t n = static_cast<int32_t>(d.rows.size());
  for (int32_t i = 0; i < n; ++i) {
    const Bytes& row = d.rows[static_cast<size_t>(d.interlaced ? n - 1 - i : i)];
    if (d.colours > 0) {
      for (uint8_t index : row) out.insert(out.end(), d.palette.begin() + 3 * index, d.palette.begin() + 3 * index + 3);
    } else {
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

// Writes an image through a module's writer (rows in file order) and
// returns the file; empty when the writer refused.
struct WriteJob {
  int32_t type = 0;
  int32_t width = 4, height = 1, colours = 256;
  Bytes palette = Bytes(768, 0);
  Bytes rows;  // every row, one after the other
  int32_t xres = 0, yres = 0;
};

inline Bytes write_with(const FormatModule& module, const WriteJob& job, const std::string& path, std::string* message) {
  clear_pending_message();
  module.set_output_type(job.type, nullptr);
  OpenWriteArgs args = module_test::write_args(path, job.width, job.height, job.colours, job.palette.data());
  args.xres = job.xres;
  args.yres = job.yres;
  const bool opened = module.open_write(args) == 1 && pendingState == 0;
  if (opened) module.write_rows(job.rows.data(), nullptr, 0, job.width, job.height, job.width);
  module.close_write();
  if (message != nullptr) *message = pendingText;
  const bool failed = !opened || pendingState != 0;
  clear_pending_message();
  return failed ? Bytes{} : module_test::read_file(path);
}

// `command` with every "{}" replaced by `path`.
inline std::string with_path(std::string command, const std::string& path) {
  for (size_t at; (at = command.find("{}")) != std::string::npos;) command.replace(at, 2, path);
  return command;
}

// The bitmap array of the given elements, each a "BM" file of `spec`; the
// data offsets are counted from the start of the array file.
inline Bytes os2_array(const std::vector<BmpSpec>& elements) {
  Bytes out;
  for (size_t i = 0; i < elements.size(); ++i) {
    BmpSpec s = elements[i];
    const size_t at = out.size();
    s.dataOffset = static_cast<int64_t>(at + 14 + 14 + info_header(s).size() + s.palette.size());
    const Bytes file = bmp_file(s);
    out.insert(out.end(), {'B', 'A'});
    put32(out, 14 + 14 + static_cast<uint32_t>(info_header(s).size()));
    put32(out, i + 1 < elements.size() ? static_cast<uint32_t>(at + 14 + file.size()) : 0);
    put32(out, 0);
    out.insert(out.end(), file.begin(), file.end());
  }
  return out;
}

// The pixels of a PNM file as ppmtoppm gives them (header dropped); empty
// when netpbm cannot read it.
inline Bytes ppm_pixels(const std::string& pnm, const std::string& scratch) {
  if (module_test::run("ppmtoppm < " + pnm + " > " + scratch + " 2>/dev/null") != 0) return {};
  const test_support::Pnm ppm = test_support::parse_pnm(module_test::read_file(scratch));
  return ppm.ok ? test_support::pnm_bytes(ppm) : Bytes{};
}

// Runs a shell command that writes a PNM on standard output and returns its
// pixels.
inline Bytes tool_pixels(const std::string& command, const module_test::ScratchDir& dir) {
  const std::string pnm = dir.file("tool.pnm");
  if (module_test::run(command + " > " + pnm + " 2>/dev/null") != 0) return {};
  return ppm_pixels(pnm, dir.file("tool.ppm"));
}

// korvos2 with `options` converting `input` to PNM; its pixels.
inline Bytes korvos2_pixels(const std::string& options, const std::string& input, const module_test::ScratchDir& dir) {
  const std::string pnm = dir.file("ours.pnm");
  std::remove(pnm.c_str());
  if (module_test::run(std::string(KORVOS2_BIN) + " -Q -Q -o " + options + " -k " + input + " " + pnm) != 0) return {};
  return ppm_pixels(pnm, dir.file("ours.ppm"));
}

// korvos2 converting `input` with the output `options` (e.g. "-w1") into
// `output`; the exit status.
inline int korvos2_write(const std::string& options, const std::string& input, const std::string& output) {
  return module_test::run(std::string(KORVOS2_BIN) + " -Q -Q -o " + options + " " + input + " " + output);
}

}  // namespace bmp_test
