// What an animation will cost before any decoder sees it. GdkPixbuf's GIF
// and WebP loaders decode every frame of an animation, each at the size of
// the whole canvas, so a file of a few hundred bytes can ask for gigabytes.
// FrameScan walks the container as the bytes stream in (GIF: its blocks;
// WebP: the RIFF chunks VP8X, ANIM and ANMF), counts the frames and the
// canvas, and keeps only the bytes the first frame needs: a thumbnail or a
// copy is made from the file cut to its first frame.
// Any other picture (and a WebP that is not animated) is not held: the scan
// says so as soon as the first bytes show it.
// Neutral code; one scan per file, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ingest {

class FrameScan {
 public:
  // The next bytes of the file.
  void take(const unsigned char* data, std::size_t size);

  // Not an animation: the bytes taken so far are in release_held(), and the
  // rest of the file goes to the decoder as it is.
  bool passing() const { return mode_ == Mode::passing; }
  // A GIF or an animated WebP: decoded from first_frame() once all is read.
  bool animated() const { return mode_ == Mode::gif || mode_ == Mode::webp; }
  // The bytes taken so far (while undecided, or once passing), handed over:
  // once passing, the rest of the file is not given to the scan.
  std::string release_held();

  // Width × height of the canvas (every frame's extent included).
  std::uint64_t canvas_pixels() const { return canvas_w_ * canvas_h_; }
  std::uint64_t canvas_width() const { return canvas_w_; }
  std::uint64_t canvas_height() const { return canvas_h_; }
  // A GIF (as opposed to an animated WebP).
  bool gif() const { return mode_ == Mode::gif; }
  // The frames counted so far.
  std::uint64_t frames() const { return frames_; }
  // The pixels the decoder would make for every frame: the canvas once per frame.
  std::uint64_t decoded_pixels() const;

  // After the last bytes: false when a GIF ended inside one of its blocks (a
  // frame or a table cut short). A GIF that ends between blocks without its
  // trailer is whole, as every viewer takes it.
  bool ended_cleanly() const;

  // After the last bytes: the file cut after its first frame, a well-formed
  // GIF or WebP (the whole prefix when the file ended before that).
  std::string first_frame() const;

 private:
  enum class Mode { undecided, passing, gif, webp };
  enum class Step {
    magic, gif_header, gif_block, gif_ext_label, gif_image, gif_lzw, gif_sub_block,
    riff_header, chunk_header, vp8x, anmf, done
  };

  void step();
  void expect(Step next, std::size_t bytes) {
    step_ = next;
    need_ = bytes;
    head_.clear();
  }
  void pass();
  void grow_canvas(std::uint64_t w, std::uint64_t h);
  void gif_frame_done();

  Mode mode_ = Mode::undecided;
  Step step_ = Step::magic;
  std::size_t need_ = 4;        // bytes the current step reads into head_
  std::string head_;
  std::uint64_t skip_ = 0;      // bytes to pass over before the next step
  bool keeping_ = true;         // bytes still belong to the first frame's prefix
  bool in_image_ = false;       // the GIF sub-blocks being read are a frame's pixels
  bool first_chunk_ = true;
  std::uint64_t chunk_left_ = 0;  // the WebP chunk being read, padding included
  std::string kept_;
  std::uint64_t canvas_w_ = 0;
  std::uint64_t canvas_h_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace ingest
