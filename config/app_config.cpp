/*
 * Parses the build-time version text and assembles the application context from the compile-time
 * identity constants and the embedded tables. build_app_context throws when the version does not
 * parse or when no web files are embedded.
 */
#include "config/app_config.h"

#include <stdexcept>

namespace config {

namespace {

// Accepts one to nine decimal digits, so the value stays below 10^9 and fits an unsigned. "0"
// passes but "07" does not.
bool parse_part(std::string_view part, unsigned& out) {
  if (part.empty() || part.size() > 9) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  unsigned v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool parse_semver(std::string_view text, SemVer& out) {
  SemVer v;
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view part = i < 2 ? text.substr(0, dot) : text;
    if (i < 2 && dot == std::string_view::npos) return false;
    if (!parse_part(part, *parts[i])) return false;
    if (i < 2) text.remove_prefix(dot + 1);
  }
  // out is written only when all three parts parse.
  out = v;
  return true;
}

std::unique_ptr<AppContext> build_app_context() {
  auto ctx = std::make_unique<AppContext>();
  ctx->config.product_name = std::string(kProductName);
  ctx->config.identifier = std::string(kIdentifier);
  ctx->config.window.title = std::string(kProductName);

  PackageInfo& pkg = ctx->package;
  pkg.name = std::string(kProductName);
  pkg.version_text = std::string(kVersion);
  if (!parse_semver(kVersion, pkg.version)) throw std::runtime_error("invalid package version");
  pkg.authors = std::string(kAuthors);
  pkg.description = std::string(kDescription);
  pkg.package_name = std::string(kPackageName);

  ctx->files = &embedded_files();
  for (const EmbeddedFile& icon : embedded_icons().files) ctx->icons.push_back(&icon);
  if (ctx->files->files.empty()) throw std::runtime_error("no embedded web files");
  return ctx;
}

}  // namespace config
