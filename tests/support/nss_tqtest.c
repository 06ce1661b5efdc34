/* A name-service source of its own, neither files nor DNS, as NIS, LDAP or
 * sssd would be: named "tqtest" in nsswitch.conf, it knows every name that
 * ends in ".tqtest" and this machine's node name, all at 127.0.0.1, and
 * nothing else. Built as libnss_tqtest.so.2 for tests that bind their own
 * nsswitch.conf in a mount namespace. */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <nss.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <sys/utsname.h>

static int known(const char *name) {
  static const char suffix[] = ".tqtest";
  const size_t n = strlen(name), s = sizeof suffix - 1;
  if (n > s && strcasecmp(name + n - s, suffix) == 0) return 1;
  struct utsname u;
  return uname(&u) == 0 && strcasecmp(name, u.nodename) == 0;
}

enum nss_status _nss_tqtest_gethostbyname2_r(const char *name, int af, struct hostent *result,
                                             char *buffer, size_t buflen, int *errnop,
                                             int *h_errnop) {
  if (af != AF_INET || !known(name)) {
    *errnop = ENOENT;
    *h_errnop = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
  }
  /* In the caller's buffer: the alias list (empty), the address list (one
   * address), the address and the name. */
  const size_t len = strlen(name) + 1;
  const size_t pad = (sizeof(char *) - (uintptr_t)buffer % sizeof(char *)) % sizeof(char *);
  if (buflen < pad + 3 * sizeof(char *) + 4 + len) {
    *errnop = ERANGE;
    *h_errnop = NETDB_INTERNAL;
    return NSS_STATUS_TRYAGAIN;
  }
  char **lists = (char **)(buffer + pad);
  char *addr = (char *)(lists + 3);
  char *copy = addr + 4;
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  memcpy(addr, &loopback, 4);
  memcpy(copy, name, len);
  lists[0] = NULL;
  lists[1] = addr;
  lists[2] = NULL;
  result->h_name = copy;
  result->h_aliases = lists;
  result->h_addrtype = AF_INET;
  result->h_length = 4;
  result->h_addr_list = lists + 1;
  return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_tqtest_gethostbyname_r(const char *name, struct hostent *result,
                                            char *buffer, size_t buflen, int *errnop,
                                            int *h_errnop) {
  return _nss_tqtest_gethostbyname2_r(name, AF_INET, result, buffer, buflen, errnop, h_errnop);
}
