// Every route file of the fake account service; a new area of the service adds its line here.
#include "peers/fake_account/fake_account.hpp"

namespace tvpeers {

void register_all_routes(FakeAccount& fake) {
  register_auth_routes(fake);
  register_device_routes(fake);
  register_web_pages(fake);
  register_sync_routes(fake);
  register_org_routes(fake);
}

}  // namespace tvpeers
