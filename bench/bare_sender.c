/* The least a program can do to send what lumotx sends: the announcement,
 * then THREADS threads that each open a socket and send PACKETS test
 * datagrams to the IPv4 ADDRESS and PORT in trains of 64 (UDP_SEGMENT),
 * unpaced, and exit. The benchmark starts it as it starts lumotx. With
 * THREADS and PACKETS of 1 it is the start-up of such a program. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SOL_UDP
#define SOL_UDP 17
#endif
#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

enum { SIZE = 24, TRAIN = 64 };

static struct sockaddr_in to;
static int packets;

static void store_le32(unsigned char *at, int value) {
  unsigned bits = (unsigned)value;
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(bits >> (8 * i));
}

static void fill(unsigned char *datagram, const char *text, int first, int second) {
  memset(datagram, 0, SIZE);
  memcpy(datagram, text, strlen(text));
  store_le32(datagram + 16, first);
  store_le32(datagram + 20, second);
}

static void *send_thread(void *argument) {
  const int index = (int)(long)argument;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int segment = SIZE;
  setsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment);
  unsigned char train[TRAIN * SIZE];
  for (int i = 0; i < TRAIN; ++i) fill(train + i * SIZE, "Test Message", index, 0);
  for (int next = 0; next < packets; next += TRAIN) {
    const int count = packets - next < TRAIN ? packets - next : TRAIN;
    for (int i = 0; i < count; ++i) store_le32(train + i * SIZE + 20, next + i);
    sendto(fd, train, (size_t)count * SIZE, 0, (const struct sockaddr *)&to, sizeof to);
  }
  close(fd);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s ADDRESS PORT THREADS PACKETS\n", argv[0]);
    return 2;
  }
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[2]));
  inet_pton(AF_INET, argv[1], &to.sin_addr);
  const int threads = atoi(argv[3]);
  packets = atoi(argv[4]);
  if (threads < 1 || threads > 100) return 2;
  unsigned char announcement[SIZE];
  fill(announcement, "Initial Message", threads, packets);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sendto(fd, announcement, SIZE, 0, (const struct sockaddr *)&to, sizeof to);
  close(fd);
  pthread_t ids[100];
  for (long i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, send_thread, (void *)i);
  for (int i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  return 0;
}
