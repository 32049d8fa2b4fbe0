/*
 * Builds and runs the application's one window. Builder::build checks the context, picks the
 * painting, opens GTK and claims the data folder; a secondary start returns at once with no
 * window. Otherwise it runs the registrars, then builds the web context with the page scheme, the
 * bridge, the settings, the webview and the GTK window, wiring their signals to App::Impl.
 * App::run loads the start page and runs the main loop until on_window_destroy or request_exit
 * quits it. emit, queue_destroy_window and request_exit go through queue, which holds the App only
 * weakly.
 */
#include "host/shell/app.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/shell/app_impl.h"
#include "host/core/executor.h"
#include "host/core/folders.h"
#include "host/shell/blob_index.h"
#include "host/shell/file_answer.h"
#include "host/shell/painting.h"
#include "host/shell/theme.h"

namespace shell {

namespace {

// Enables one of WebKit's runtime features by identifier, when it exists.
void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  // Walks the whole list and enables each feature whose identifier matches; an identifier this
  // WebKit lacks changes nothing.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(f)) webkit_settings_set_feature_enabled(settings, f, TRUE);
  }
  webkit_feature_list_unref(features);
}

// Decodes each embedded icon as PNG. An icon that fails to decompress, load or decode is skipped,
// so the result may be nullptr and no icon is set. Each pixbuf in the list holds its own
// reference, which the caller drops.
GList* load_icons(const config::AppContext& ctx) {
  GList* list = nullptr;
  for (const config::EmbeddedFile* icon : ctx.icons) {
    auto bytes = config::decompress(*icon);
    if (!bytes) continue;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    GErrorPtr err;
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                                err.out()) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get())) list = g_list_append(list, g_object_ref(pb));
    } else {
      // The loader is closed on the failed path too, so it is never released while still open.
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
  }
  return list;
}

// TRUE keeps the window, and only when the listener called prevent_close. With no listener, the
// close goes ahead.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!impl->listener) return FALSE;
  WindowEvent event{WindowEventKind::CloseRequested};
  impl->listener(impl->app(), "main", event);
  return event.close_prevented ? TRUE : FALSE;
}

// A round trip to the view's web process for the window of file answers:
// the question goes after every byte WebKit sent before it, and the page's
// process answers in the order it was sent. It changes nothing there.
void ping_page(WebKitWebView* view, std::function<void()> answered) {
  webkit_web_view_can_execute_editing_command(
      view, WEBKIT_EDITING_COMMAND_COPY, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy of the function passed as user data, so it is freed after the
        // single callback.
        std::unique_ptr<std::function<void()>> answered(static_cast<std::function<void()>*>(data));
        // A failure (the web process ended) says as much: nothing more arrives.
        webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*answered)();
      },
      new std::function<void()>(std::move(answered)));
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // The ping captured this view, so it is cleared before the view goes.
  answer_window().set_ping({});
  // These are nulled so work still queued (emit, queue_destroy_window) finds no window and does
  // nothing.
  impl->window = nullptr;
  impl->webview = nullptr;
  impl->service_context.window = nullptr;
  impl->service_context.webview = nullptr;
  if (impl->listener) {
    WindowEvent event{WindowEventKind::Destroyed};
    impl->listener(impl->app(), "main", event);
  }
  // Quitting the loop returns App::run, which then answers exit_code.
  if (impl->loop) g_main_loop_quit(impl->loop);
}

// The page (or an automation session) closing its own view ends the window.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      // Only pages of kOrigin are loaded; any other address is ignored, not opened elsewhere.
      if (is_own_origin(uri)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // New windows are refused here, and on_create answers no view either, so the page stays in one
    // window.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// An automation session asking for a view gets the one existing view rather than a new one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App::Impl*>(data)->webview;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "moravel");
  config::SemVer v;
  config::parse_semver(config::kVersion, v);
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

bool is_own_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri), origin(kOrigin);
  if (u.substr(0, origin.size()) != origin) return false;
  return u.size() == origin.size() || u[origin.size()] == '/';
}

Builder& Builder::register_commands(Registrar registrar) {
  registrars_.push_back(std::move(registrar));
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
  listener_ = std::move(listener);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

App::App() : impl_(std::make_unique<Impl>()) {}
App::~App() {
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

// The order matters: the context is checked, then painting is exported before gtk_init_check, then
// the instance is claimed before any registrar or WebKit object exists.
std::shared_ptr<App> Builder::build(std::unique_ptr<config::AppContext> context, std::string& error) {
  if (!context || !context->files) {
    error = "no application context";
    return nullptr;
  }
  const Painting painting = choose_painting(painting_facts());
  export_painting(painting);
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return nullptr;
  }

  // The constructor is private and Builder is its friend. `self` lets queue and Impl::app() lock
  // the App without keeping it alive.
  std::shared_ptr<App> app(new App());
  App::Impl& impl = *app->impl_;
  impl.self = app;
  impl.context = std::move(context);
  const core::AppFolders folders = core::AppFolders::from_environment();
  // A second start on the same data folder touches nothing: the first one
  // presents its window, and this one runs no loop and ends with 0.
  impl.instance = Instance::claim(impl.context->config.identifier, folders);
  // A secondary returns a usable App with no window, so run skips the loop and answers 0.
  if (impl.instance->role() == Instance::Role::secondary) return app;
  impl.listener = listener_;
  impl.setup = setup_;
  // An exception from a registrar (two commands with one name, for instance) becomes `error` and a
  // nullptr App.
  try {
    for (auto& registrar : registrars_) registrar(impl.registry);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  impl.loop = g_main_loop_new(nullptr, FALSE);
  const config::AppContext& ctx = *impl.context;
  const config::WindowConfig& wc = ctx.config.window;

  // Storage is keyed by the page's origin and lives under our identifier.
  const std::string data_dir = folders.local_data + "/EBWebView";
  const std::string& cache_dir = folders.cache;
  // Indexing runs before the data manager and web context exist, so WebKit's storage has not
  // opened these databases yet.
  index_indexeddb_blob_records(data_dir);
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  impl.web_context = GObjectPtr<WebKitWebContext>(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  WebKitWebContext* wctx = impl.web_context.get();
  const char* languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(wctx, languages);
  // &impl is the scheme handler's data with no destroy notify; it stays valid as long as the App
  // does.
  webkit_web_context_register_uri_scheme(wctx, kScheme, handle_scheme_request, &impl, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(wctx), kScheme);

  // Automation is enabled merely by the variable being set, whatever its value.
  impl.automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (impl.automation) {
    webkit_web_context_set_automation_allowed(wctx, TRUE);
    g_signal_connect(wctx, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }

  impl.content_manager = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  install_bridge(impl);

  WebKitSettings* settings = webkit_settings_new();
  const char* devtools = std::getenv("MORAVEL_DEVTOOLS");
  // Developer extras are on only when MORAVEL_DEVTOOLS is exactly "1".
  webkit_settings_set_enable_developer_extras(settings, devtools && std::strcmp(devtools, "1") == 0);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  enable_feature(settings, "RequestIdleCallback");
  apply_painting(painting, settings);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  impl.webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
      "web-context", wctx,
      "user-content-manager", impl.content_manager.get(),
      "settings", settings,
      "website-policies", policies,
      "is-controlled-by-automation", impl.automation ? TRUE : FALSE,
      nullptr));
  // The view keeps its own references to these; the local ones are dropped here.
  g_object_unref(settings);
  g_object_unref(policies);
  // The last theme's background from the first frame, before the page paints.
  apply_kept_theme(impl.webview, folders);
  g_signal_connect(impl.webview, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.webview, "create", G_CALLBACK(on_create), &impl);
  g_signal_connect(impl.webview, "close", G_CALLBACK(on_view_close), &impl);
  // answer_window pings through this view; on_window_destroy clears it again.
  answer_window().set_ping([view = impl.webview](std::function<void()> answered) { ping_page(view, std::move(answered)); });

  impl.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(impl.window, wc.title.c_str());
  gtk_window_set_decorated(impl.window, wc.decorations ? TRUE : FALSE);
  gtk_window_set_default_size(impl.window, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(impl.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (wc.center) gtk_window_set_position(impl.window, GTK_WIN_POS_CENTER);
  // When no icon loads, nullptr skips both the set and the free.
  if (GList* icons = load_icons(ctx)) {
    gtk_window_set_icon_list(impl.window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.webview));
  g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete_event), &impl);
  g_signal_connect(impl.window, "destroy", G_CALLBACK(on_window_destroy), &impl);

  impl.service_context.window = impl.window;
  impl.service_context.webview = impl.webview;
  std::weak_ptr<App> weak = app;
  // The emitter holds only a weak pointer, so services keep no App alive; after the App is gone it
  // sends nothing.
  impl.service_context.emit = [weak](const std::string& event, const Json& payload) {
    if (auto a = weak.lock()) a->emit(event, payload);
  };
  impl.service_context.app = weak;
  // A later start of the program brings this window forward. This is skipped once the window is
  // destroyed.
  impl.instance->on_present([&impl] {
    if (impl.window) gtk_window_present(impl.window);
  });
  install_window_chrome(impl);
  install_page_recovery(impl);

  // A failed setup hook destroys the window, which runs on_window_destroy, and no App is returned.
  if (impl.setup && !impl.setup(*app)) {
    gtk_widget_destroy(GTK_WIDGET(impl.window));
    error = "the setup hook failed";
    return nullptr;
  }
  return app;
}

// Without a window (a secondary start), the page is not loaded and the loop not run. on_run_event
// still runs once, before the loop starts.
int App::run(const std::function<void()>& on_run_event) {
  Impl& impl = *impl_;
  if (impl.window) {
    const std::string start = std::string(kOrigin) + "/" + impl.context->config.window.url;
    webkit_web_view_load_uri(impl.webview, start.c_str());
    gtk_widget_show_all(GTK_WIDGET(impl.window));
    gtk_widget_grab_focus(GTK_WIDGET(impl.webview));
  }
  if (on_run_event) on_run_event();
  if (impl.window) g_main_loop_run(impl.loop);
  return impl.exit_code.load();
}

namespace {

// Always through the loop's queue, also from the main thread, so the caller
// finishes (and answers) first; nothing runs once the app is gone.
void queue(App::Impl& impl, std::function<void(App::Impl&)> fn) {
  // The raw Impl pointer is used only after the weak App locks, because Impl is owned by that App.
  core::Executor::post([app = impl.self, fn = std::move(fn), at = &impl] {
    if (auto keep = app.lock()) fn(*at);
  });
}

}  // namespace

// Always true. The script is built now on the caller's thread and evaluated later, only if the
// view still exists.
bool App::emit(const std::string& event, const Json& payload) {
  std::string script = event_script(event, payload);
  queue(*impl_, [script = std::move(script)](Impl& impl) {
    if (impl.webview)
      webkit_web_view_evaluate_javascript(impl.webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return true;
}

void App::queue_destroy_window(std::string_view label) {
  // Only the configured window's label is acted on; any other label is ignored.
  if (label != impl_->context->config.window.label) return;
  queue(*impl_, [](Impl& impl) {
    if (impl.window) gtk_widget_destroy(GTK_WIDGET(impl.window));
  });
}

void App::request_exit(int code) {
  // The code is stored before quitting, so run returns it once the loop ends.
  queue(*impl_, [code](Impl& impl) {
    impl.exit_code.store(code);
    g_main_loop_quit(impl.loop);
  });
}

}  // namespace shell
