// The page bridge: the script every application view gets, command calls from the page
// (the caller check, the arguments, the answer) and per-call channels back to it.
#include <charconv>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/startup.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/internal.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/base64.hpp"
#include "platform/glib.hpp"

namespace kivo::shell {
namespace impl {
namespace {

// Bytes of randomness in a page's bridge nonce: far beyond guessing by a frame that can
// post as often as it likes.
constexpr std::size_t kNonceBytes = 32;

// Deepest nesting of a command's arguments: the same bound the control socket keeps.
constexpr std::size_t kMaxArgsDepth = kivo::json::kMaxDepth;

// ---------------------------------------------------------------------------------------
// Answers to the page.

// The reply slot of one script message. Lives on the main thread only: every holder hands
// its reference back through a post, so the WebKit objects are released there.
struct ReplySlot {
  GPtr<JSCContext> context;
  glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
};

// The answer text as a script string. Made from the bytes and their length, so text that is
// all ASCII (most answers) is taken over as it is; the C-string form converts every
// character to UTF-16 first, ten times the work for a page of files.
GPtr<JSCValue> script_string(JSCContext* context, const std::string& text) {
  glib::BytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
  return GPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
}

// Runs `fn` with the slot on the main thread: at once when already there (a body of the main
// thread answering), else in the main loop's next turn.
template <typename F>
void on_main(std::shared_ptr<ReplySlot> slot, F fn) {
  if (on_main_thread()) return fn(*slot);
  post([slot = std::move(slot), fn = std::move(fn)]() mutable { fn(*slot); });
}

// Each answer hands the slot over to the one turn of the main loop that gives it to the page,
// so nothing is left for a second turn when the call goes.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(std::shared_ptr<ReplySlot> slot, std::string name) : slot_(std::move(slot)), name_(std::move(name)) {}
  ~ReplyResponder() override {
    if (!slot_) return;
    std::string text = fmt::format("Command {} ended without an answer", name_);
    on_main(std::move(slot_), [text = std::move(text)](ReplySlot& slot) {
      webkit_script_message_reply_return_error_message(slot.reply.get(), text.c_str());
    });
  }

  // Answers cross as JSON text that the page parses: one string is cheap to hand over,
  // while a value built here as script objects costs per object, once to build and once
  // more to copy into the page.
  void resolve(Json value) override {
    if (answered_.exchange(true)) return;
    answer_text(dump_json(value));
  }

  void resolve_json_text(std::string text) override {
    if (answered_.exchange(true)) return;
    answer_text(std::move(text));
  }

  void resolve_shared_text(std::shared_ptr<const std::string> text) override {
    if (answered_.exchange(true)) return;
    startup::page_answer(name_);
    on_main(std::move(slot_), [text = std::move(text)](ReplySlot& slot) {
      auto v = script_string(slot.context.get(), *text);
      webkit_script_message_reply_return_value(slot.reply.get(), v.get());
    });
  }

  void resolve_bytes(Bytes bytes) override {
    if (answered_.exchange(true)) return;
    std::string text = fmt::format("{{\"__kivoBytes__\":\"{}\"}}", base64::encode(bytes.data(), bytes.size()));
    answer_text(std::move(text));
  }

  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    startup::page_answer(name_);
    on_main(std::move(slot_), [message = std::move(message)](ReplySlot& slot) {
      webkit_script_message_reply_return_error_message(slot.reply.get(), message.c_str());
    });
  }

 private:
  void answer_text(std::string text) {
    startup::page_answer(name_);
    on_main(std::move(slot_), [text = std::move(text)](ReplySlot& slot) {
      auto v = script_string(slot.context.get(), text);
      webkit_script_message_reply_return_value(slot.reply.get(), v.get());
    });
  }

  std::shared_ptr<ReplySlot> slot_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

// ---------------------------------------------------------------------------------------
// Benchmark hooks.

// The cold-start benchmark measures process start up to the interface's first message; with
// this variable set the process ends right there, so the measurement needs no extra tooling.
bool exit_on_first_message() {
  static const bool on = g_getenv("KIVO_EXIT_ON_FIRST_MESSAGE") != nullptr;
  return on;
}

// The welcome-screen benchmark ends the process when the interface sends a named command,
// the one the page sends once its first screen has painted and answers input.
bool exit_on_command(const std::string& name) {
  static const char* wanted = g_getenv("KIVO_EXIT_ON_COMMAND");
  return wanted != nullptr && name == wanted;
}

// The memory benchmark waits, without ending the process, for the command that says the
// first screen is up; the shell notes it on standard error when asked.
void note_command(const std::string& name) {
  static const char* wanted = g_getenv("KIVO_NOTE_COMMAND");
  if (wanted != nullptr && name == wanted) diag::warn("command {}", name);
}

// ---------------------------------------------------------------------------------------
// Calls.

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  if (exit_on_first_message()) {
    startup::step("first page message");
    _exit(0);
  }
  auto* w = static_cast<WindowImpl*>(data);
  // The page's first message is its script's first line: it has its document.
  w->reveal_view();
  app_of(w->view_)->on_ipc(*w, message, reply);
  return TRUE;
}

std::string string_property(JSCValue* object, const char* name) {
  GPtr<JSCValue> v = GPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  return glib::take(jsc_value_to_string(v.get()));
}

}  // namespace

std::string new_bridge_nonce() { return crypto::random_hex(kNonceBytes); }

void install_bridge(WindowImpl& window, WebKitUserContentManager* ucm, const std::string& nonce) {
  std::string bridge = detail::kBridgeScript;
  auto replace = [&](std::string_view key, const std::string& value) {
    auto pos = bridge.find(key);
    if (pos != std::string::npos) bridge.replace(pos, key.size(), value);
  };
  replace("@NONCE@", nonce);
  replace("@LABEL@", js_string(window.label()));
  auto add_script = [&](const std::string& source) {
    glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, script.get());
  };
  for (const auto& s : window.app()->plugin_scripts()) add_script(s);
  add_script(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, detail::kIpcHandlerName, nullptr);
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + detail::kIpcHandlerName).c_str(),
                   G_CALLBACK(on_ipc_message), &window);
}

bool WindowImpl::nonce_matches(const std::string& candidate) const {
  return candidate.size() == nonce_.size() && sodium_memcmp(candidate.data(), nonce_.data(), nonce_.size()) == 0;
}

void WindowImpl::note_refusal(const char* why) {
  if (refusal_logged_) return;
  refusal_logged_ = true;
  diag::warn("refused a command in window {} ({}); further refusals there are not logged", label_, why);
}

void AppImpl::on_ipc(WindowImpl& w, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto slot = std::make_shared<ReplySlot>();
  slot->context = GPtr<JSCContext>::ref(jsc_value_get_context(message));
  slot->reply.reset(webkit_script_message_reply_ref(reply));

  auto refuse = [&](const char* why) {
    w.note_refusal(why);
    webkit_script_message_reply_return_error_message(reply, "Command refused: the caller is not the application page");
    slot->reply.reset();
  };
  // Only the application's own page may call; the handler is reachable from every frame,
  // so the view's document must be ours and the call must carry the page's nonce.
  if (!on_app_origin(w.url())) return refuse("the page is not on the app origin");
  if (!jsc_value_is_object(message)) return refuse("malformed message");
  std::string nonce = string_property(message, "n");
  if (!w.nonce_matches(nonce)) return refuse("missing or wrong nonce");

  Invocation inv;
  inv.name = string_property(message, "c");
  startup::page_command(inv.name);
  if (exit_on_command(inv.name)) _exit(0);
  note_command(inv.name);
  inv.window = w.label();
  inv.document = w.document();
  inv.app = this;
  inv.responder = std::make_shared<ReplyResponder>(std::move(slot), inv.name);
  // While the application is being taken down it hands out no new calls.
  if (!calls_) {
    inv.responder->reject(fmt::format("Command {} refused: the application is closing", inv.name));
    return;
  }
  inv.hold = calls_;

  GPtr<JSCValue> bytes = GPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "b"));
  if (bytes && jsc_value_is_string(bytes.get())) {
    std::string text = string_property(message, "b");
    auto data = base64::decode(text);
    if (!data) {
      inv.responder->reject(fmt::format("invalid args for command `{}`: the bytes payload is not Base64", inv.name));
      return;
    }
    inv.raw = Bytes(data->begin(), data->end());
    inv.args = Json::object();
  } else {
    std::string text = string_property(message, "a");
    // Measured before parsing: the parser itself would build a value of any depth.
    if (json::nesting_depth(text, kMaxArgsDepth) > kMaxArgsDepth) {
      inv.responder->reject(fmt::format("invalid args for command `{}`: nesting deeper than {} levels", inv.name,
                                        kMaxArgsDepth));
      return;
    }
    if (text.empty()) {
      inv.args = Json::object();
    } else {
      // A key given twice would reach the command as its last value only, so a record
      // could carry two answers to one question. The call still goes to its command (an
      // unknown name is answered as such), with the members that hold a repeat marked: a
      // command refuses one it reads, naming that argument.
      auto parsed = json::parse_unique_keys(text);
      if (parsed) {
        inv.args = std::move(*parsed);
        inv.text = std::make_shared<const std::string>(std::move(text));
      } else {
        auto marked = parsed.error().repeated ? json::parse_marking_repeats(text)
                                              : std::expected<json::MarkedRepeats, json::ReadFailure>(
                                                    std::unexpected(parsed.error().read));
        if (!marked) {
          inv.responder->reject(fmt::format("invalid args for command `{}`: not JSON", inv.name));
          return;
        }
        inv.args = std::move(marked->value);
        for (auto& r : marked->repeats) inv.repeated.emplace_back(std::move(r.outermost), std::move(r.key));
      }
    }
  }
  dispatch(std::move(inv));
}

void AppImpl::dispatch(Invocation inv) {
  if (inv.name.starts_with("plugin:")) {
    // The shell's own commands read their arguments whole, so a key given twice refuses a
    // call of one of them; a name the shell does not know, or one this window may not call,
    // is answered as it would be whatever its arguments.
    if (!inv.repeated.empty() && shell_commands_.contains(inv.name) && ctx_.allow_plugin_command &&
        ctx_.allow_plugin_command(inv.name, inv.window) && args::refuse_repeats(inv))
      return;
    handle_shell_command(inv);
    return;
  }
  if (!command_) {
    inv.responder->reject(fmt::format("Command {} not found", inv.name));
    return;
  }
  // Routing is a few look-ups by name, so it happens here: the call goes straight to the
  // pool its body runs on (see shell::run_at), not through the task pool first.
  if (!command_(inv)) inv.responder->reject(fmt::format("Command {} not found", inv.name));
}

// ---------------------------------------------------------------------------------------
// Per-call channels.

void WindowImpl::queue_channel(std::uint64_t document, std::uint64_t id, std::string message) {
  if (document != document_) return;
  pending_channel_.emplace_back(id, std::move(message));
  if (channel_flush_posted_) return;
  channel_flush_posted_ = true;
  // One script per burst: the page receives the queued messages in order in one call.
  post([app = app_, label = label_] {
    if (!app_alive(app)) return;
    if (auto* w = app->window_impl(label)) w->flush_channels();
  });
}

void WindowImpl::flush_channels() {
  channel_flush_posted_ = false;
  if (pending_channel_.empty()) return;
  std::string script = "window.__KIVO_INTERNALS__&&window.__KIVO_INTERNALS__.__deliver(1,[";
  bool first = true;
  for (auto& [id, msg] : pending_channel_) {
    if (!first) script += ',';
    first = false;
    // Each message as a string of JSON text, parsed by the page like an answer.
    script += fmt::format("[{},{}]", id, js_string(msg));
  }
  script += "]);";
  pending_channel_.clear();
  deliver(script);
}

}  // namespace impl

std::optional<Channel> Channel::from_arg(const Invocation& call, const Json& value) {
  if (call.app && value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    if (!text.starts_with(kTextPrefix)) return std::nullopt;
    auto digits = text.substr(kTextPrefix.size());
    std::uint64_t id = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return Channel(call.app, call.window, call.document, id);
  }
  if (!call.app || !value.is_object() || !value.contains("__channel")) return std::nullopt;
  const Json& id = value["__channel"];
  if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) return std::nullopt;
  return Channel(call.app, call.window, call.document, id.get<std::uint64_t>());
}

void Channel::send(Json message) const { send_text(impl::dump_json(message)); }

void Channel::send(const nlohmann::ordered_json& message) const {
  send_text(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Channel::send_text(std::string text) const {
  post([app = app_, window = window_, document = document_, id = id_, text = std::move(text)]() mutable {
    if (!impl::app_alive(app)) return;
    if (auto* w = static_cast<impl::AppImpl*>(app)->window_impl(window))
      w->queue_channel(document, id, std::move(text));
  });
}

}  // namespace kivo::shell
