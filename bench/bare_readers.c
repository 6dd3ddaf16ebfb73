/* The least a server of single datagrams can do with N sockets: N UDP
 * sockets in one SO_REUSEPORT group on PORT (every IPv4 address), a
 * thread each reading in batches of 64 with the kernel's arrival times,
 * spread as STEER says: "hash" (the system's, by addresses and ports),
 * "thread" (the byte at offset 16, as lumorx steers test datagrams) or
 * "cpu" (the processor that received the datagram). After the first
 * datagram, once nothing has come for a second, it prints one line:
 *   received=R arrival_seconds=A read_seconds=S per_socket=a,b,...
 * where A runs from the first arrival to the last (the kernel's times) and
 * S from the first arrival to the last read, and ends. Each socket takes
 * coalesced trains (UDP_GRO), as lumorx's do, unless "plain" is given.
 * Usage: bare_readers PORT N [hash|thread|cpu] [gro|plain] */
#define _GNU_SOURCE
#include <linux/filter.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifndef SOL_UDP
#define SOL_UDP 17
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

#define BATCH 64
#define MOST 64

struct reader {
  int fd;
  long received;
  struct timespec first, last, last_read;
};

static struct reader readers[MOST];
static atomic_long received_total;

static double seconds(struct timespec t) { return t.tv_sec + t.tv_nsec / 1e9; }

static void *serve(void *raw) {
  struct reader *reader = raw;
  static __thread unsigned char buffers[BATCH][2048];
  static __thread char controls[BATCH][64];
  struct mmsghdr messages[BATCH];
  struct iovec vectors[BATCH];
  for (;;) {
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < BATCH; ++i) {
      vectors[i].iov_base = buffers[i];
      vectors[i].iov_len = sizeof buffers[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i];
      messages[i].msg_hdr.msg_controllen = sizeof controls[i];
    }
    const int got = recvmmsg(reader->fd, messages, BATCH, MSG_WAITFORONE, NULL);
    if (got <= 0) continue;
    clock_gettime(CLOCK_REALTIME, &reader->last_read);
    for (int i = 0; i < got; ++i) {
      for (struct cmsghdr *c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c != NULL;
           c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMPNS) continue;
        struct timespec at;
        memcpy(&at, CMSG_DATA(c), sizeof at);
        if (reader->received == 0 && i == 0) reader->first = at;
        reader->last = at;
      }
    }
    reader->received += got;
    atomic_fetch_add(&received_total, got);
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc < 3 || atoi(argv[2]) < 1 || atoi(argv[2]) > MOST) {
    fprintf(stderr, "usage: %s PORT N [hash|thread|cpu] [gro|plain]\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[2]);
  const char *steer = argc > 3 ? argv[3] : "thread";
  const int gro = argc <= 4 || strcmp(argv[4], "plain") != 0;
  const int on = 1;
  const int queue = 1 << 30;
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (gro) setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    }
    if (bind(fd, (const struct sockaddr *)&address, sizeof address) != 0) return 1;
    readers[i].fd = fd;
  }
  struct sock_filter by_thread[] = {
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, 16},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, (unsigned)count},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  struct sock_filter by_cpu[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, (unsigned)(SKF_AD_OFF + SKF_AD_CPU)},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, (unsigned)count},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  struct sock_fprog program = {3, strcmp(steer, "cpu") == 0 ? by_cpu : by_thread};
  if (strcmp(steer, "hash") != 0 &&
      setsockopt(readers[0].fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) {
    perror("SO_ATTACH_REUSEPORT_CBPF");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    pthread_create(&thread, NULL, serve, &readers[i]);
  }
  fputs("Waiting ...\n", stdout);
  fflush(stdout);
  long seen = 0;
  for (;;) {
    sleep(1);
    const long now = atomic_load(&received_total);
    if (now > 0 && now == seen) break;
    seen = now;
  }
  double first = 0, last = 0, last_read = 0;
  for (int i = 0; i < count; ++i) {
    if (readers[i].received == 0) continue;
    if (first == 0 || seconds(readers[i].first) < first) first = seconds(readers[i].first);
    if (seconds(readers[i].last) > last) last = seconds(readers[i].last);
    if (seconds(readers[i].last_read) > last_read) last_read = seconds(readers[i].last_read);
  }
  printf("received=%ld arrival_seconds=%.6f read_seconds=%.6f per_socket=", seen, last - first,
         last_read - first);
  for (int i = 0; i < count; ++i) printf("%s%ld", i ? "," : "", readers[i].received);
  printf("\n");
  fflush(stdout);
  _exit(0);
}
