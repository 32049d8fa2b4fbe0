// What a picture file's own structure says as its bytes stream in: whether
// the file reaches the end of its picture data, and the colour profile that
// the decoders do not report.
// The decoders fill what they never received with grey or black and call
// the picture whole; a file cut short is known here instead:
// - JPEG: its end marker (EOI) after the first scan; bytes after it are
//   ignored, as are stray bytes between segments (viewers skip them too).
//   A scan whose data ends before its blocks do (the decoder warns that the
//   data ran out, and goes on with grey) makes the file as unreadable: a
//   Huffman-coded scan too short for the fewest bits its blocks take (each
//   block's first coefficient takes a bit, a sequential block's others one
//   more), or with fewer restart markers than its restart interval asks for;
// - PNG: its IEND chunk;
// - WebP: as many bytes as its RIFF header announces;
// - BMP: the rows its header announces (the last row's padding may be
//   missing), for uncompressed pixels; compressed ones by their stated size;
// - GIF is judged by its frame scan (FrameScan::ended_cleanly).
// The profile comes from a JPEG's APP2 "ICC_PROFILE" segments (in the order
// of their sequence numbers) or a WebP's ICCP chunk; a PNG's is read by its
// decoder.
// Neutral code; one scan per file, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ingest {

class ContainerScan {
 public:
  // The next bytes of the file.
  void take(const unsigned char* data, std::size_t size);

  // After the last bytes: false when the file ended before its picture data
  // did. Formats not judged here (GIF, anything unknown) count as whole.
  bool complete() const;
  // After the last bytes: the embedded colour profile, or "".
  std::string icc_profile() const;

 private:
  enum class Kind { undecided, jpeg, png, webp, bmp, other };
  enum class Jpeg { marker_ff, marker_code, length, payload, entropy, entropy_ff, done };

  void decide();
  void take_jpeg(const unsigned char* p, std::size_t n);
  void take_chunks(const unsigned char* p, std::size_t n);
  void jpeg_segment_done();
  void jpeg_frame(const std::string& payload);
  void jpeg_scan_start(const std::string& payload);
  void jpeg_scan_end();

  Kind kind_ = Kind::undecided;
  std::string head_;  // the first bytes, until the kind is known (and a BMP's header)
  std::uint64_t total_ = 0;

  // JPEG
  Jpeg jstate_ = Jpeg::marker_ff;
  unsigned marker_ = 0;
  std::string seg_;            // the length field, then an APP2 segment's payload
  std::uint64_t seg_left_ = 0;
  bool seen_sos_ = false;
  bool jpeg_end_ = false;
  // The frame of a Huffman-coded DCT picture (the only kind judged by its
  // scans): its size and each component's id and sampling factors.
  struct Component {
    unsigned id, h, v;
  };
  bool huffman_dct_ = false;
  unsigned width_ = 0, height_ = 0;
  std::vector<Component> components_;
  unsigned restart_interval_ = 0;
  // The scan being read: the fewest bits it takes, its MCUs, and what came.
  bool in_scan_ = false;
  std::uint64_t scan_min_bits_ = 0;
  std::uint64_t scan_mcus_ = 0;
  std::uint64_t scan_bytes_ = 0;
  std::uint64_t scan_restarts_ = 0;
  bool scan_ran_dry_ = false;
  std::vector<std::string> icc_chunks_;  // by sequence number - 1

  // PNG and WebP: chunk headers and what is left of the chunk being passed
  std::string chunk_head_;
  std::uint64_t chunk_left_ = 0;
  bool png_end_ = false;
  std::uint64_t riff_end_ = 0;
  bool webp_icc_seen_ = false;
  std::uint64_t icc_left_ = 0;  // bytes of the ICCP chunk still to come
  std::string webp_icc_;

  // BMP: the file size its header implies (0: not judged)
  std::uint64_t bmp_end_ = 0;
};

}  // namespace ingest
