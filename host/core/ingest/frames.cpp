/*
 * Scans a GIF or RIFF/WebP byte stream as it arrives, counting animation frames and the largest
 * extent any frame reaches, and keeps the prefix that ends with the first frame. take() either
 * passes over skip_ bytes or fills head_ up to need_ bytes, then calls step(). step() reads the
 * completed field, updates frames and canvas, and calls expect() to name the next field and its
 * length. keeping_ decides whether consumed bytes also go to kept_. pass() turns the scan into
 * plain collection, and release_held() or first_frame() hand kept_ out at the end.
 */
#include "host/core/ingest/frames.h"

#include <algorithm>
#include <limits>

namespace ingest {
namespace {

// Reads a byte as 0–255 whatever the signedness of char; le16 to le32 build little-endian fields
// from it, so bytes 0x34 0x12 give 0x1234.
unsigned byte_at(const std::string& s, std::size_t at) { return static_cast<unsigned char>(s[at]); }
std::uint64_t le16(const std::string& s, std::size_t at) { return byte_at(s, at) | byte_at(s, at + 1) << 8; }
std::uint64_t le24(const std::string& s, std::size_t at) { return le16(s, at) | std::uint64_t{byte_at(s, at + 2)} << 16; }
std::uint64_t le32(const std::string& s, std::size_t at) { return le24(s, at) | std::uint64_t{byte_at(s, at + 3)} << 24; }

// A colour table of 2^(n+1) entries, three bytes each.
std::uint64_t palette_bytes(unsigned packed) { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; }

}  // namespace

void FrameScan::take(const unsigned char* data, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  // Each pass consumes a skip, or part of a field, so a single call can complete many steps.
  while (size > 0) {
    if (mode_ == Mode::passing) {
      // Once passing, nothing is parsed: bytes are only collected for release_held().
      kept_.append(p, size);
      return;
    }
    // After the trailer or an unknown block byte, later bytes are neither parsed nor kept.
    if (step_ == Step::done) return;
    if (skip_ > 0) {
      // The minimum is taken in 64 bits before narrowing, so a huge skip never truncates; skip_
      // 100 with 40 bytes at hand consumes 40 and leaves 60.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
      if (keeping_) kept_.append(p, n);
      p += n;
      size -= n;
      skip_ -= n;
      continue;
    }
    // A field may be split across calls; step() runs only once head_ holds all need_ bytes.
    const std::size_t n = std::min(need_ - head_.size(), size);
    head_.append(p, n);
    if (keeping_) kept_.append(p, n);
    p += n;
    size -= n;
    if (head_.size() == need_) step();
  }
}

void FrameScan::pass() {
  mode_ = Mode::passing;
  step_ = Step::done;
  skip_ = 0;
}

void FrameScan::grow_canvas(std::uint64_t w, std::uint64_t h) {
  canvas_w_ = std::max(canvas_w_, w);
  canvas_h_ = std::max(canvas_h_, h);
}

void FrameScan::gif_frame_done() {
  in_image_ = false;
  keeping_ = false;
}

std::uint64_t FrameScan::decoded_pixels() const {
  const std::uint64_t canvas = canvas_pixels();
  // A scan with no frame yet counts as one, so the canvas alone still reports its pixels.
  const std::uint64_t frames = std::max<std::uint64_t>(frames_, 1);
  // Checked by division instead of multiplying: a product past 2^64 saturates to the maximum
  // rather than wrapping to a small count.
  if (canvas > std::numeric_limits<std::uint64_t>::max() / frames) return std::numeric_limits<std::uint64_t>::max();
  return canvas * frames;
}

void FrameScan::step() {
  const Step at = step_;
  switch (at) {
    case Step::magic:
      // The first four bytes decide the mode; anything else passes so the decoder gets the file
      // unchanged.
      if (head_ == "GIF8") {
        mode_ = Mode::gif;
        expect(Step::gif_header, 9);  // the rest of "GIF89a", then the logical screen
      } else if (head_ == "RIFF") {
        expect(Step::riff_header, 8);
      } else {
        pass();
      }
      return;

    // GIF: header, logical screen and global colour table, then blocks up to
    // the trailer; every image descriptor is a frame.
    case Step::gif_header:
      // Bytes 2–5 are the screen width and height, byte 6 its flags; flag 0x80 with size bits 7
      // means a 3 << 8 = 768-byte colour table to skip.
      grow_canvas(le16(head_, 2), le16(head_, 4));
      skip_ = palette_bytes(byte_at(head_, 6));
      expect(Step::gif_block, 1);
      return;
    case Step::gif_block:
      switch (byte_at(head_, 0)) {
        case 0x21: expect(Step::gif_ext_label, 1); return;
        case 0x2C: expect(Step::gif_image, 9); return;
        default: step_ = Step::done; return;  // the trailer, or whatever follows that no decoder reads
      }
    case Step::gif_ext_label:
      // Extension data is no frame's pixels, so its terminator completes no frame.
      in_image_ = false;
      expect(Step::gif_sub_block, 1);
      return;
    case Step::gif_image:
      ++frames_;
      // Left plus width and top plus height: a frame placed beyond the screen widens the canvas,
      // e.g. left 100, width 50 on a 120-wide screen gives 150.
      grow_canvas(le16(head_, 0) + le16(head_, 4), le16(head_, 2) + le16(head_, 6));
      skip_ = palette_bytes(byte_at(head_, 8));
      expect(Step::gif_lzw, 1);
      return;
    case Step::gif_lzw:
      in_image_ = true;
      expect(Step::gif_sub_block, 1);
      return;
    case Step::gif_sub_block: {
      const unsigned n = byte_at(head_, 0);
      if (n == 0) {
        // The zero terminator was already kept; ending the frame stops keeping, so the prefix
        // closes right after the first frame's data.
        if (in_image_) gif_frame_done();
        expect(Step::gif_block, 1);
      } else {
        skip_ = n;
        expect(Step::gif_sub_block, 1);
      }
      return;
    }

    // WebP: a RIFF of chunks. Only a first chunk VP8X with the animation flag
    // makes an animation; its frames are the ANMF chunks.
    case Step::riff_header:
      // The four bytes before "WEBP" are the RIFF size, which first_frame() rewrites for the
      // shortened file.
      if (head_.compare(4, 4, "WEBP") != 0) return pass();
      expect(Step::chunk_header, 8);
      return;
    case Step::chunk_header: {
      const std::uint64_t size = le32(head_, 4);
      // Chunks are padded to even length, so a size of 13 spans 14 bytes.
      chunk_left_ = size + (size & 1);
      const std::string fourcc = head_.substr(0, 4);
      if (first_chunk_) {
        first_chunk_ = false;
        // Not VP8X, or too short for its 10 bytes of flags and canvas: treated as a still WebP and
        // handed over unchanged.
        if (fourcc != "VP8X" || size < 10) return pass();
        expect(Step::vp8x, 10);
        return;
      }
      if (keeping_ && frames_ > 0) {
        // The first frame is complete: this chunk and all after it are left out.
        kept_.resize(kept_.size() - head_.size());
        keeping_ = false;
      }
      // An ANMF too short for its 16-byte frame header is skipped whole instead of read.
      if (fourcc == "ANMF" && size >= 16) {
        expect(Step::anmf, 16);
      } else {
        skip_ = chunk_left_;
        expect(Step::chunk_header, 8);
      }
      return;
    }
    case Step::vp8x:
      // Without the animation flag the picture is still and goes to the decoder unchanged.
      if (!(byte_at(head_, 0) & 0x02)) return pass();
      mode_ = Mode::webp;
      // Canvas width and height are stored minus one in 24 bits each.
      grow_canvas(le24(head_, 4) + 1, le24(head_, 7) + 1);
      skip_ = chunk_left_ - 10;
      expect(Step::chunk_header, 8);
      return;
    case Step::anmf:
      ++frames_;
      // ANMF stores X and Y halved and width and height minus one, so X 10 with a width field of
      // 99 reaches 2·10 + 99 + 1 = 120.
      grow_canvas(le24(head_, 0) * 2 + le24(head_, 6) + 1, le24(head_, 3) * 2 + le24(head_, 9) + 1);
      skip_ = chunk_left_ - 16;
      expect(Step::chunk_header, 8);
      return;
    case Step::done:
      return;
  }
}

bool FrameScan::ended_cleanly() const {
  if (mode_ != Mode::gif) return true;
  // Waiting for a block byte with nothing read and nothing to skip is between blocks; any partial
  // field or pending skip means a block was cut short.
  return step_ == Step::done || (step_ == Step::gif_block && head_.empty() && skip_ == 0);
}

std::string FrameScan::release_held() {
  std::string out;
  // Swapping leaves kept_ empty, so bytes taken afterwards start a fresh buffer.
  out.swap(kept_);
  return out;
}

std::string FrameScan::first_frame() const {
  std::string out = kept_;
  if (mode_ == Mode::gif) {
    // If keeping_ is still set, no frame was completed and the prefix is returned as it is,
    // without a trailer.
    if (!keeping_) out += '\x3B';  // the trailer
  } else if (mode_ == Mode::webp && out.size() >= 8) {
    // The RIFF size counts everything after its own 8 bytes: 1000 kept bytes give 992, written
    // little-endian.
    const std::uint64_t riff = out.size() - 8;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);
  }
  return out;
}

}  // namespace ingest
