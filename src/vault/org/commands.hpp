#pragma once
#include "app/dispatcher.hpp"

namespace tv {
// org_list, org_vault_create, org_vault_join, org_vault_sync, org_vault_trust_key,
// org_vault_recreate, org_keys, org_key_add, org_key_remove, org_key_install.
void register_org_commands(CommandTable& table);
}  // namespace tv
