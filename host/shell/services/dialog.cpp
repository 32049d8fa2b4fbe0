#include "host/shell/services/dialog.h"

#include <sys/stat.h>

#include <gtk/gtk.h>
#include <glib.h>

#include "host/core/names.h"
#include "host/shell/services/common.h"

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
};

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array())
      for (const auto& e : *exts)
        if (e.is_string())
          gtk_file_filter_add_pattern(filter, case_insensitive_pattern(e.get<std::string>()).c_str());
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
  auto* pending = static_cast<Pending*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto paths = chosen(GTK_FILE_CHOOSER(dialog));
    if (!paths.empty()) {
      const bool folder = pending->action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      // What is picked to be read (photos, music, covers, a folder to import)
      // is granted read-only and kept for later runs; the file chosen to save
      // into and a folder picked to write into are writable for this run only.
      const bool writes = pending->action == GTK_FILE_CHOOSER_ACTION_SAVE || (folder && pending->write);
      const shell::GrantOptions options =
          writes ? shell::kWriteTargetGrant : shell::kSourceGrant;
      if (auto granted = pending->scope->allow_many(paths, folder && pending->recursive, options); !granted)
        g_printerr("%s\n", granted.message().c_str());
      // A folder the user picked here may be set up as the library (a move).
      if (folder)
        for (const auto& p : paths) pending->scope->note_picked_folder(p);
      if (pending->multiple) {
        answer = Json::array();
        for (auto& p : paths) answer.push_back(core::name_to_text(p));
      } else {
        answer = core::name_to_text(paths.front());
      }
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->respond(Reply(std::move(answer)));
  delete pending;
}

void run_chooser(shell::Context& ctx, shell::Scope& scope, const Json& args,
                 shell::Responder respond, GtkFileChooserAction action) {
  const bool directory = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  std::string title = string_arg(args, "title").value_or(save ? "保存" : directory ? "选择文件夹" : "打开");
  const char* accept = save ? "保存(_S)" : directory ? "选择(_S)" : "打开(_O)";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), ctx.window, action, "取消(_C)",
                                                  GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  const bool multiple = !save && !directory && bool_arg(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, args);
  // Without a folder to start in, GTK opens "Recent", where a folder cannot
  // be chosen at all.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (auto text = string_arg(args, "defaultPath"); text && !text->empty()) {
    const std::optional<std::string> def = core::text_to_name(*text);
    if (is_dir(*def)) {
      gtk_file_chooser_set_current_folder(chooser, def->c_str());
    } else {
      auto slash = def->rfind('/');
      std::string folder = slash == std::string::npos ? "" : def->substr(0, slash ? slash : 1);
      // The proposed name is shown to the user: its text, not its bytes.
      std::string name = text->substr(text->rfind('/') == std::string::npos ? 0 : text->rfind('/') + 1);
      if (!folder.empty() && is_dir(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      if (save && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
  }
  auto* pending = new Pending{&scope, std::move(respond), action, multiple,
                              bool_arg(args, "recursive"), bool_arg(args, "write")};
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

void run_message(shell::Context& ctx, const Json& args, shell::Responder respond) {
  auto text = string_arg(args, "message");
  if (!text) {
    respond(missing_argument("message"));
    return;
  }
  std::string kind = string_arg(args, "kind").value_or("info");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(ctx.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", text->c_str());
  if (auto title = string_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  auto* pending = new PendingMessage;
  pending->respond = std::move(respond);
  auto buttons = args.find("buttons");
  if (buttons != args.end() && buttons->is_object()) {
    pending->labelled = true;
    pending->yes = buttons->value("yes", std::string("Yes"));
    pending->no = buttons->value("no", std::string("No"));
    pending->cancel = buttons->value("cancel", std::string("Cancel"));
    gtk_dialog_add_button(GTK_DIALOG(dialog), pending->cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), pending->no.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), pending->yes.c_str(), GTK_RESPONSE_YES);
    // Return on an unfocused dialog must not overwrite anything.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  } else {
    if (auto cancel = string_arg(args, "cancelLabel"))
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), string_arg(args, "okLabel").value_or("确定").c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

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
  registry.add("plugin:dialog|open", [s](shell::Context& ctx, const Json& args, shell::Responder r) {
    run_chooser(ctx, *s, args, std::move(r),
                bool_arg(args, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN);
  });
  registry.add("plugin:dialog|save", [s](shell::Context& ctx, const Json& args, shell::Responder r) {
    run_chooser(ctx, *s, args, std::move(r), GTK_FILE_CHOOSER_ACTION_SAVE);
  });
  registry.add("plugin:dialog|message", [](shell::Context& ctx, const Json& args, shell::Responder r) {
    run_message(ctx, args, std::move(r));
  });
}

}  // namespace services::dialog
