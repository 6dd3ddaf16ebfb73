/* When each burst to a UDP port entered a host by one device, as the
 * kernel timestamps what it receives: a packet socket on DEVICE, with the
 * kernel's receive times, and UDP datagrams to PORT told apart into bursts
 * by gaps of more than GAP milliseconds. Prints a line per burst once it
 * ends (SIGTERM or SIGINT ends the last): its datagrams, the first and the
 * last arrival (seconds), and the time between them. With
 * net.core.netdev_tstamp_prequeue at 0 the time is the moment the host
 * processed each datagram (for a router, when it forwarded it); at 1 it is
 * the moment the datagram was queued for that.
 * With SIZE, only datagrams of SIZE bytes (UDP payload) are counted, and
 * one of another size (the next announcement) ends a burst.
 * Usage: ingress_times DEVICE PORT [GAP [SIZE]] */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void on_stop(int number) {
  (void)number;
  stop = 1;
}

static double seconds(const struct timespec *at) { return at->tv_sec + at->tv_nsec / 1e9; }

static void print_burst(long count, double first, double last) {
  if (count > 0) printf("%ld %.9f %.9f %.9f\n", count, first, last, last - first);
  fflush(stdout);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DEVICE PORT [GAP [SIZE]]\n", argv[0]);
    return 2;
  }
  const unsigned device = if_nametoindex(argv[1]);
  const int port = atoi(argv[2]);
  const double gap = (argc > 3 ? atof(argv[3]) : 20.0) / 1000.0;
  const int size = argc > 4 ? atoi(argv[4]) : 0;
  if (device == 0) {
    perror(argv[1]);
    return 1;
  }
  const int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_ll at = {.sll_family = AF_PACKET, .sll_protocol = htons(ETH_P_IP),
                           .sll_ifindex = (int)device};
  const int on = 1;
  const int queue = 64 << 20;
  if (bind(fd, (struct sockaddr *)&at, sizeof at) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    perror("bind");
    return 1;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue);
  struct sigaction action = {.sa_handler = on_stop};
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  /* It reads without waiting, on a processor of its own: a reader that
   * sleeps would have the kernel wake it for each datagram, in the very
   * processing it times. */
  printf("ready\n");
  fflush(stdout);

  long count = 0;
  double first = 0, last = 0;
  unsigned char packet[2048];
  char control[256];
  while (!stop) {
    struct iovec part = {packet, sizeof packet};
    struct msghdr message = {.msg_iov = &part, .msg_iovlen = 1, .msg_control = control,
                             .msg_controllen = sizeof control};
    const ssize_t length = recvmsg(fd, &message, MSG_DONTWAIT);
    if (length < 0) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      if (count > 0 && seconds(&now) - last > gap) {
        print_burst(count, first, last);
        count = 0;
      }
      continue;
    }
    if (length < (ssize_t)(sizeof(struct iphdr) + sizeof(struct udphdr))) continue;
    const struct iphdr *ip = (const struct iphdr *)packet;
    if (ip->protocol != IPPROTO_UDP || length < ip->ihl * 4 + (ssize_t)sizeof(struct udphdr)) {
      continue;
    }
    const struct udphdr *udp = (const struct udphdr *)(packet + ip->ihl * 4);
    if (ntohs(udp->dest) != port) continue;
    if (size > 0 && ntohs(udp->len) != size + (int)sizeof(struct udphdr)) {
      /* Another size: the next burst's announcement. */
      print_burst(count, first, last);
      count = 0;
      continue;
    }
    double when = 0;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c != NULL; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        struct timespec stamp;
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        when = seconds(&stamp);
      }
    }
    if (count > 0 && when - last > gap) {
      print_burst(count, first, last);
      count = 0;
    }
    if (count == 0) first = when;
    last = when;
    ++count;
  }
  print_burst(count, first, last);
  return 0;
}
