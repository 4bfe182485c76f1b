/* libircclient in the DCC comparison: registers with bench/dcc_sender's IRC
 * side, accepts the DCC SEND offered there (event_dcc_send_req +
 * irc_dcc_accept) and lets libircclient receive and acknowledge the file.
 *
 *   ircclient_dcc PORT  ->  "seconds=<s> bytes=<n> callbacks=<n>"
 */
#include <libircclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static unsigned long long total, callbacks, expected;
static double start, end;
static int failed;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void on_dcc(irc_session_t *s, irc_dcc_t id, int status, void *ctx, const char *data, unsigned int length) {
  (void)s, (void)id, (void)ctx;
  if (status != 0) {
    fprintf(stderr, "dcc: %s\n", irc_strerror(status));
    failed = 1;
    return;
  }
  if (data == NULL && length == 0) { /* the transfer is complete */
    end = now();
    return;
  }
  if (total == 0) start = now();
  total += length;
  ++callbacks;
}

static void on_send_req(irc_session_t *s, const char *nick, const char *addr, const char *filename,
                        unsigned long size, irc_dcc_t id) {
  (void)nick, (void)addr, (void)filename;
  expected = size;
  if (irc_dcc_accept(s, id, 0, on_dcc) != 0) {
    fprintf(stderr, "irc_dcc_accept: %s\n", irc_strerror(irc_errno(s)));
    failed = 1;
  }
}

static void on_nothing(irc_session_t *s, const char *e, const char *o, const char **p, unsigned int c) {
  (void)s, (void)e, (void)o, (void)p, (void)c;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  irc_callbacks_t cb;
  memset(&cb, 0, sizeof cb);
  cb.event_connect = on_nothing;
  cb.event_dcc_send_req = on_send_req;
  irc_session_t *s = irc_create_session(&cb);
  if (!s) return 2;
  if (irc_connect(s, "127.0.0.1", (unsigned short)atoi(argv[1]), 0, "me", "me", "libircclient dcc") != 0) {
    fprintf(stderr, "connect: %s\n", irc_strerror(irc_errno(s)));
    return 1;
  }
  /* Our own loop, as in ircclient_flood.c; the DCC sockets ride on the same
   * select descriptors. */
  const double deadline = now() + 120;
  while (end == 0 && !failed && irc_is_connected(s) && now() < deadline) {
    fd_set in, out;
    int maxfd = 0;
    struct timeval tv = {0, 200000};
    FD_ZERO(&in);
    FD_ZERO(&out);
    irc_add_select_descriptors(s, &in, &out, &maxfd);
    if (select(maxfd + 1, &in, &out, 0, &tv) < 0) break;
    if (irc_process_select_descriptors(s, &in, &out) != 0) break;
  }
  /* Give the last acknowledgement a moment to leave. */
  for (int i = 0; i < 5 && irc_is_connected(s); ++i) {
    fd_set in, out;
    int maxfd = 0;
    struct timeval tv = {0, 10000};
    FD_ZERO(&in);
    FD_ZERO(&out);
    irc_add_select_descriptors(s, &in, &out, &maxfd);
    if (select(maxfd + 1, &in, &out, 0, &tv) < 0) break;
    irc_process_select_descriptors(s, &in, &out);
  }
  irc_disconnect(s);
  irc_destroy_session(s);
  if (end == 0) {
    fprintf(stderr, "ircclient_dcc: incomplete, %llu of %llu bytes\n", total, expected);
    return 1;
  }
  printf("seconds=%.6f bytes=%llu callbacks=%llu\n", end - start, total, callbacks);
  return 0;
}
