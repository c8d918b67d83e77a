// A stand-in for a resolver that never answers (a hung NSS module or local DNS server), loaded
// into a test process with LD_PRELOAD: getaddrinfo for a name that starts with "stuck-" never
// returns; every other name goes to the system's own getaddrinfo.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  if (node && strncmp(node, "stuck-", 6) == 0) {
    for (;;) pause();
  }
  int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
      (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
  return real(node, service, hints, res);
}
