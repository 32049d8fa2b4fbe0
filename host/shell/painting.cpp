/*
 * Decides how the web process paints. The facts are the environment and the openable render nodes
 * under /dev/dri. The mode is chosen by a fixed order of precedence and applied in one of two
 * places: the environment for cpu, the view's settings for none. gpu changes nothing.
 */
#include "host/shell/painting.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <webkit2/webkit2.h>

namespace shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps tolower's argument in range for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Returns true at the first renderD* entry that opens read-write. The descriptor is closed at
// once. A missing directory gives false.
bool openable_render_node(const char* dir_path) {
  DIR* dir = opendir(dir_path);
  if (!dir) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    if (std::string_view(entry->d_name).starts_with("renderD")) {
      const std::string path = std::string(dir_path) + "/" + entry->d_name;
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        found = true;
      }
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

Painting choose_painting(const PaintingFacts& facts) {
  // An unknown override value falls through to the checks below rather than failing.
  if (facts.override_mode) {
    const std::string mode = lower(*facts.override_mode);
    if (mode == "gpu") return Painting::gpu;
    if (mode == "cpu") return Painting::cpu;
    if (mode == "none") return Painting::none;
  }
  if (facts.always_software) {
    const std::string v = lower(*facts.always_software);
    // Example: "1" or "yes" gives cpu, while "", "0" and "FALSE" have no effect.
    if (!v.empty() && v != "0" && v != "false") return Painting::cpu;
  }
  if (facts.gallium_driver) {
    const std::string driver = lower(*facts.gallium_driver);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast") return Painting::cpu;
  }
  // With no software hint in the environment, the render node alone decides.
  return facts.render_node ? Painting::gpu : Painting::cpu;
}

PaintingFacts painting_facts() {
  PaintingFacts facts;
  facts.override_mode = env("MORAVEL_PAINTING");
  facts.always_software = env("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = env("GALLIUM_DRIVER");
  facts.render_node = openable_render_node("/dev/dri");
  return facts;
}

void export_painting(Painting painting) {
  // Read by the web process at its start; a value the user set stays.
  if (painting == Painting::cpu) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

void apply_painting(Painting painting, WebKitSettings* settings) {
  // Only none changes the settings; gpu and cpu keep WebKit's default policy.
  if (painting == Painting::none)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace shell
