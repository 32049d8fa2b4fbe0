// How the web process paints. WebKit paints with GL on worker threads; on a
// machine without a GPU, Mesa's software rasterisers (llvmpipe, softpipe,
// swrast) stand in, and then shader compilation and texture uploads hold
// frames back for hundreds of milliseconds (seconds on a cold start). There
// the view paints without GL instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace shell {

enum class Painting { gpu, software };

// What the start-up decision is made from.
struct PaintingFacts {
  // MORAVEL_PAINTING: "gpu" or "software" forces that mode (tests, benchmarks).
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

// The decision itself, from the facts alone.
Painting choose_painting(const PaintingFacts& facts);

// The facts of this process: its environment and /dev/dri. Costs a
// directory listing and an open() per render node, no GL.
PaintingFacts painting_facts();

// Applies the mode to the view's settings (main thread, before the view
// exists).
void apply_painting(Painting painting, WebKitSettings* settings);

std::string_view painting_name(Painting painting);

}  // namespace shell
