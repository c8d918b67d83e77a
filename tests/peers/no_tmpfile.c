// A file system without unnamed files (vfat, exfat, some network and FUSE ones), loaded into a
// test process with LD_PRELOAD: an open asking for O_TMPFILE answers EOPNOTSUPP, as such a file
// system does; every other open goes to the system's own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

static int wants_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }
static int unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

#define MODE_ARG(flags, mode)    \
  mode_t mode = 0;               \
  if (wants_mode(flags)) {       \
    va_list ap;                  \
    va_start(ap, flags);         \
    mode = va_arg(ap, mode_t);   \
    va_end(ap);                  \
  }

#define PASS_OPEN(name)                                                    \
  int name(const char* path, int flags, ...) {                             \
    MODE_ARG(flags, mode)                                                  \
    if (unnamed(flags)) {                                                  \
      errno = EOPNOTSUPP;                                                  \
      return -1;                                                           \
    }                                                                      \
    return ((open_fn)dlsym(RTLD_NEXT, #name))(path, flags, mode);          \
  }

#define PASS_OPENAT(name)                                                  \
  int name(int dir, const char* path, int flags, ...) {                    \
    MODE_ARG(flags, mode)                                                  \
    if (unnamed(flags)) {                                                  \
      errno = EOPNOTSUPP;                                                  \
      return -1;                                                           \
    }                                                                      \
    return ((openat_fn)dlsym(RTLD_NEXT, #name))(dir, path, flags, mode);   \
  }

PASS_OPEN(open)
PASS_OPEN(open64)
PASS_OPENAT(openat)
PASS_OPENAT(openat64)
