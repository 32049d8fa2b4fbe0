// How the web process paints. WebKit paints with GL on worker threads; on a
// machine without a GPU, Mesa's software rasterisers (llvmpipe, softpipe,
// swrast) stand in, and then compiling the painting shaders and uploading
// textures holds frames back for hundreds of milliseconds (seconds on a cold
// start). There WebKit paints its tiles on the CPU and keeps GL only for
// compositing the layers, which keeps the slideshow's moving pictures
// smooth. Painting without GL at all (no compositing) starts with the
// shortest frames, but then every animation frame of a large picture is
// repainted on the page's thread: it stays an override for comparisons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace shell {

enum class Painting {
  gpu,   // WebKit's default: tiles painted and composited with GL
  cpu,   // tiles painted on the CPU, composited with GL
  none,  // no GL: no compositing, everything painted on the page's thread
};

// What the start-up decision is made from.
struct PaintingFacts {
  // MORAVEL_PAINTING: "gpu", "cpu" or "none" forces that mode (tests, benchmarks).
  std::optional<std::string> override_mode;
  // LIBGL_ALWAYS_SOFTWARE: Mesa picks a software rasteriser when it is set to
  // anything but "0" / "false".
  std::optional<std::string> always_software;
  // GALLIUM_DRIVER: Mesa's driver by name.
  std::optional<std::string> gallium_driver;
  // A DRM render node (/dev/dri/renderD*) this process can open: without
  // one, Mesa has nothing but a software rasteriser.
  bool render_node = false;
};

// The decision itself, from the facts alone: gpu with a hardware renderer,
// cpu with a software one, unless overridden.
Painting choose_painting(const PaintingFacts& facts);

// The facts of this process: its environment and /dev/dri. Costs a
// directory listing and an open() per render node, no GL.
PaintingFacts painting_facts();

// Puts the mode into the environment the web process inherits. Call before
// any other thread runs (before GTK starts).
void export_painting(Painting painting);

// Applies the mode to the view's settings (main thread, before the view exists).
void apply_painting(Painting painting, WebKitSettings* settings);

}  // namespace shell
