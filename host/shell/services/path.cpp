/*
 * Joins and normalizes POSIX-style paths as text alone, never consulting the disk, and answers the
 * page's path commands at once inside the handler. normalize drops empty and "." segments and
 * resolves ".." against earlier ones; join glues the non-empty parts with "/" and then normalizes.
 * folder maps a folder name onto one field of AppFolders, or null for any other name.
 */
#include "host/shell/services/path.h"

#include "host/core/names.h"
#include "host/shell/command_args.h"

namespace services::path {
using shell::Json;
using shell::Reply;

std::string normalize(std::string_view p) {
  if (p.empty()) return ".";
  const bool absolute = p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string c(p.substr(i, j - i));
    if (c.empty() || c == ".") {
    } else if (c == "..") {
      // ".." removes the previous segment unless there is none or it is itself ".."; a relative
      // path then keeps it and an absolute one drops it at the root, so "a/../../b" gives "../b"
      // and "/../x" gives "/x".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back("..");
    } else {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // A part starting with "/" is appended like any other, so {"a", "/b"} becomes "a//b" and
    // normalizes to "a/b".
    if (part.empty()) continue;
    if (out.empty() || out.back() == '/')
      out += part;
    else
      out += "/" + part;
  }
  return normalize(out);
}

const std::string* folder(const shell::AppFolders& f, std::string_view name) {
  if (name == "AppConfig") return &f.config;
  if (name == "AppData") return &f.data;
  if (name == "AppLocalData") return &f.local_data;
  if (name == "AppCache") return &f.cache;
  if (name == "AppLog") return &f.log;
  if (name == "Document") return &f.documents;
  if (name == "Home") return &f.home;
  if (name == "Executable") return &f.exe;
  return nullptr;
}

void register_path(shell::CommandRegistry& registry, const shell::AppFolders& folders) {
  auto reply_now = [&registry](const char* cmd, std::function<Reply(const shell::CommandArgs&)> fn) {
    std::string name = std::string("plugin:path|") + cmd;
    registry.add(name, [name, fn](shell::Context&, const Json& args, shell::Responder respond) {
      respond(fn(shell::CommandArgs(name, args)));
    });
  };
  reply_now("join", [](const shell::CommandArgs& args) -> Reply {
    auto parts = args.texts("paths");
    if (!parts) return parts.error();
    return Reply(join(*parts));
  });
  shell::AppFolders copy = folders;
  // The handler keeps its own copy of the folders, so it does not rely on the caller's object
  // outliving registration.
  reply_now("resolve_directory", [copy](const shell::CommandArgs& args) -> Reply {
    auto name = args.text("directory");
    if (!name) return name.error();
    const std::string* dir = folder(copy, *name);
    if (!dir || dir->empty()) return core::fail(core::Errc::invalid_argument, "未知的文件夹：" + *name);
    return Reply(core::name_to_text(*dir));
  });
}

}  // namespace services::path
