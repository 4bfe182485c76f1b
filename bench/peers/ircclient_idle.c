/* Resident memory of idle libircclient connections: COUNT sessions register
 * with the idle server on one select loop; once every one has had
 * event_connect (001), VmRSS is compared with the reading taken before the
 * sessions were made. select() limits this to fds below 1024.
 *
 *   ircclient_idle PORT COUNT [OBSERVE]
 *     ->  "baseline_kib=<k> rss_kib=<k> per_connection_bytes=<b> registered=<n>
 *          register_seconds=<s> observe_seconds=<s> cpu_seconds=<s>"
 * OBSERVE: seconds to stay connected after registration (the server PINGs
 * every connection meanwhile); cpu_seconds is the CPU used in that time.
 */
#include <libircclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <time.h>

static long registered;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static long rss_kib(void) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, 0, 10);
  if (f) fclose(f);
  return kib;
}

static double cpu_seconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec / 1e6;
}

static void on_connect(irc_session_t *s, const char *e, const char *o, const char **p, unsigned int c) {
  (void)s, (void)e, (void)o, (void)p, (void)c;
  ++registered;
}

static void pump(irc_session_t **sessions, long count, long usec) {
  fd_set in, out;
  int maxfd = 0;
  struct timeval tv = {0, usec};
  FD_ZERO(&in);
  FD_ZERO(&out);
  for (long i = 0; i < count; ++i) irc_add_select_descriptors(sessions[i], &in, &out, &maxfd);
  if (select(maxfd + 1, &in, &out, 0, &tv) <= 0) return;
  for (long i = 0; i < count; ++i) irc_process_select_descriptors(sessions[i], &in, &out);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const unsigned short port = (unsigned short)atoi(argv[1]);
  const long count = atol(argv[2]);
  const double observe = argc > 3 ? atof(argv[3]) : 0;
  const double start = now();
  irc_callbacks_t cb;
  memset(&cb, 0, sizeof cb);
  cb.event_connect = on_connect;
  irc_session_t **sessions = calloc((size_t)count, sizeof *sessions);
  const long baseline = rss_kib();
  for (long i = 0; i < count; ++i) {
    char nick[32];
    snprintf(nick, sizeof nick, "idle%ld", i);
    sessions[i] = irc_create_session(&cb);
    if (!sessions[i] || irc_connect(sessions[i], "127.0.0.1", port, 0, nick, "idle", "libircclient idle") != 0) {
      fprintf(stderr, "session %ld: %s\n", i, sessions[i] ? irc_strerror(irc_errno(sessions[i])) : "create");
      return 1;
    }
  }
  const double deadline = now() + 60;
  while (registered < count && now() < deadline) pump(sessions, count, 50000);
  const double register_seconds = now() - start;
  const double settle = now() + 0.2;
  while (now() < settle) pump(sessions, count, 20000);
  const long rss = rss_kib();
  const double cpu_before = cpu_seconds();
  const double observe_end = now() + observe;
  while (now() < observe_end) pump(sessions, count, 100000);
  printf("baseline_kib=%ld rss_kib=%ld per_connection_bytes=%.0f registered=%ld register_seconds=%.2f "
         "observe_seconds=%.0f cpu_seconds=%.3f\n",
         baseline, rss, (double)(rss - baseline) * 1024.0 / (double)count, registered, register_seconds, observe,
         cpu_seconds() - cpu_before);
  for (long i = 0; i < count; ++i) {
    irc_disconnect(sessions[i]);
    irc_destroy_session(sessions[i]);
  }
  free(sessions);
  return registered == count ? 0 : 1;
}
