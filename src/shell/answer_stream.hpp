#pragma once
// The body of an answer to our scheme, as the stream WebKit reads it from.

#include <gio/gio.h>

#include <string>

namespace tv::shell {

// WebKit reads an answer in pieces of up to 8 KiB and sends each to the web process as a message
// of its own. A message over 4 KiB does not go through the socket: it gets a shared memory segment
// of its own, created, mapped and unmapped in both processes for that one piece. In a terminal
// flood that was thousands a second, and every unmapping interrupts each core the process runs on
// (dearer still in a virtual machine). A read here returns at most this much, so each piece, with
// its message's own header, goes inline (with WebKitGTK 2.50, pieces of 4,000 bytes still do and
// of 4,040 do not).
inline constexpr gsize kAnswerPieceBytes = 3968;

// A memory stream completes every read on a later turn of the main loop, so a terminal's answer
// of a megabyte took hundreds of turns to cross, and the page's emulator ran dry meanwhile. This
// stream completes a read at once, up to this many in a row (about half a megabyte); the next
// one waits for a turn of the main loop, so other sources get theirs and the stack stays short.
inline constexpr int kAnswerPiecesPerTurn = 128;

// A stream over `body` (owned by the stream). Reads past the end return 0; a cancelled read
// fails with G_IO_ERROR_CANCELLED.
GInputStream* answer_stream_new(std::string body);

}  // namespace tv::shell
