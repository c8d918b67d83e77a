/*
 * Serves a string as a GInputStream whose asynchronous reads usually finish inside the call that
 * starts them. Such a read copies its piece first, stores the count or error in a TvReadResult and
 * runs the callback, which collects the outcome through read_finish and may start the next read
 * from there. These nested reads are counted in `depth`, and at the limit the completion goes to
 * an idle source instead. Position and depth are changed without a lock, so a stream's reads
 * belong on one thread.
 */
#include "shell/answer_stream.hpp"

#include <algorithm>
#include <cstring>

// A read's outcome as the GAsyncResult its callback is handed. GTask would put every completion
// off to a later turn of the main loop, which is what the stream is there to avoid.
struct TvReadResult {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent.
  GObject parent;
  // A counted reference, which keeps the stream alive until the result is released.
  GObject* source;
  gpointer user_data;
  GAsyncReadyCallback callback;
  gssize count;
  GError* error;
};
struct TvReadResultClass {
  GObjectClass parent_class;
};

static void tv_read_result_iface_init(GAsyncResultIface* iface);
G_DEFINE_TYPE_WITH_CODE(TvReadResult, tv_read_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, tv_read_result_iface_init))

static void tv_read_result_finalize(GObject* object) {
  auto* r = reinterpret_cast<TvReadResult*>(object);
  g_clear_object(&r->source);
  g_clear_error(&r->error);
  G_OBJECT_CLASS(tv_read_result_parent_class)->finalize(object);
}
static void tv_read_result_class_init(TvReadResultClass* klass) { G_OBJECT_CLASS(klass)->finalize = tv_read_result_finalize; }
static void tv_read_result_init(TvReadResult*) {}
static gpointer tv_read_result_user_data(GAsyncResult* res) { return reinterpret_cast<TvReadResult*>(res)->user_data; }
// GIO's callers own the source object they get here, hence the extra reference.
static GObject* tv_read_result_source(GAsyncResult* res) {
  GObject* source = reinterpret_cast<TvReadResult*>(res)->source;
  return source ? G_OBJECT(g_object_ref(source)) : nullptr;
}
static gboolean tv_read_result_is_tagged(GAsyncResult*, gpointer) { return FALSE; }
static void tv_read_result_iface_init(GAsyncResultIface* iface) {
  iface->get_user_data = tv_read_result_user_data;
  iface->get_source_object = tv_read_result_source;
  iface->is_tagged = tv_read_result_is_tagged;
}

struct TvAnswerStream {
  GInputStream parent;
  // A pointer, because GObject allocates instances as zeroed memory and runs no C++ constructors.
  // Owned, and deleted in finalize.
  std::string* body;
  gsize pos;
  int depth;  // reads completed at once on the stack right now
};
struct TvAnswerStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TvAnswerStream, tv_answer_stream, G_TYPE_INPUT_STREAM)

static gssize tv_answer_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                    GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto* s = reinterpret_cast<TvAnswerStream*>(stream);
  // `pos` never passes the size, so the subtraction cannot wrap; at the end it gives 0, which
  // means end of stream. A body of 10000 bytes read with an 8192-byte buffer comes as 3968, 3968,
  // 2064, then 0.
  const gsize n = std::min({count, tv::shell::kAnswerPieceBytes, s->body->size() - s->pos});
  std::memcpy(buffer, s->body->data() + s->pos, n);
  s->pos += n;
  return static_cast<gssize>(n);
}

// The result's reference to the stream keeps `depth` valid after the callback, even if the
// callback drops the last other one.
static void tv_answer_stream_complete(TvReadResult* r) {
  auto* s = reinterpret_cast<TvAnswerStream*>(r->source);
  ++s->depth;
  r->callback(r->source, G_ASYNC_RESULT(r), r->user_data);
  --s->depth;
}

static void tv_answer_stream_read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                                        GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto* r = static_cast<TvReadResult*>(g_object_new(tv_read_result_get_type(), nullptr));
  r->source = G_OBJECT(g_object_ref(stream));
  r->user_data = user_data;
  r->callback = callback;
  // The bytes are copied and `pos` moves now, even when the completion is put off, so a later
  // cancellation does not change this outcome.
  r->count = tv_answer_stream_read(stream, buffer, count, cancellable, &r->error);
  // Reads nested in callbacks find depth 0, 1, and so on up to 127 and complete at once; one that
  // finds 128 waits for the main loop.
  if (reinterpret_cast<TvAnswerStream*>(stream)->depth < tv::shell::kAnswerPiecesPerTurn) {
    tv_answer_stream_complete(r);
    g_object_unref(r);
    return;
  }
  // The idle source takes over the reference to the result and drops it once the callback has run.
  g_idle_add_full(
      io_priority,
      [](gpointer data) -> gboolean {
        tv_answer_stream_complete(static_cast<TvReadResult*>(data));
        return G_SOURCE_REMOVE;
      },
      r, g_object_unref);
}

static gssize tv_answer_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  auto* r = reinterpret_cast<TvReadResult*>(result);
  if (r->error) {
    // A copy, since the result frees its own error in finalize.
    g_propagate_error(error, g_error_copy(r->error));
    return -1;
  }
  return r->count;
}

static void tv_answer_stream_finalize(GObject* object) {
  delete reinterpret_cast<TvAnswerStream*>(object)->body;
  G_OBJECT_CLASS(tv_answer_stream_parent_class)->finalize(object);
}

static void tv_answer_stream_class_init(TvAnswerStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tv_answer_stream_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = tv_answer_stream_read;
  in->read_async = tv_answer_stream_read_async;
  in->read_finish = tv_answer_stream_read_finish;
}

static void tv_answer_stream_init(TvAnswerStream* s) {
  // Stays null until answer_stream_new sets it, before the stream is handed out; reads rely on
  // that.
  s->body = nullptr;
  s->pos = 0;
  s->depth = 0;
}

namespace tv::shell {

GInputStream* answer_stream_new(std::string body) {
  auto* s = static_cast<TvAnswerStream*>(g_object_new(tv_answer_stream_get_type(), nullptr));
  s->body = new std::string(std::move(body));
  return G_INPUT_STREAM(s);
}

}  // namespace tv::shell
