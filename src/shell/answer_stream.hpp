#pragma once
// The body of an answer to our scheme, as the stream WebKit reads it from.

#include <gio/gio.h>

#include <string>

namespace tv::shell {

// WebKit reads an answer in pieces of 8 KiB, asking for each piece once the one before has gone
// to the web process. A memory stream completes every read on a later turn of the main loop, so
// a terminal's answer of a megabyte took some 160 turns (about 19 ms) to cross, and the page's
// emulator ran dry meanwhile. This stream completes a read at once, up to this many in a row;
// the next one waits for a turn of the main loop, so other sources get theirs and the stack
// stays short.
inline constexpr int kAnswerPiecesPerTurn = 64;

// A stream over `body` (owned by the stream). Reads past the end return 0; a cancelled read
// fails with G_IO_ERROR_CANCELLED.
GInputStream* answer_stream_new(std::string body);

}  // namespace tv::shell
