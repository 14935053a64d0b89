// The smallest program that does what the desktop shell does at its core: one GTK window
// with one web view, a page served from a secure, CORS-enabled custom scheme, and a
// script-message handler that answers each message. The benchmarks compare the shell
// against this program, so it must stay minimal: anything added here hides the shell's
// own overhead.
//
//   baseline cold        the page posts one message at load; the process exits 0 on receipt
//   baseline painted     the page posts one message once the frame that paints it is done (a
//                        task queued from that frame's callback, as the shell's window tells
//                        it is ready); the process exits 0 on receipt
//   baseline hold        the page posts one message at load; the process prints "ready" and
//                        stays until it is ended (memory measurements)
//   baseline page DIR    the window shows DIR/index.html and the files beside it instead of its
//                        own page, prints "ready" once that page has loaded and stays until it
//                        is ended: what a given document costs in the bare window (the memory
//                        floor of bench/run --only floor)
//   baseline echo N [W]  the page makes N sequential echo round trips (after W warm-up calls),
//                        posts the median and mean round-trip times, and the process
//                        prints "median_ms=<value>" and "mean_ms=<value>" and exits 0
//   baseline text FILE N [W]
//                        the handler answers every message with the JSON text in FILE as a
//                        string, which the page parses; the page makes N such calls in a row
//                        (after W warm-up calls) and the process prints the median and mean
//                        time of one call and "entries=<length of the answer's entries>"
//   baseline text FILE N W HOW
//                        the same, the answer handed over another way, to tell which is
//                        cheapest for a large answer: "string" (the default above), "value"
//                        (a script value built from the JSON, no parse in the page),
//                        "script" (a script `window.__answer(JSON)` run in the page ahead of
//                        an empty reply: the form the script engine reads with its JSON
//                        reader), "scriptcall" (the same through `(0, window.__answer)(JSON)`,
//                        which the engine parses as a program), "fetch" (the reply names the
//                        answer, which the page fetches from the scheme and reads with
//                        response.json()) or "fetchonly" (one fetch of the scheme, no message)
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#define SCHEME "kbench"
#define HANDLER "bench"

// The window opens at the size of the desktop shell's main window (1440 × 900, its default in
// the product's configuration): the memory a window holds for its pixels (the view's backing
// store, the page's tiles) grows with its area, so a smaller window here would count part of
// the shell's memory as overhead.
#define WINDOW_WIDTH 1440
#define WINDOW_HEIGHT 900

// A run that has not finished by then is broken; failing beats hanging the runner.
#define GIVE_UP_SECONDS 120
// Round trips made before measuring, so the first JIT and IPC set-up costs are not counted.
#define DEFAULT_WARMUP_ROUND_TRIPS 50

enum mode { MODE_COLD, MODE_PAINTED, MODE_ECHO, MODE_HOLD, MODE_TEXT, MODE_PAGE };

static enum mode run_mode = MODE_COLD;
static long echo_count = 0;
static long warmup_count = DEFAULT_WARMUP_ROUND_TRIPS;
static char *answer_text = NULL;
static gsize answer_length = 0;
static const char *answer_how = "string";
static WebKitWebView *the_view = NULL;
static const char *page_dir = NULL;

static const char page_html[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>baseline</title>"
    "<script type=\"module\" src=\"/app.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";

// The page script; the mode and count are passed in the query of the page address.
// WebKit rounds performance.now() to whole milliseconds, which is the size of one round
// trip, so single calls cannot be timed: the calls are timed in groups of GROUP sequential
// calls and the median is taken over the groups' per-call times. The runner measures the
// shell with the same code.
static const char app_js[] =
    "const q = new URLSearchParams(location.search);\n"
    "const bridge = window.webkit.messageHandlers." HANDLER ";\n"
    "const GROUP = 20;\n"
    "async function echo(count) {\n"
    "  const warm = Number(q.get('w'));\n"
    "  for (let i = 0; i < warm; i++) await bridge.postMessage({ op: 'echo', v: i });\n"
    "  const groups = [];\n"
    "  const start = performance.now();\n"
    "  for (let done = 0; done < count;) {\n"
    "    const n = Math.min(GROUP, count - done);\n"
    "    const t0 = performance.now();\n"
    "    for (let k = 0; k < n; k++, done++) {\n"
    "      const r = await bridge.postMessage({ op: 'echo', v: done });\n"
    "      if (!r || r.v !== done) throw new Error('bad echo at ' + done);\n"
    "    }\n"
    "    groups.push((performance.now() - t0) / n);\n"
    "  }\n"
    "  const mean = (performance.now() - start) / count;\n"
    "  groups.sort((a, b) => a - b);\n"
    "  const mid = groups.length >> 1;\n"
    "  const median = groups.length % 2 ? groups[mid] : (groups[mid - 1] + groups[mid]) / 2;\n"
    "  bridge.postMessage({ op: 'result', median, mean });\n"
    "}\n"
    "async function text(count) {\n"
    "  const warm = Number(q.get('w'));\n"
    "  let entries = -1;\n"
    "  const how = q.get('how');\n"
    "  let pending = null;\n"
    "  window.__answer = (v) => { const p = pending; pending = null; p(v); };\n"
    "  const one = how === 'value' ? () => bridge.postMessage({ op: 'text' })\n"
    "    : how === 'script' || how === 'scriptcall' ? async () => { const v = new Promise((resolve) => { pending = resolve; }); await bridge.postMessage({ op: 'text' }); return v; }\n"
    "    : how === 'fetch' ? async () => (await fetch('/answer/' + await bridge.postMessage({ op: 'text' }))).json()\n"
    "    : how === 'fetchonly' ? async () => (await fetch('/answer/1')).json()\n"
    "    : async () => JSON.parse(await bridge.postMessage({ op: 'text' }));\n"
    "  for (let i = 0; i < warm; i++) await one();\n"
    "  const times = [];\n"
    "  for (let i = 0; i < count; i++) {\n"
    "    const t0 = performance.now();\n"
    "    const value = await one();\n"
    "    times.push(performance.now() - t0);\n"
    "    entries = value && value.entries ? value.entries.length : -1;\n"
    "  }\n"
    "  const mean = times.reduce((a, b) => a + b, 0) / count;\n"
    "  times.sort((a, b) => a - b);\n"
    "  const mid = times.length >> 1;\n"
    "  const median = times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;\n"
    "  bridge.postMessage({ op: 'result', median, mean, entries });\n"
    "}\n"
    "if (q.get('mode') === 'text') {\n"
    "  text(Number(q.get('n'))).catch((e) => bridge.postMessage({ op: 'error', message: String(e) }));\n"
    "} else if (q.get('mode') === 'echo') {\n"
    "  echo(Number(q.get('n'))).catch((e) => bridge.postMessage({ op: 'error', message: String(e) }));\n"
    "} else if (q.get('mode') === 'painted') {\n"
    "  requestAnimationFrame(() => {\n"
    "    const painted = new MessageChannel();\n"
    "    painted.port1.onmessage = () => bridge.postMessage({ op: 'ready' });\n"
    "    painted.port2.postMessage(null);\n"
    "  });\n"
    "} else {\n"
    "  bridge.postMessage({ op: 'ready' });\n"
    "}\n";

static void finish_error(WebKitURISchemeRequest *request, const char *message) {
  GError *err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

static void finish_with(WebKitURISchemeRequest *request, GInputStream *stream, gsize len, const char *type) {
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)len);
  // Setting headers replaces a content type set on its own, so it goes in the headers.
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

static const char *type_of(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html; charset=utf-8";
  if (strcmp(dot, ".js") == 0 || strcmp(dot, ".mjs") == 0) return "text/javascript; charset=utf-8";
  if (strcmp(dot, ".css") == 0) return "text/css; charset=utf-8";
  if (strcmp(dot, ".woff2") == 0) return "font/woff2";
  if (strcmp(dot, ".svg") == 0) return "image/svg+xml";
  return "application/octet-stream";
}

// Page mode: a file below the page's folder, never above it.
static void serve_page_file(WebKitURISchemeRequest *request, const char *path) {
  if (!path || path[0] != '/' || strstr(path, "..")) {
    finish_error(request, "not found");
    return;
  }
  char *file = g_build_filename(page_dir, strcmp(path, "/") == 0 ? "index.html" : path + 1, NULL);
  gchar *data = NULL;
  gsize len = 0;
  if (!g_file_get_contents(file, &data, &len, NULL)) {
    g_free(file);
    finish_error(request, "not found");
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(data, (gssize)len, g_free);
  finish_with(request, stream, len, type_of(file));
  g_object_unref(stream);
  g_free(file);
}

static void serve(WebKitURISchemeRequest *request, gpointer user_data) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  const char *body;
  const char *type;
  if (run_mode == MODE_PAGE) {
    serve_page_file(request, path);
    return;
  }
  if (path && strncmp(path, "/answer/", 8) == 0 && answer_text) {
    GBytes *bytes = g_bytes_new_static(answer_text, answer_length);
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)answer_length);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  if (path && strcmp(path, "/app.js") == 0) {
    body = app_js;
    type = "text/javascript; charset=utf-8";
  } else if (path && (strcmp(path, "/") == 0 || strcmp(path, "/index.html") == 0)) {
    body = page_html;
    type = "text/html; charset=utf-8";
  } else {
    finish_error(request, "not found");
    return;
  }
  gsize len = strlen(body);
  GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)len, NULL);
  finish_with(request, stream, len, type);
  g_object_unref(stream);
}

static void on_page_load(WebKitWebView *view, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("ready\n");
  fflush(stdout);
}

static char *string_property(JSCValue *value, const char *name) {
  if (!jsc_value_is_object(value)) return NULL;
  JSCValue *prop = jsc_value_object_get_property(value, name);
  char *out = jsc_value_is_string(prop) ? jsc_value_to_string(prop) : NULL;
  g_object_unref(prop);
  return out;
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer user_data) {
  if (run_mode == MODE_COLD || run_mode == MODE_PAINTED) {
    // The measurement ends here: leave without tearing anything down, as the shell does.
    _exit(0);
  }
  if (run_mode == MODE_HOLD) {
    printf("ready\n");
    fflush(stdout);
    return TRUE;
  }
  char *op = string_property(value, "op");
  if (op && strcmp(op, "echo") == 0) {
    webkit_script_message_reply_return_value(reply, value);
  } else if (op && strcmp(op, "text") == 0) {
    JSCContext *context = jsc_value_get_context(value);
    if (strcmp(answer_how, "script") == 0 || strcmp(answer_how, "scriptcall") == 0) {
      char *script = g_strconcat(strcmp(answer_how, "script") == 0 ? "window.__answer(" : "(0, window.__answer)(", answer_text, ")", NULL);
      webkit_web_view_evaluate_javascript(the_view, script, -1, NULL, NULL, NULL, NULL, NULL);
      g_free(script);
      JSCValue *none = jsc_value_new_null(context);
      webkit_script_message_reply_return_value(reply, none);
      g_object_unref(none);
    } else {
      JSCValue *text = strcmp(answer_how, "value") == 0 ? jsc_value_new_from_json(context, answer_text)
                       : strcmp(answer_how, "fetch") == 0 ? jsc_value_new_string(context, "1")
                                                           : jsc_value_new_string(context, answer_text);
      webkit_script_message_reply_return_value(reply, text);
      g_object_unref(text);
    }
  } else if (op && strcmp(op, "result") == 0) {
    JSCValue *median = jsc_value_object_get_property(value, "median");
    JSCValue *mean = jsc_value_object_get_property(value, "mean");
    printf("median_ms=%.6f\nmean_ms=%.6f\n", jsc_value_to_double(median), jsc_value_to_double(mean));
    if (run_mode == MODE_TEXT) {
      JSCValue *entries = jsc_value_object_get_property(value, "entries");
      printf("entries=%d\n", jsc_value_to_int32(entries));
      g_object_unref(entries);
    }
    fflush(stdout);
    g_object_unref(median);
    g_object_unref(mean);
    _exit(0);
  } else {
    char *message = string_property(value, "message");
    fprintf(stderr, "baseline: page failed: %s\n", message ? message : "unknown message");
    _exit(1);
  }
  g_free(op);
  return TRUE;
}

static gboolean give_up(gpointer user_data) {
  fprintf(stderr, "baseline: no answer from the page after %d s\n", GIVE_UP_SECONDS);
  _exit(2);
  return G_SOURCE_REMOVE;
}

static void usage(void) {
  fprintf(stderr, "usage: baseline cold | baseline painted | baseline hold | baseline page DIR | baseline echo N [WARMUP] | baseline text FILE N [WARMUP [HOW]]\n");
  exit(64);
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "cold") == 0) {
    run_mode = MODE_COLD;
  } else if (argc >= 2 && strcmp(argv[1], "painted") == 0) {
    run_mode = MODE_PAINTED;
  } else if (argc >= 2 && strcmp(argv[1], "hold") == 0) {
    run_mode = MODE_HOLD;
  } else if (argc >= 3 && strcmp(argv[1], "page") == 0) {
    run_mode = MODE_PAGE;
    page_dir = argv[2];
  } else if (argc >= 3 && strcmp(argv[1], "echo") == 0) {
    run_mode = MODE_ECHO;
    echo_count = strtol(argv[2], NULL, 10);
    if (argc >= 4) warmup_count = strtol(argv[3], NULL, 10);
    if (echo_count <= 0 || warmup_count < 0) usage();
  } else if (argc >= 4 && strcmp(argv[1], "text") == 0) {
    run_mode = MODE_TEXT;
    GError *err = NULL;
    if (!g_file_get_contents(argv[2], &answer_text, &answer_length, &err)) {
      fprintf(stderr, "baseline: cannot read %s: %s\n", argv[2], err->message);
      return 1;
    }
    echo_count = strtol(argv[3], NULL, 10);
    warmup_count = argc >= 5 ? strtol(argv[4], NULL, 10) : 1;
    if (argc >= 6) answer_how = argv[5];
    if (echo_count <= 0 || warmup_count < 0) usage();
    if (strcmp(answer_how, "string") && strcmp(answer_how, "value") && strcmp(answer_how, "script") &&
        strcmp(answer_how, "scriptcall") &&
        strcmp(answer_how, "fetch") && strcmp(answer_how, "fetchonly"))
      usage();
  } else {
    usage();
  }

  gtk_init(&argc, &argv);

  WebKitWebContext *context = webkit_web_context_new();
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  webkit_web_context_register_uri_scheme(context, SCHEME, serve, NULL, NULL);

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::" HANDLER, G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, NULL);

  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  the_view = WEBKIT_WEB_VIEW(view);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);

  char *uri = run_mode == MODE_ECHO
                  ? g_strdup_printf(SCHEME "://app/index.html?mode=echo&n=%ld&w=%ld", echo_count, warmup_count)
              : run_mode == MODE_TEXT
                  ? g_strdup_printf(SCHEME "://app/index.html?mode=text&n=%ld&w=%ld&how=%s", echo_count, warmup_count, answer_how)
              : run_mode == MODE_PAINTED
                  ? g_strdup(SCHEME "://app/index.html?mode=painted")
              : run_mode == MODE_PAGE
                  ? g_strdup(SCHEME "://app/index.html")
                  : g_strdup(SCHEME "://app/index.html?mode=cold");  // hold loads the same page
  if (run_mode == MODE_PAGE) g_signal_connect(view, "load-changed", G_CALLBACK(on_page_load), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);

  g_timeout_add_seconds(GIVE_UP_SECONDS, give_up, NULL);
  gtk_main();
  return 0;
}
