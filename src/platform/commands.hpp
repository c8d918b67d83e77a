#pragma once
#include "app/dispatcher.hpp"

namespace tv {
// platform_view_show, platform_view_set_bounds, platform_view_hide, platform_view_subscribe,
// platform_view_navigate, platform_view_back, platform_view_reload, platform_view_open_external.
void register_platform_commands(CommandTable& table);
}  // namespace tv
