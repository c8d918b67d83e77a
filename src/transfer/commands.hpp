#pragma once
// The transfer commands: transfer_start and transfer_cancel.

#include "app/dispatcher.hpp"

namespace tv {

void register_transfer_commands(CommandTable& table);

}  // namespace tv
