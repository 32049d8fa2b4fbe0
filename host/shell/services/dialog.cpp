#include "host/shell/services/dialog.h"

#include <sys/stat.h>

#include <array>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <gtk/gtk.h>
#include <glib.h>

#include "host/core/names.h"
#include "host/shell/command_args.h"
#include "host/shell/services/worker.h"

namespace services::dialog {
namespace {

using shell::Json;
using shell::Reply;

struct Pending {
  shell::Scope* scope;
  shell::Responder respond;
  GtkFileChooserAction action;
  bool multiple;
  bool recursive;
  // A folder picked to write into (an export target), not to read from.
  bool write;
  // A folder picked to hold the library.
  bool library;
};

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file filter as the page names it: {name, extensions}.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

core::Result<std::vector<Filter>> filters_of(const shell::CommandArgs& args) {
  std::vector<Filter> out;
  if (args.raw("filters").is_null()) return out;
  auto list = args.objects("filters");
  if (!list) return list.error();
  for (const auto& f : *list) {
    auto name = f.text_or("name", "");
    if (!name) return name.error();
    auto exts = f.optional_texts("extensions");
    if (!exts) return exts.error();
    out.push_back({std::move(*name), exts->value_or(std::vector<std::string>{})});
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* list = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = list; l; l = l->next) {
    out.emplace_back(static_cast<char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(list);
  return out;
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Picked picked;
  if (response == GTK_RESPONSE_ACCEPT) picked.paths = chosen(GTK_FILE_CHOOSER(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  picked.folder = pending->action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  picked.recursive = picked.folder && pending->recursive;
  picked.multiple = pending->multiple;
  picked.writes = pending->action == GTK_FILE_CHOOSER_ACTION_SAVE || (picked.folder && pending->write);
  picked.library = picked.folder && pending->library;
  answer_picked(*pending->scope, std::move(picked), std::move(pending->respond));
}

// What the page asks of a file chooser, read before it opens.
struct ChooserArgs {
  std::optional<std::string> title, default_path;
  std::vector<Filter> filters;
  bool multiple = false, recursive = false, write = false, library = false;
};

core::Result<ChooserArgs> chooser_args(const shell::CommandArgs& args) {
  ChooserArgs out;
  auto title = args.optional_text("title");
  if (!title) return title.error();
  out.title = std::move(*title);
  auto default_path = args.optional_text("defaultPath");
  if (!default_path) return default_path.error();
  out.default_path = std::move(*default_path);
  auto filters = filters_of(args);
  if (!filters) return filters.error();
  out.filters = std::move(*filters);
  for (auto [name, flag] : {std::pair{"multiple", &out.multiple},
                            {"recursive", &out.recursive},
                            {"write", &out.write},
                            {"library", &out.library}}) {
    auto value = args.flag_or(name, false);
    if (!value) return value.error();
    *flag = *value;
  }
  return out;
}

// Where a chooser starts: the folder to show ("" for the home folder) and,
// for a save, the name it proposes. Looked up on the disk, so off the main
// loop.
struct ChooserStart {
  std::string folder;
  std::string name;
};

ChooserStart chooser_start(const std::optional<std::string>& default_path, bool save) {
  ChooserStart out;
  if (!default_path || default_path->empty()) return out;
  const std::string def = core::text_to_name(*default_path);
  if (is_dir(def)) {
    out.folder = def;
    return out;
  }
  auto slash = def.rfind('/');
  std::string folder = slash == std::string::npos ? "" : def.substr(0, slash ? slash : 1);
  if (!folder.empty() && is_dir(folder)) out.folder = std::move(folder);
  // The proposed name is shown to the user: its text, not its bytes.
  const auto text_slash = default_path->rfind('/');
  if (save) out.name = default_path->substr(text_slash == std::string::npos ? 0 : text_slash + 1);
  return out;
}

void run_chooser(shell::Context& ctx, shell::Scope& scope, const ChooserArgs& args, const ChooserStart& start,
                 shell::Responder respond, GtkFileChooserAction action) {
  const bool directory = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // A pick for the library is the user's choice of a library: the dialog
  // says so in the host's own words, whatever the page asks it to say.
  const bool library = directory && args.library;
  std::string title = library ? kLibraryPickTitle : args.title.value_or(save ? "保存" : directory ? "选择文件夹" : "打开");
  const char* accept = library ? kLibraryPickAccept : save ? "保存(_S)" : directory ? "选择(_S)" : "打开(_O)";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), ctx.window, action, "取消(_C)",
                                                  GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  const bool multiple = !save && !directory && args.multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, args.filters);
  // Without a folder to start in, GTK opens "Recent", where a folder cannot
  // be chosen at all.
  gtk_file_chooser_set_current_folder(chooser, start.folder.empty() ? g_get_home_dir() : start.folder.c_str());
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  auto* pending = new Pending{&scope, std::move(respond), action, multiple, args.recursive, args.write, args.library};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_widget_show(dialog);
}

struct PendingMessage {
  shell::Responder respond;
  // With three buttons the answer is the chosen label; otherwise true for OK.
  bool labelled = false;
  std::string yes, no, cancel;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (pending->labelled) {
    // The close button and Escape arrive as DELETE_EVENT: they mean cancel.
    const std::string& label = response == GTK_RESPONSE_YES ? pending->yes
                               : response == GTK_RESPONSE_NO ? pending->no
                                                             : pending->cancel;
    pending->respond(Reply(Json(label)));
  } else {
    pending->respond(Reply(response == GTK_RESPONSE_OK));
  }
  delete pending;
}

// What the page asks of a message dialog, read before it opens.
struct MessageArgs {
  std::string text, kind, ok_label;
  std::optional<std::string> title, cancel_label;
  // With three buttons: their labels.
  std::optional<std::array<std::string, 3>> buttons;  // yes, no, cancel
};

core::Result<MessageArgs> message_args(const shell::CommandArgs& args) {
  MessageArgs out;
  auto text = args.text("message");
  if (!text) return text.error();
  out.text = std::move(*text);
  for (auto [name, fallback, into] : {std::tuple{"kind", "info", &out.kind}, {"okLabel", "确定", &out.ok_label}}) {
    auto value = args.text_or(name, fallback);
    if (!value) return value.error();
    *into = std::move(*value);
  }
  for (auto [name, into] : {std::pair{"title", &out.title}, {"cancelLabel", &out.cancel_label}}) {
    auto value = args.optional_text(name);
    if (!value) return value.error();
    *into = std::move(*value);
  }
  auto buttons = args.optional_object("buttons");
  if (!buttons) return buttons.error();
  if (*buttons) {
    std::array<std::string, 3> labels;
    const std::array<std::pair<const char*, const char*>, 3> names{{{"yes", "Yes"}, {"no", "No"}, {"cancel", "Cancel"}}};
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto label = (*buttons)->text_or(names[i].first, names[i].second);
      if (!label) return label.error();
      labels[i] = std::move(*label);
    }
    out.buttons = std::move(labels);
  }
  return out;
}

void run_message(shell::Context& ctx, const MessageArgs& args, shell::Responder respond) {
  GtkMessageType type = args.kind == "warning" ? GTK_MESSAGE_WARNING
                        : args.kind == "error" ? GTK_MESSAGE_ERROR
                                               : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(ctx.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", args.text.c_str());
  if (args.title) gtk_window_set_title(GTK_WINDOW(dialog), args.title->c_str());
  auto* pending = new PendingMessage;
  pending->respond = std::move(respond);
  if (args.buttons) {
    pending->labelled = true;
    pending->yes = (*args.buttons)[0];
    pending->no = (*args.buttons)[1];
    pending->cancel = (*args.buttons)[2];
    gtk_dialog_add_button(GTK_DIALOG(dialog), pending->cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), pending->no.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), pending->yes.c_str(), GTK_RESPONSE_YES);
    // Return on an unfocused dialog must not overwrite anything.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  } else {
    if (args.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), args.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), args.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

void answer_picked(shell::Scope& scope, Picked picked, shell::Responder respond) {
  if (picked.paths.empty()) return respond(shell::Reply(nullptr));
  // Granting resolves the paths, and the grants kept for later runs are
  // written (and flushed) at once: off the main loop.
  services::run_off_main(
      [s = &scope, picked = std::move(picked)]() -> shell::Reply {
        // What is picked to be read (photos, music, covers, a folder to
        // import) is granted read-only and kept for later runs; the file
        // chosen to save into and a folder picked to write into are
        // writable for this run only.
        // A folder the user picked for the library may become it (the
        // set-up screen, a move), and is granted for this run only, until a
        // library is accepted; one picked to import from or to export into
        // is for that alone.
        const shell::GrantOptions options = picked.writes ? shell::kWriteTargetGrant : shell::kSourceGrant;
        auto granted = picked.library ? s->allow_library_pick(picked.paths, picked.writes)
                                      : s->allow_many(picked.paths, picked.recursive, options);
        if (!granted) return core::prefixed("无法授权访问所选的位置：", granted.error());
        if (!picked.multiple) return Json(core::name_to_text(picked.paths.front()));
        Json answer = Json::array();
        for (const auto& p : picked.paths) answer.push_back(core::name_to_text(p));
        return answer;
      },
      std::move(respond));
}

std::string case_insensitive_pattern(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty() || extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Taken literally.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void register_dialog(shell::CommandRegistry& registry, shell::Scope& scope) {
  shell::Scope* s = &scope;
  for (const char* name : {"plugin:dialog|open", "plugin:dialog|save"}) {
    const bool save = std::string_view(name) == "plugin:dialog|save";
    registry.add(name, [s, name, save](shell::Context& ctx, const Json& json, shell::Responder r) {
      shell::CommandArgs args(name, json);
      auto read = chooser_args(args);
      if (!read) return r(read.error());
      auto directory = save ? core::Result<bool>(false) : args.flag_or("directory", false);
      if (!directory) return r(directory.error());
      const GtkFileChooserAction action = save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                          : *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
      // The folder to start in is looked up off the main loop; the chooser
      // opens on it.
      services::handle_off_main(
          [c = &ctx, s, read = std::make_shared<ChooserArgs>(std::move(*read)), action](shell::Responder answer) {
            auto start = std::make_shared<ChooserStart>(chooser_start(read->default_path, action == GTK_FILE_CHOOSER_ACTION_SAVE));
            services::on_main([c, s, read, start, action, answer = std::move(answer)]() mutable {
              run_chooser(*c, *s, *read, *start, std::move(answer), action);
            });
          },
          std::move(r));
    });
  }
  registry.add("plugin:dialog|message", [](shell::Context& ctx, const Json& json, shell::Responder r) {
    auto read = message_args(shell::CommandArgs("plugin:dialog|message", json));
    if (!read) return r(read.error());
    run_message(ctx, *read, std::move(r));
  });
}

}  // namespace services::dialog
