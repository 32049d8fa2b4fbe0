// Identity, package information and the one window, fixed at build time and
// handed to the shell as part of the application context.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded.h"

namespace config {

inline constexpr std::string_view kProductName = "Moravel图册管理";
inline constexpr std::string_view kVersion = "1.0.5";
inline constexpr std::string_view kIdentifier = "com.moravel.photo";
inline constexpr std::string_view kAuthors = "moravel";
inline constexpr std::string_view kDescription = "Moravel图册管理 —— 本地优先的桌面照片管理工具";
inline constexpr std::string_view kPackageName = "app";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

// Parses "MAJOR.MINOR.PATCH" (decimal, no leading zeros but "0"); false when
// the text is anything else.
bool parse_semver(std::string_view text, SemVer& out);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1280, height = 800;
  int min_width = 1024, min_height = 680;
  bool center = true;
  bool decorations = false;
  bool drag_drop_enabled = false;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  WindowConfig window;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // PNG images for the window's icon list, smallest first; empty when the
  // build carries none (the window then keeps the theme's default icon).
  std::vector<const EmbeddedFile*> icons;
  const EmbeddedTable* files = nullptr;
};

// Builds the context. Throws std::runtime_error when it cannot be built.
std::unique_ptr<AppContext> build_app_context();

}  // namespace config
