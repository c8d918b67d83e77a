#pragma once
// The remote pane's file commands over the session's SFTP client.

#include "app/dispatcher.hpp"

namespace tv {

void register_sftp_commands(CommandTable& table);

}  // namespace tv
