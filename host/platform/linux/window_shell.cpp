#include "host/platform/linux/window_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "host/menu.h"
#include "host/platform/linux/save_dialog_gtk.h"
#include "host/platform/linux/shell_text.h"
#include "host/startup.h"
#include "host/ui_files.h"
#include "host/window_placement.h"

namespace veltrin::host {
namespace {

constexpr const char* kWindowTitle = "Veltrin Mail";
constexpr const char* kDemoWindowTitle = "Veltrin Mail — demo";
constexpr int kDefaultWidth = 1440;
constexpr int kDefaultHeight = 900;
constexpr int kMinimumWidth = 1000;
constexpr int kMinimumHeight = 640;
constexpr const char* kStartPage = "veltrin://app/index.html";
constexpr const char* kMenuIdentifierKey = "veltrin-menu-identifier";

// Runs `work` once on the GTK main thread, after everything queued before it. Safe from any thread:
// the default main context is thread-safe, and sources of equal priority run in the order added.
void post_to_main_thread(std::function<void()> work) {
  auto* queued = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page's end of the bridge. Frames may be sent from any thread; each reaches the page on the main
// thread, in the order sent, for as long as the web view exists. Shared with every pending send, so
// a reply that finishes after the window has gone finds the channel detached instead of freed.
class PageChannel {
 public:
  // Main thread only.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; }

  static void send(const std::shared_ptr<PageChannel>& channel, std::string_view frame) {
    post_to_main_thread([channel, script = page_receive_script(frame)] {
      if (channel->view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(channel->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  WebKitWebView* view_ = nullptr;
};

struct Shell {
  explicit Shell(HostApp& app) : app(app), bridge(app.table, app.loop, post_to_main_thread) {}

  HostApp& app;
  Bridge bridge;
  std::shared_ptr<PageChannel> page = std::make_shared<PageChannel>();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Test hook: where to save the screenshot taken at the first `ready`.
  std::optional<std::string> smoke_png;
  // With it, the screenshot waits (up to 60 s) until the page holds an element matching this CSS
  // selector (and, when given, whose text matches `smoke_text`, a regular expression), so that it
  // shows the screen that selector names rather than the first frame.
  std::optional<std::string> smoke_selector;
  std::string smoke_text;
  bool smoke_started = false;
  long long ready_after_ms = 0;
  long long shown_after_ms = 0;
  int exit_status = 0;
};

// Milliseconds since this process started, from the kernel's record of its start; 0 if unreadable.
long long milliseconds_since_process_start() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto start_ticks = process_start_ticks(stat);
  long ticks_per_second = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (!start_ticks || ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  return now_ms - *start_ticks * 1000 / ticks_per_second;
}

// ---- Interface files --------------------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Serves a page address from the files embedded in the executable, with the interface's
// content-security policy as a response header (the page repeats it in a meta tag).
void serve_interface_file(WebKitURISchemeRequest* request, gpointer) {
  auto path = interface_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    finish_with_error(request, "no such interface file");
    return;
  }
  UiFile file = ui_file(*path);
  GBytes* bytes = g_bytes_new(file.body.data(), file.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string policy(ui_content_security_policy());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "Content-Type", file.mime_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The page never navigates away from the interface: links are handed to the interface, which opens
// them in the browser. Frames inside the page (message bodies) load as about:srcdoc or about:blank.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (interface_path(uri) || uri.starts_with("about:")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- The bridge ---------------------------------------------------------------------------------

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;  // frames are JSON text; anything else is not a frame
  char* text = jsc_value_to_string(value);
  std::shared_ptr<PageChannel> page = shell->page;
  shell->bridge.receive(text, [page](std::string frame) { PageChannel::send(page, frame); });
  g_free(text);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    std::fprintf(stderr, "veltrin: could not take the window snapshot: %s\n", error->message);
    g_error_free(error);
    shell->exit_status = 1;
  } else {
    cairo_status_t status = cairo_surface_write_to_png(surface, shell->smoke_png->c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "veltrin: could not write %s: %s\n", shell->smoke_png->c_str(),
                   cairo_status_to_string(status));
      shell->exit_status = 1;
    } else {
      std::printf("window ready after %lld ms\n", shell->ready_after_ms);
      std::fflush(stdout);
    }
  }
  gtk_main_quit();
}

void take_snapshot(Shell& shell) {
  if (shell.view == nullptr) return;
  webkit_web_view_get_snapshot(shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, &shell);
}

void on_frame_painted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (shell->smoke_selector) {
    if (error != nullptr) {
      std::fprintf(stderr, "veltrin: the window never showed %s: %s\n", shell->smoke_selector->c_str(), error->message);
      g_error_free(error);
      shell->exit_status = 1;
      gtk_main_quit();
      return;
    }
    shell->shown_after_ms = milliseconds_since_process_start();
    std::printf("window shows %s after %lld ms\n", shell->smoke_selector->c_str(), shell->shown_after_ms);
    std::fflush(stdout);
  }
  if (error != nullptr) g_error_free(error);
  take_snapshot(*shell);
}

// The page draws its first frame, reports `ready`, and draws what the answer lets it show. The
// picture is taken one painted frame after that answer has reached the page, so that it shows the
// page as the user first sees it settle.
void on_page_ready(Shell& shell) {
  if (!shell.smoke_png || shell.smoke_started || shell.view == nullptr) return;
  shell.smoke_started = true;
  shell.ready_after_ms = milliseconds_since_process_start();
  // Posted again so that it runs after the delivery of the answer, which was queued after this step.
  post_to_main_thread([&shell] {
    if (shell.view == nullptr) return;
    static constexpr char kAfterNextPaint[] =
        "await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));";
    // The selector arrives as an argument, never as script text.
    static constexpr char kAfterSelectorPainted[] =
        "const until = Date.now() + 60000;"
        "const wanted = new RegExp(text);"
        "const shown = () => { const found = document.querySelector(selector);"
        "  return found !== null && wanted.test(found.textContent ?? ''); };"
        "while (!shown()) {"
        "  if (Date.now() > until) throw new Error('timed out');"
        "  await new Promise((resolve) => setTimeout(resolve, 20));"
        "}"
        "await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));";
    if (!shell.smoke_selector) {
      webkit_web_view_call_async_javascript_function(shell.view, kAfterNextPaint, -1, nullptr, nullptr, nullptr,
                                                     nullptr, on_frame_painted, &shell);
      return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "selector", g_variant_new_string(shell.smoke_selector->c_str()));
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(shell.smoke_text.c_str()));
    webkit_web_view_call_async_javascript_function(shell.view, kAfterSelectorPainted, -1,
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   on_frame_painted, &shell);
  });
}

// ---- Menu ---------------------------------------------------------------------------------------

void on_menu_item_activated(GtkMenuItem* item, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  const auto* identifier = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdentifierKey));
  if (identifier != nullptr && is_valid_event_name(identifier)) bridge->emit(identifier, Json::object());
}

Result<void> append_menu_entries(GtkMenuShell* parent, const std::vector<MenuEntry>& entries,
                                 GtkAccelGroup* accelerators, Bridge& bridge) {
  for (const MenuEntry& entry : entries) {
    GtkWidget* widget = entry.kind == MenuEntry::Kind::kSeparator ? gtk_separator_menu_item_new()
                                                                  : gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(widget, entry.enabled);
    gtk_menu_shell_append(parent, widget);  // the parent owns it from here, also on failure below
    if (entry.kind == MenuEntry::Kind::kSubmenu) {
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      VELTRIN_TRY(append_menu_entries(GTK_MENU_SHELL(submenu), entry.children, accelerators, bridge));
    } else if (entry.kind == MenuEntry::Kind::kItem) {
      g_object_set_data_full(G_OBJECT(widget), kMenuIdentifierKey, g_strdup(entry.identifier.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item_activated), &bridge);
      if (!entry.accelerator.empty()) {
        auto notation = gtk_accelerator(entry.accelerator);
        guint key = 0;
        GdkModifierType modifiers{};
        if (notation) gtk_accelerator_parse(notation->c_str(), &key, &modifiers);
        if (key == 0) return Error("menu item \"" + entry.text + "\" has an unusable accelerator " + entry.accelerator);
        gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
      }
    }
  }
  return {};
}

// GTK has no default application menu, so the app's items make up the whole menu bar. Its
// accelerators are the only keys GTK takes before the page: every other shortcut is the page's.
Result<GtkWidget*> build_menu_bar(GtkWindow* window, Bridge& bridge) {
  Menu menu;
  add_app_menu_items(menu);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  g_object_unref(accelerators);  // the window holds it
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_ref_sink(bar);
  auto appended = append_menu_entries(GTK_MENU_SHELL(bar), menu, accelerators, bridge);
  if (!appended.ok()) {
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    return std::move(appended).error();
  }
  return bar;
}

// ---- Window -------------------------------------------------------------------------------------

// Centres the window on the primary monitor when no monitor shows any of it, as happens when it was
// last on a monitor that is gone. GDK reports both rectangles in the same (logical) coordinates, so
// the overlap test gives the same answer as it would in device pixels.
void keep_window_reachable(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  std::vector<Rectangle> monitors;
  for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, index), &area);
    monitors.push_back({area.x, area.y, area.width, area.height});
  }
  if (window_reachable({frame.x, frame.y, frame.width, frame.height}, monitors)) return;

  GdkMonitor* target = gdk_display_get_primary_monitor(display);
  if (target == nullptr && gdk_display_get_n_monitors(display) > 0) target = gdk_display_get_monitor(display, 0);
  if (target == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(target, &area);
  gtk_window_move(window, area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
}

WebKitWebView* create_web_view(Shell& shell) {
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (shell.app.folders.data / "webview").c_str(),
                                      "base-cache-directory", (shell.app.folders.cache / "webview").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Everything is served from memory: keep no page cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::string scheme(kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_interface_file, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before registering, so no message can arrive unheard.
  g_signal_connect(content, "script-message-received::bridge", G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler(content, "bridge");

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The smoke run's only view of page errors is the process output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.smoke_png.has_value());
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  return view;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->page->detach();
  shell->window = nullptr;
  shell->view = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// The set-up step: runs once the window exists and before the page can send a command.
Result<void> set_up(Shell& shell, GtkWidget* layout) {
  prepare_folders(shell.app.folders);
  // WebKit keeps its cookies in the file start-up has just deleted, so none outlive a run.
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(shell.view)),
      (shell.app.folders.cache / ".cookies").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  GtkWidget* bar = VELTRIN_TRY(build_menu_bar(GTK_WINDOW(shell.window), shell.bridge));
  gtk_box_pack_start(GTK_BOX(layout), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(layout), bar, 0);
  gtk_widget_show_all(bar);
  g_object_unref(bar);
  keep_window_reachable(GTK_WINDOW(shell.window));
  return {};
}

}  // namespace

int run_window(HostApp& app) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("veltrin: cannot open the display; use --serve to run without a window\n", stderr);
    return 1;
  }
  Shell shell(app);
  if (const char* smoke = std::getenv("VELTRIN_WINDOW_SMOKE"); smoke != nullptr && *smoke != '\0') {
    shell.smoke_png = smoke;
    if (const char* selector = std::getenv("VELTRIN_WINDOW_SMOKE_SELECTOR"); selector != nullptr && *selector != '\0') {
      shell.smoke_selector = selector;
    }
    if (const char* text = std::getenv("VELTRIN_WINDOW_SMOKE_TEXT"); text != nullptr) shell.smoke_text = text;
  }
  app.quit = [] {
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  };
  // Called inside Bridge::receive, just before the answer to `ready` is handed to the page channel;
  // posting keeps the smoke hook's own queued steps behind that answer.
  shell.bridge.on_ready([&shell] { post_to_main_thread([&shell] { on_page_ready(shell); }); });
  int listener = shell.bridge.add_listener([page = shell.page](std::string frame) { PageChannel::send(page, frame); });
  if (app.bridge_ready) app.bridge_ready(shell.bridge);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), app.demo ? kDemoWindowTitle : kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(shell.window), kDefaultWidth, kDefaultHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMinimumWidth;
  minimum.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroyed), &shell);

  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(shell.window), layout);
  shell.view = create_web_view(shell);
  shell.page->attach(shell.view);
  gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(shell.view), TRUE, TRUE, 0);
  gtk_widget_show_all(shell.window);

  if (auto ready = set_up(shell, layout); !ready.ok()) {
    std::fprintf(stderr, "veltrin: %s\n", ready.error().message().c_str());
    gtk_widget_destroy(shell.window);
    shell.bridge.remove_listener(listener);
    return 1;
  }
  webkit_web_view_load_uri(shell.view, kStartPage);
  install_gtk_save_dialog(shell.window);
  gtk_main();
  remove_gtk_save_dialog();

  // After `app.quit` or the smoke hook the window is still there; closing it ends the web process.
  if (shell.window != nullptr) gtk_widget_destroy(shell.window);
  shell.bridge.remove_listener(listener);
  return shell.exit_status;
}

}  // namespace veltrin::host
