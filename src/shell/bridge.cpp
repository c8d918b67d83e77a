// Command calls from the page (postMessage with reply) and channel messages back to it
// (batched script evaluation, one batch per main-loop turn; bulk output as answers to the
// page's own requests on our scheme).
#include <sodium.h>

#include <charconv>
#include <cstring>
#include <string>
#include <thread>

#include "app/base64.hpp"
#include "app/dispatcher.hpp"
#include "shell/shell.hpp"

namespace tv::shell {
namespace {

constexpr const char* kRefused = "command calls are not allowed from this page";

// What a channel the page acknowledges itself may have in the page, handed over and not yet
// confirmed: the rest waits here, inside its producer's own bound, so a terminal's emulator
// never queues more than this however far the back end's side reaches.
constexpr std::size_t kPageWindowBytes = 2u << 20;
// A batch script grows to about this size before the next one starts.
constexpr std::size_t kScriptBytes = 64u << 10;

// The reply of one call, answered on the GTK thread whatever thread the command finishes on.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

// The reply travels as its JSON text, which the page parses: handing over a value built here
// makes WebKit copy it object by object into the page, which took seconds for a folder listing
// of 100,000 entries. The text goes in as bytes, which WebKit checks for ASCII and copies once;
// a C string would be measured, widened to UTF-16 and narrowed again (140 ms for 20 MB here).
void answer_text(PendingReply& p, std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer data) {
    // Answers may hold secrets.
    auto* s = static_cast<std::string*>(data);
    sodium_memzero(s->data(), s->size());
    delete s;
  }, owned);
  JSCValue* v = jsc_value_new_string_from_bytes(p.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
}

void answer_now(PendingReply& p, const Json& envelope) { answer_text(p, json_compact(envelope)); }

// The envelope the page reads, written around the answer's text: a listing of a large folder
// is not copied once more.
std::string envelope_text(Answer&& a) {
  const bool ok = a.ok;
  return answer_text_within(std::move(a), ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":", "}");
}

// Answers a pull with its messages, framed: per message one byte (1 bytes, 0 JSON), its length
// as four bytes little-endian, and its payload. An empty body says the channel has ended.
void finish_pull(WebKitURISchemeRequest* request, std::string body) {
  answer_scheme_request(request, std::move(body), "application/octet-stream");
  g_object_unref(request);
}

void refuse_pull(WebKitURISchemeRequest* request, const char* why) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
  g_object_unref(request);
}

void invoke_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

Bridge::Bridge(App& app, WebKitWebView* view, WebKitUserContentManager* ucm) : app_(app), view_(view), ucm_(ucm) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "tessivar", nullptr);
  handler_id_ = g_signal_connect(ucm_, "script-message-with-reply-received::tessivar", G_CALLBACK(on_message), this);
}

Bridge::~Bridge() {
  *alive_ = false;
  g_signal_handler_disconnect(ucm_, handler_id_);
  for (auto& [id, ch] : channels_) ch->close();
  for (auto& [id, request] : pulls_) refuse_pull(request, "the window is closing");
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->handle(value, reply);
  return TRUE;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Owned here until answered; the reply object is only touched (and released) on this thread.
  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(value));

  // The handler exists only in the main view, whose frames can only hold documents of our
  // origin (navigation elsewhere is refused); the view's own document must be ours too.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !allowed_page_uri(uri)) {
    answer_now(*pending, {{"ok", false}, {"error", kRefused}});
    return;
  }

  char* raw = jsc_value_to_json(value, 0);
  JsonRead msg = raw ? json_read(raw) : JsonRead{};
  if (raw) {
    // The call's text may hold passwords or passphrases.
    sodium_memzero(raw, std::strlen(raw));
    g_free(raw);
  }
  if (!msg || !msg.value->is_object() || !msg.value->contains("cmd") || !(*msg.value)["cmd"].is_string()) {
    answer_now(*pending, {{"ok", false}, {"error", "invalid call: expected {cmd, args}"}});
    return;
  }
  Json& m = *msg.value;
  CommandCall call;
  call.name = m["cmd"].get<std::string>();
  if (auto it = m.find("args"); it != m.end() && !it->is_null()) call.args = std::move(*it);

  if (call.name == "__window" || call.name == "__channel_ack") {
    bool ok = true;
    Json v = call.name == "__window" ? window_query(call.args, ok) : channel_ack(call.args, ok);
    answer_now(*pending, {{"ok", ok}, {ok ? "value" : "error", v}});
    return;
  }

  sweep();
  std::weak_ptr<bool> alive = alive_;
  call.open_channel = [this, alive](const Json& v, std::string& reason) -> ChannelPtr {
    if (alive.expired()) return nullptr;
    return open_channel(v, reason);
  };
  // Commands answer on any thread, exactly once; the answer hops to this thread, which then
  // releases the reply. A second answer would be a fault of the command and is dropped.
  PendingReply* owned = pending.release();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The answer's text is written, and its value freed, on the answering thread: for a large
  // listing both take longer than the main loop should stand still.
  call.respond = [owned, answered](Answer a) {
    if (answered->exchange(true)) return;
    std::string text = envelope_text(std::move(a));
    invoke_on_main([owned, text = std::move(text)]() mutable {
      answer_text(*owned, std::move(text));
      delete owned;
    });
  };
  if (automation_probe_ && call.name == "__automation_echo") {
    automation_echo(std::move(call));
    return;
  }
  const std::string name = call.name;
  auto respond = call.respond;
  if (!dispatch_command(app_, std::move(call))) respond(Answer{false, Json(not_found_text(name))});
}

Json Bridge::window_query(const Json& args, bool& ok) const {
  const std::string query = args.is_object() && args.contains("query") && args["query"].is_string()
                                ? args["query"].get<std::string>()
                                : std::string();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  if (query == "size") {
    return {{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view_))},
            {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view_))}};
  }
  if (query == "isMaximized") return GTK_IS_WINDOW(top) && gtk_window_is_maximized(GTK_WINDOW(top));
  ok = false;
  return "window query `" + query + "` is not allowed";
}

Json Bridge::channel_ack(const Json& args, bool& ok) {
  const Json* id = args.is_object() && args.contains("channel") ? &args["channel"] : nullptr;
  if (!id || !id->is_number_unsigned()) {
    ok = false;
    return "channel acknowledgement without a channel id";
  }
  const auto it = channels_.find(id->get<std::uint64_t>());
  // A channel of an earlier page load, or one that has ended: nothing waits on it any more.
  if (it == channels_.end() || !page_acknowledged_.count(it->first)) return nullptr;
  if (args.value("close", false)) {
    it->second->close();
    if (auto p = pulls_.find(it->first); p != pulls_.end()) {
      WebKitURISchemeRequest* request = p->second;
      pulls_.erase(p);
      finish_pull(request, std::string());  // the page has let go: nothing more comes
    }
    return nullptr;
  }
  const Json* count = args.contains("count") ? &args["count"] : nullptr;
  if (!count || !count->is_number_unsigned()) {
    ok = false;
    return "channel acknowledgement without a message count";
  }
  // Confirms at most what was handed over; a page that counts too many cannot open the bound.
  it->second->delivered(count->get<std::size_t>());
  // What waited for room in the page goes now; a pull waiting on the channel's end gets it.
  if (it->second->has_queued() || pulls_.count(it->first)) flush();
  return nullptr;
}

void Bridge::pull(WebKitURISchemeRequest* request, std::string_view id_text) {
  g_object_ref(request);  // released when answered
  // Only the main view's own page may pull; the panel's views have no such road.
  const char* uri = webkit_web_view_get_uri(view_);
  if (webkit_uri_scheme_request_get_web_view(request) != view_ || !uri || !allowed_page_uri(uri)) {
    refuse_pull(request, kRefused);
    return;
  }
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (ec != std::errc() || end != id_text.data() + id_text.size() || !pulled_.count(id) || !channels_.count(id)) {
    refuse_pull(request, "no such channel");
    return;
  }
  // One request at a time per channel: an earlier one still waiting is the page's lost fetch.
  if (auto old = pulls_.find(id); old != pulls_.end()) {
    refuse_pull(old->second, "superseded by a later request");
    pulls_.erase(old);
  }
  pulls_.emplace(id, request);
  flush();
}

void Bridge::answer_pull(std::uint64_t id, const std::vector<ChannelMessage>& msgs) {
  auto it = pulls_.find(id);
  if (it == pulls_.end()) return;
  WebKitURISchemeRequest* request = it->second;
  pulls_.erase(it);
  std::size_t size = 0;
  for (const auto& m : msgs) size += 5 + m.data.size();
  std::string body;
  body.reserve(size);
  for (const auto& m : msgs) {
    body += static_cast<char>(m.binary ? 1 : 0);
    const auto n = static_cast<std::uint32_t>(m.data.size());
    for (int shift = 0; shift < 32; shift += 8) body += static_cast<char>((n >> shift) & 0xff);
    body += m.data;
  }
  finish_pull(request, std::move(body));
}

void Bridge::automation_echo(CommandCall call) {
  std::string reason;
  const Json* on_event = call.args.is_object() && call.args.contains("onEvent") ? &call.args["onEvent"] : nullptr;
  ChannelPtr ch = on_event ? call.open_channel(*on_event, reason) : nullptr;
  if (!ch) {
    call.respond(Answer{false, Json("invalid args `onEvent` for command `__automation_echo`: " + reason)});
    return;
  }
  const std::uint64_t count = call.args.value("count", std::uint64_t{0});
  // Sent from another thread, as real producers do, and answered once every message is queued.
  std::thread([ch, count, respond = std::move(call.respond)] {
    std::uint64_t sent = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!ch->wait_pending_below(4096, std::chrono::seconds(30))) break;
      if (!ch->send(Json{{"type", "n"}, {"n", i}})) break;
      ++sent;
    }
    if (sent == count) ch->send_bytes(std::string("\x00\x01\xfe\xff end", 8));
    respond(Answer{true, Json{{"sent", sent}}});
  }).detach();
}

ChannelPtr Bridge::open_channel(const Json& value, std::string& reason) {
  if (!value.is_object() || !value.contains("__tvChannel") || !value["__tvChannel"].is_number_unsigned()) {
    reason = "expected a channel ({\"__tvChannel\": id})";
    return nullptr;
  }
  const std::uint64_t id = value["__tvChannel"].get<std::uint64_t>();
  if (channels_.count(id)) {
    reason = "channel " + std::to_string(id) + " is already in use";
    return nullptr;
  }
  auto ch = std::make_shared<Channel>(std::to_string(id));
  channels_.emplace(id, ch);
  if (value.contains("ack") && value["ack"].is_boolean() && value["ack"].get<bool>()) page_acknowledged_.insert(id);
  // A pulled channel is always one the page acknowledges: its window bounds each answer.
  if (value.contains("pull") && value["pull"].is_boolean() && value["pull"].get<bool>()) {
    page_acknowledged_.insert(id);
    pulled_.insert(id);
  }
  std::weak_ptr<std::atomic<bool>> pending = flush_pending_;
  std::weak_ptr<bool> alive = alive_;
  ch->set_wakeup([this, pending, alive] {
    auto flag = pending.lock();
    if (!flag || flag->exchange(true)) return;  // a flush is already on its way
    invoke_on_main([this, alive] {
      if (alive.expired()) return;
      flush();
    });
  });
  return ch;
}

void Bridge::flush() {
  flush_pending_->store(false);
  // Each batch is one script, built in place (no copies of a flood's megabytes), and kept
  // short: what a script allocates in the web process (its text, the decoded strings and
  // bytes) stays there until the page's collector runs, so short scripts keep its peaks low.
  static constexpr std::string_view kOpen = "window.__tvChannels.deliver([";
  struct Taken {
    std::weak_ptr<Channel> ch;
    std::size_t n;
  };
  std::string script;
  auto taken = std::make_unique<std::vector<Taken>>();  // confirmed once the batch has run
  auto send = [&] {
    if (script.empty()) return;
    script += "]);";
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* t = static_cast<std::vector<Taken>*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v) g_object_unref(v);
          if (err) g_error_free(err);
          // Counted as delivered once the page has run the batch (or could not): back-pressure
          // waits on this, or, for the channels the page acknowledges itself, on the page.
          for (auto& e : *t) {
            if (auto c = e.ch.lock()) c->delivered(e.n);
          }
          delete t;
        },
        taken.release());
    script.clear();
    taken = std::make_unique<std::vector<Taken>>();
  };
  for (auto& [id, ch] : channels_) {
    if (pulled_.count(id)) {
      auto waiting = pulls_.find(id);
      if (waiting == pulls_.end()) continue;
      auto msgs = ch->take(kPageWindowBytes);
      if (!msgs.empty()) answer_pull(id, msgs);
      continue;
    }
    const bool acknowledged = page_acknowledged_.count(id) != 0;
    auto msgs = acknowledged ? ch->take(kPageWindowBytes) : ch->take();
    const std::string head = "[" + std::to_string(id);
    std::size_t in_script = 0;  // this channel's messages in the current script
    for (const auto& m : msgs) {
      if (script.size() >= kScriptBytes) {
        if (!acknowledged && in_script > 0) taken->push_back({ch, in_script});
        in_script = 0;
        send();
      }
      script += script.empty() ? kOpen : ",";
      script += head;
      if (m.binary) {
        // Terminal output: bulk bytes, no secret of ours, so the fast encoder.
        script += ",1,\"";
        tv::base64_append_bulk(script, m.data);
        script += "\"]";
      } else {
        script += ",0,";
        script += m.data;
        script += ']';
      }
      ++in_script;
    }
    if (!acknowledged && in_script > 0) taken->push_back({ch, in_script});
  }
  send();
  sweep();
}

void Bridge::sweep() {
  // A channel only the bridge still holds, with nothing left to deliver, has ended.
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (it->second.use_count() == 1 && (it->second->pending() == 0 || !it->second->is_open())) {
      page_acknowledged_.erase(it->first);
      pulled_.erase(it->first);
      if (auto p = pulls_.find(it->first); p != pulls_.end()) {
        WebKitURISchemeRequest* request = p->second;
        pulls_.erase(p);
        finish_pull(request, std::string());  // ended
      }
      it = channels_.erase(it);
    } else {
      ++it;
    }
  }
}

void Bridge::page_load_changed() {
  ++load_;
  for (auto& [id, ch] : channels_) ch->close();
  channels_.clear();
  page_acknowledged_.clear();
  pulled_.clear();
  for (auto& [id, request] : pulls_) refuse_pull(request, "the page was reloaded");
  pulls_.clear();
}

void Bridge::emit_event(const char* name, const Json& payload) {
  // Before the first page is committed there is nobody to listen: a script run then (the
  // window's first size arrives that early) is only work for the web process ahead of the page.
  if (load_ == 0) return;
  const std::string script = "window.__tvEvents && window.__tvEvents.emit(" + json_compact(Json(name)) + "," +
                             json_compact(payload) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace tv::shell
