#pragma once
// The command dispatcher: one table of named commands, each with declared parameters.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/channel.hpp"
#include "app/error.hpp"
#include "app/json.hpp"
#include "app/params.hpp"
#include "app/result.hpp"
#include "app/runtime.hpp"

namespace tv {

// A success value that its command wrote itself as compact JSON text (json_compact's form,
// written with JsonWriter): an answer too large to build as a tree first, a folder listing, is
// written once and carried to the page as it stands.
struct JsonText {
  std::string text;
};

// The answer the page receives: a success value, or a failure value (an error record, or the
// plain text of an argument that could not be read, or of an unknown name).
struct Answer {
  bool ok = true;
  Json value;
  // A success value written by its command as text; `value` is then null.
  std::optional<std::string> text;

  Answer() = default;
  Answer(bool is_ok, Json v) : ok(is_ok), value(std::move(v)) {}
  explicit Answer(JsonText written) : value(nullptr), text(std::move(written.text)) {}
};

// `head`, the answer's value as compact JSON text, then `tail`: a carrier's envelope around the
// value. A command's own text is taken over and the envelope built around it in place, not
// copied once more.
std::string answer_text_within(Answer&& a, std::string_view head, std::string_view tail);
// The answer's value as a tree, a written text read back: for callers that look into values
// rather than pass them on (tests, tools).
Json answer_value(const Answer& a);

// Resolves a channel argument (as the page wrote it) to a channel; null with a reason when the
// value does not name a channel of the calling page.
using ChannelOpener = std::function<ChannelPtr(const Json& value, std::string& reason)>;

struct CommandCall {
  std::string name;
  Json args = Json::object();
  std::function<void(Answer)> respond;  // called exactly once, from any thread
  ChannelOpener open_channel;
};

// ---- parameter declarations ----

template <class T>
struct Arg {  // required argument by key
  using value_type = T;
  const char* key;
};
template <class T>
struct OptArg {  // optional argument: missing or null read as absent
  using value_type = std::optional<T>;
  const char* key;
};
template <class T>
struct StateParam {  // a shared state, by type
  using value_type = std::shared_ptr<T>;
};
template <class T>
inline constexpr StateParam<T> State{};
struct ChannelArg {  // a channel argument by key
  using value_type = ChannelPtr;
  const char* key;
};

struct CallContext {
  App& app;
  CommandCall& call;
  std::string_view command;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);

namespace detail {

const Json* find_arg(const CallContext& cx, const char* key);

template <class T>
bool read_param(const Arg<T>& p, CallContext& cx, std::optional<T>& out, std::string& err) {
  const Json* v = find_arg(cx, p.key);
  if (!v) {
    err = invalid_args_text(p.key, cx.command, missing_key_text(cx.command, p.key));
    return false;
  }
  T value{};
  std::string reason;
  if (!arg_from_json(*v, value, reason)) {
    err = invalid_args_text(p.key, cx.command, reason);
    return false;
  }
  out.emplace(std::move(value));
  return true;
}

template <class T>
bool read_param(const OptArg<T>& p, CallContext& cx, std::optional<std::optional<T>>& out, std::string& err) {
  const Json* v = find_arg(cx, p.key);
  if (!v || v->is_null()) {
    out.emplace(std::nullopt);
    return true;
  }
  T value{};
  std::string reason;
  if (!arg_from_json(*v, value, reason)) {
    err = invalid_args_text(p.key, cx.command, reason);
    return false;
  }
  out.emplace(std::move(value));
  return true;
}

template <class T>
bool read_param(const StateParam<T>&, CallContext& cx, std::optional<std::shared_ptr<T>>& out, std::string& err) {
  auto s = cx.app.states.get<T>();
  if (!s) {
    err = "state not registered for command " + std::string(cx.command);
    return false;
  }
  out.emplace(std::move(s));
  return true;
}

bool read_param(const ChannelArg& p, CallContext& cx, std::optional<ChannelPtr>& out, std::string& err);

template <class... P>
bool read_all(CallContext& cx, std::tuple<std::optional<typename P::value_type>...>& vals, std::string& err,
              const std::tuple<P...>& params) {
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((ok = ok && read_param(std::get<I>(params), cx, std::get<I>(vals), err)), ...);
  }(std::index_sequence_for<P...>{});
  return ok;
}

template <class F, class Tuple>
decltype(auto) apply_values(F& f, Tuple& vals) {
  return std::apply([&](auto&... v) -> decltype(auto) { return f(std::move(*v)...); }, vals);
}

Answer answer_of(Result<Json>&& r);
Answer answer_of(Result<JsonText>&& r);

}  // namespace detail

struct CommandDef {
  std::string name;
  bool synchronous = false;
  // Reads the parameters, runs the body (inline or as a task) and answers.
  std::function<void(CallContext&)> run;
};

// A synchronous command: `body(params...) -> Result<Json>` (or `Result<JsonText>`) runs on the
// window's thread.
template <class F, class... P>
CommandDef sync_command(std::string name, F body, P... params) {
  CommandDef def;
  def.name = name;
  def.synchronous = true;
  def.run = [body = std::move(body), params = std::make_tuple(params...)](CallContext& cx) mutable {
    std::tuple<std::optional<typename P::value_type>...> vals;
    std::string err;
    if (!detail::read_all(cx, vals, err, params)) {
      cx.call.respond(Answer{false, Json(err)});
      return;
    }
    cx.call.respond(detail::answer_of(detail::apply_values(body, vals)));
  };
  return def;
}

// An asynchronous command: `body(params...) -> asio::awaitable<Result<Json>>` (or of
// `Result<JsonText>`) runs as a task on
// the async runtime. Arguments are read before the task starts, so a call that cannot be read
// is answered at once and starts nothing.
template <class F, class... P>
CommandDef async_command(std::string name, F body, P... params) {
  CommandDef def;
  def.name = name;
  def.synchronous = false;
  def.run = [body = std::move(body), params = std::make_tuple(params...)](CallContext& cx) mutable {
    auto vals = std::make_shared<std::tuple<std::optional<typename P::value_type>...>>();
    std::string err;
    if (!detail::read_all(cx, *vals, err, params)) {
      cx.call.respond(Answer{false, Json(err)});
      return;
    }
    auto respond = std::make_shared<std::function<void(Answer)>>(std::move(cx.call.respond));
    auto task = [body, vals, respond]() mutable -> asio::awaitable<void> {
      auto r = co_await detail::apply_values(body, *vals);
      (*respond)(detail::answer_of(std::move(r)));
    };
    asio::co_spawn(runtime().executor(), std::move(task),
                   [respond](std::exception_ptr ep) {
                     if (!ep) return;
                     std::string what = "unknown error";
                     try {
                       std::rethrow_exception(ep);
                     } catch (const std::exception& ex) {
                       what = ex.what();
                     } catch (...) {
                     }
                     (*respond)(Answer{false, error_to_ui(AppError::other("background task failed: " + what))});
                   });
  };
  return def;
}

// The table of registered commands.
class CommandTable {
 public:
  void add(CommandDef def);
  const CommandDef* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<CommandDef> defs_;
};

// The hundred command names of the program, with whether each runs synchronously.
struct CommandName {
  const char* name;
  bool synchronous;
};
const std::vector<CommandName>& all_command_names();

// Builds the table of every command that exists in this build.
CommandTable& command_table();

// Dispatches one call: false only for a name not in the table (the caller answers
// "Command {} not found"); otherwise the call is or will be answered.
bool dispatch_command(App& app, CommandCall call);
// The text the shell answers for an unknown name.
std::string not_found_text(std::string_view name);

}  // namespace tv
