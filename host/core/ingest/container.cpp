#include "host/core/ingest/container.h"

#include <algorithm>
#include <cstring>

namespace ingest {
namespace {

// Enough of the start of a file to tell its kind and read a BMP's headers.
constexpr std::size_t kHeadBytes = 38;
// A WebP's ICCP chunk larger than this is not taken as a profile.
constexpr std::uint64_t kMaxWebpProfile = 16u << 20;

unsigned byte_at(const std::string& s, std::size_t at) { return static_cast<unsigned char>(s[at]); }
std::uint32_t le16(const std::string& s, std::size_t at) { return byte_at(s, at) | byte_at(s, at + 1) << 8; }
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }
std::uint32_t be32(const std::string& s, std::size_t at) {
  return byte_at(s, at) << 24 | byte_at(s, at + 1) << 16 | byte_at(s, at + 2) << 8 | byte_at(s, at + 3);
}

// Where an uncompressed BMP's pixels end, from its headers (0: not judged).
std::uint64_t bmp_end(const std::string& h) {
  const std::uint64_t offset = le32(h, 10);
  const std::uint32_t dib = le32(h, 14);
  std::int64_t w = 0, rows = 0;
  std::uint32_t bpp = 0, compression = 0, image_size = 0;
  if (dib == 12) {  // the OS/2 core header
    w = le16(h, 18);
    rows = le16(h, 20);
    bpp = le16(h, 24);
  } else if (dib >= 40) {
    w = static_cast<std::int32_t>(le32(h, 18));
    rows = static_cast<std::int32_t>(le32(h, 22));
    bpp = le16(h, 28);
    compression = le32(h, 30);
    image_size = le32(h, 34);
  } else {
    return 0;
  }
  if (rows < 0) rows = -rows;  // stored top down
  if (w <= 0 || rows <= 0 || w > (1 << 20) || rows > (1 << 20) || bpp == 0 || bpp > 32) return 0;
  // Run-length coded rows have no fixed size: the header's own count.
  if (compression == 1 || compression == 2) return image_size ? offset + image_size : 0;
  if (compression != 0 && compression != 3 && compression != 6) return 0;
  const std::uint64_t bits = static_cast<std::uint64_t>(w) * bpp;
  const std::uint64_t row = (bits + 31) / 32 * 4;
  return offset + row * static_cast<std::uint64_t>(rows - 1) + (bits + 7) / 8;
}

}  // namespace

void ContainerScan::take(const unsigned char* data, std::size_t size) {
  total_ += size;
  if (kind_ == Kind::undecided) {
    const std::size_t n = std::min(size, kHeadBytes - head_.size());
    head_.append(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    if (head_.size() < kHeadBytes) return;
    decide();
  }
  switch (kind_) {
    case Kind::jpeg: return take_jpeg(data, size);
    case Kind::png:
    case Kind::webp: return take_chunks(data, size);
    default: return;
  }
}

void ContainerScan::decide() {
  const std::string& head = head_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  if (byte_at(head, 0) == 0xFF && byte_at(head, 1) == 0xD8 && byte_at(head, 2) == 0xFF) {
    kind_ = Kind::jpeg;
    take_jpeg(bytes + 2, head.size() - 2);
  } else if (head.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0) {
    kind_ = Kind::png;
    take_chunks(bytes + 8, head.size() - 8);
  } else if (head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WEBP") == 0) {
    kind_ = Kind::webp;
    riff_end_ = 8 + std::uint64_t{le32(head, 4)};
    take_chunks(bytes + 12, head.size() - 12);
  } else if (head.compare(0, 2, "BM") == 0) {
    kind_ = Kind::bmp;
    bmp_end_ = bmp_end(head);
  } else {
    kind_ = Kind::other;
  }
  head_.clear();
}

// Segments up to the first scan, then the coded data, where a marker is 0xFF
// followed by anything but 0x00 (a stuffed byte) or a restart marker.
void ContainerScan::take_jpeg(const unsigned char* p, std::size_t n) {
  while (n > 0) {
    switch (jstate_) {
      case Jpeg::done:
        return;
      case Jpeg::marker_ff:
        // Bytes other than 0xFF between segments are passed over, as libjpeg does.
        if (*p == 0xFF) jstate_ = Jpeg::marker_code;
        ++p, --n;
        break;
      case Jpeg::marker_code: {
        const unsigned b = *p++;
        --n;
        if (b == 0xFF) break;  // fill
        if (b == 0x00 || b == 0x01 || b == 0xD8 || (b >= 0xD0 && b <= 0xD7)) {
          jstate_ = Jpeg::marker_ff;  // stray, or a marker without a length
        } else if (b == 0xD9) {
          jpeg_end_ = seen_sos_;
          jstate_ = Jpeg::done;
        } else {
          marker_ = b;
          seg_.clear();
          jstate_ = Jpeg::length;
        }
        break;
      }
      case Jpeg::length: {
        seg_ += static_cast<char>(*p++);
        --n;
        if (seg_.size() < 2) break;
        const unsigned length = byte_at(seg_, 0) << 8 | byte_at(seg_, 1);
        seg_.clear();
        if (length < 2) {
          jstate_ = Jpeg::done;  // no decoder reads on from here
          break;
        }
        seg_left_ = length - 2;
        jstate_ = Jpeg::payload;
        if (seg_left_ == 0) jpeg_segment_done();
        break;
      }
      case Jpeg::payload: {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(seg_left_, n));
        // The segments read here: a profile's part, the frame, a restart
        // interval, a scan's header (all short but the profile's).
        const bool kept = marker_ == 0xE2 || (marker_ >= 0xC0 && marker_ <= 0xCF && marker_ != 0xC4 &&
                                             marker_ != 0xC8 && marker_ != 0xCC) ||
                          marker_ == 0xDD || marker_ == 0xDA;
        if (kept) seg_.append(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        seg_left_ -= k;
        if (seg_left_ == 0) jpeg_segment_done();
        break;
      }
      case Jpeg::entropy: {
        const void* ff = std::memchr(p, 0xFF, n);
        if (!ff) {
          scan_bytes_ += n;
          return;
        }
        const std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - p) + 1;
        scan_bytes_ += k - 1;
        p += k;
        n -= k;
        jstate_ = Jpeg::entropy_ff;
        break;
      }
      case Jpeg::entropy_ff: {
        const unsigned b = *p++;
        --n;
        if (b == 0xFF) break;
        if (b == 0x00) {
          ++scan_bytes_;  // a coded 0xFF
          jstate_ = Jpeg::entropy;
        } else if (b >= 0xD0 && b <= 0xD7) {
          ++scan_restarts_;
          jstate_ = Jpeg::entropy;
        } else if (b == 0xD9) {
          jpeg_scan_end();
          jpeg_end_ = true;
          jstate_ = Jpeg::done;
        } else {
          jpeg_scan_end();
          marker_ = b;  // the tables and the header of the next scan
          seg_.clear();
          jstate_ = Jpeg::length;
        }
        break;
      }
    }
  }
}

void ContainerScan::jpeg_segment_done() {
  jstate_ = Jpeg::marker_ff;
  if (marker_ == 0xDA) {
    seen_sos_ = true;
    jstate_ = Jpeg::entropy;
    jpeg_scan_start(seg_);
  } else if (marker_ >= 0xC0 && marker_ <= 0xCF && marker_ != 0xC4 && marker_ != 0xC8 && marker_ != 0xCC) {
    jpeg_frame(seg_);
  } else if (marker_ == 0xDD && seg_.size() >= 2) {
    restart_interval_ = byte_at(seg_, 0) << 8 | byte_at(seg_, 1);
  } else if (marker_ == 0xE2 && seg_.size() > 14 && seg_.compare(0, 12, "ICC_PROFILE\0", 12) == 0) {
    const unsigned seq = byte_at(seg_, 12), count = byte_at(seg_, 13);
    if (seq >= 1 && seq <= count) {
      if (icc_chunks_.size() < count) icc_chunks_.resize(count);
      icc_chunks_[seq - 1] = seg_.substr(14);
    }
  }
  seg_.clear();
}

// SOF: precision, height, width, then each component's id, sampling
// factors and table. Only baseline, extended and progressive Huffman-coded
// frames are judged; arithmetic coding can code a grey picture in almost no
// bytes, and lossless and hierarchical frames are no blocks of 8 x 8.
void ContainerScan::jpeg_frame(const std::string& f) {
  huffman_dct_ = false;
  components_.clear();
  if (marker_ > 0xC2 || f.size() < 6) return;
  height_ = byte_at(f, 1) << 8 | byte_at(f, 2);
  width_ = byte_at(f, 3) << 8 | byte_at(f, 4);
  const unsigned count = byte_at(f, 5);
  if (f.size() < 6 + 3 * std::size_t{count}) return;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned hv = byte_at(f, 7 + 3 * i);
    if ((hv >> 4) == 0 || (hv & 15) == 0) return;
    components_.push_back({byte_at(f, 6 + 3 * i), hv >> 4, hv & 15});
  }
  // A height of 0 is given later (DNL): not judged.
  huffman_dct_ = width_ > 0 && height_ > 0 && !components_.empty();
}

// SOS: the components of the scan, then the spectral selection (Ss, Se)
// and the successive approximation (Ah, Al).
void ContainerScan::jpeg_scan_start(const std::string& s) {
  in_scan_ = false;
  scan_bytes_ = scan_restarts_ = 0;
  if (!huffman_dct_ || s.empty()) return;
  const unsigned count = byte_at(s, 0);
  if (count == 0 || s.size() < 1 + 2 * std::size_t{count} + 3) return;
  const unsigned ss = byte_at(s, 1 + 2 * count), se = byte_at(s, 2 + 2 * count);
  unsigned hmax = 1, vmax = 1;
  for (const auto& c : components_) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
  const auto up = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  std::uint64_t blocks = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned id = byte_at(s, 1 + 2 * i);
    const auto c = std::find_if(components_.begin(), components_.end(), [&](const Component& x) { return x.id == id; });
    if (c == components_.end()) return;
    if (count == 1) {
      // One component alone: its own blocks, each an MCU.
      blocks = up(up(std::uint64_t{width_} * c->h, hmax), 8) * up(up(std::uint64_t{height_} * c->v, vmax), 8);
      scan_mcus_ = blocks;
    } else {
      scan_mcus_ = up(width_, 8 * hmax) * up(height_, 8 * vmax);
      blocks += scan_mcus_ * c->h * c->v;
    }
  }
  // Each block's first coefficient is a Huffman code or a refining bit; the
  // others of a sequential scan need at least one more code. The later
  // coefficients of a progressive picture may skip runs of blocks at once.
  scan_min_bits_ = ss == 0 ? blocks * (se > 0 ? 2 : 1) : 0;
  in_scan_ = true;
}

void ContainerScan::jpeg_scan_end() {
  if (!in_scan_) return;
  in_scan_ = false;
  if (scan_bytes_ * 8 < scan_min_bits_) scan_ran_dry_ = true;
  // A marker after every interval of MCUs but the last.
  if (restart_interval_ > 0 && scan_mcus_ > 0 && scan_restarts_ < (scan_mcus_ - 1) / restart_interval_)
    scan_ran_dry_ = true;
}

// PNG and WebP alike: chunks of an 8-byte header and a body. A PNG's header
// is its length (big-endian) and type, its body followed by a CRC; a WebP's
// its type and size (little-endian), its body padded to an even size.
void ContainerScan::take_chunks(const unsigned char* p, std::size_t n) {
  while (n > 0 && !png_end_) {
    if (chunk_left_ > 0) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, n));
      // The padding byte after an odd size is not the profile's.
      const std::size_t icc = static_cast<std::size_t>(std::min<std::uint64_t>(icc_left_, k));
      webp_icc_.append(reinterpret_cast<const char*>(p), icc);
      icc_left_ -= icc;
      p += k;
      n -= k;
      chunk_left_ -= k;
      continue;
    }
    const std::size_t k = std::min<std::size_t>(8 - chunk_head_.size(), n);
    chunk_head_.append(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    if (chunk_head_.size() < 8) return;
    if (kind_ == Kind::png) {
      png_end_ = chunk_head_.compare(4, 4, "IEND") == 0;
      chunk_left_ = std::uint64_t{be32(chunk_head_, 0)} + 4;
    } else {
      const std::uint64_t size = le32(chunk_head_, 4);
      chunk_left_ = size + (size & 1);
      if (chunk_head_.compare(0, 4, "ICCP") == 0 && !webp_icc_seen_ && size <= kMaxWebpProfile) {
        webp_icc_seen_ = true;
        icc_left_ = size;
      }
    }
    chunk_head_.clear();
  }
}

bool ContainerScan::complete() const {
  switch (kind_) {
    case Kind::jpeg: return jpeg_end_ && !scan_ran_dry_;
    case Kind::png: return png_end_;
    case Kind::webp: return total_ >= riff_end_;
    case Kind::bmp: return bmp_end_ == 0 || total_ >= bmp_end_;
    default: return true;
  }
}

std::string ContainerScan::icc_profile() const {
  if (kind_ == Kind::webp) {
    // A chunk cut short by the end of the file is no profile.
    return icc_left_ == 0 ? webp_icc_ : std::string();
  }
  std::string out;
  for (const auto& chunk : icc_chunks_) {
    if (chunk.empty()) return {};  // a segment is missing
    out += chunk;
  }
  return out;
}

}  // namespace ingest
