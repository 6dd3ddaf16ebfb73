/* The least a server of trains can do before it waits: open a UDP socket
 * that takes coalesced trains (UDP_GRO, whose first use on a host costs the
 * kernel a change of its own code), ask for a large receive queue, bind PORT
 * on every address, say "Waiting ..." and wait. The benchmark times its
 * start as it times lumorx's, and ends it. */
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SOL_UDP
#define SOL_UDP 17
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  const int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const int on = 1;
  setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
  const int queue = 1 << 30;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  }
  struct sockaddr_in6 address = {0};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons((unsigned short)atoi(argv[1]));
  address.sin6_addr = in6addr_any;
  if (bind(fd, (const struct sockaddr *)&address, sizeof address) != 0) return 1;
  fputs("Waiting ...\n", stdout);
  fflush(stdout);
  unsigned char datagram[65536];
  for (;;) recv(fd, datagram, sizeof datagram, 0);
}
