/* libircclient in the flood comparison: counts every event callback until
 * the end marker arrives. The clock runs from event_connect (the server's
 * 001) to the marker.
 *
 *   ircclient_flood PORT  ->  "seconds=<s> lines=<n> events=<n>"
 */
#include <libircclient.h>
#include <sys/select.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Times and tallies how libircclient parses a stream, all on one thread: main's select loop hands
   ready sockets to the library, which calls the handlers below from inside that call. The handlers
   share these statics with main, and each one counts through touch. A nonzero end doubles as the
   stop signal, which the loop sees once the library returns. */
static unsigned long long events, touched;
static double start, end;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Measuring each string forces its bytes to be read. Origin "bob" with parameters "#c" and "hi"
   adds 3 + 2 + 2 = 7 to touched and 1 to events; null pointers add nothing. */
static void touch(const char *origin, const char **params, unsigned int count) {
  ++events;
  if (origin) touched += strlen(origin);
  for (unsigned int i = 0; i < count; ++i)
    if (params[i]) touched += strlen(params[i]);
}

static void on_event(irc_session_t *s, const char *event, const char *origin, const char **params,
                     unsigned int count) {
  (void)s, (void)event;
  touch(origin, params, count);
}

static void on_connect(irc_session_t *s, const char *event, const char *origin, const char **params,
                       unsigned int count) {
  on_event(s, event, origin, params, count);
  /* Set after the tally, so counting this event is not timed. */
  start = now();
}

static void on_privmsg(irc_session_t *s, const char *event, const char *origin, const char **params,
                       unsigned int count) {
  on_event(s, event, origin, params, count);
  /* The count test must come first, as it guards params[1], the message text; params[0] is the
     target. */
  if (count >= 2 && params[1] && strcmp(params[1], "__END__") == 0) {
    end = now();
  }
}

/* Numerics carry an integer code instead of a name, so they cannot share on_event. */
static void on_numeric(irc_session_t *s, unsigned int event, const char *origin, const char **params,
                       unsigned int count) {
  (void)s, (void)event;
  touch(origin, params, count);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  irc_callbacks_t cb;
  /* Callbacks left null are skipped by the library. */
  memset(&cb, 0, sizeof cb);
  cb.event_connect = on_connect;
  cb.event_nick = cb.event_quit = cb.event_join = cb.event_part = cb.event_mode = cb.event_umode = on_event;
  cb.event_topic = cb.event_kick = cb.event_channel = cb.event_notice = cb.event_channel_notice = on_event;
  cb.event_invite = cb.event_ctcp_req = cb.event_ctcp_rep = cb.event_ctcp_action = cb.event_unknown = on_event;
  cb.event_privmsg = on_privmsg;
  cb.event_numeric = on_numeric;
  irc_session_t *s = irc_create_session(&cb);
  if (!s) return 2;
  if (irc_connect(s, "127.0.0.1", (unsigned short)atoi(argv[1]), 0, "me", "me", "libircclient flood") != 0) {
    fprintf(stderr, "connect: %s\n", irc_strerror(irc_errno(s)));
    return 1;
  }
  /* The loop is ours rather than irc_run's: irc_disconnect from inside a
   * callback makes irc_run hand fd -1 to FD_SET, which the fortified C
   * library aborts on. */
  const double deadline = now() + 120;
  while (end == 0 && irc_is_connected(s) && now() < deadline) {
    /* select overwrites the sets and, on Linux, the timeout, so all are rebuilt each round. The
       0.2 s timeout lets a silent connection still reach the deadline test. */
    fd_set in, out;
    int maxfd = 0;
    struct timeval tv = {0, 200000};
    FD_ZERO(&in);
    FD_ZERO(&out);
    irc_add_select_descriptors(s, &in, &out, &maxfd);
    if (select(maxfd + 1, &in, &out, 0, &tv) < 0) break;
    if (irc_process_select_descriptors(s, &in, &out) != 0) break;
  }
  irc_disconnect(s);
  irc_destroy_session(s);
  /* Whatever ended the loop, only a seen marker counts as success. */
  if (end == 0) {
    fprintf(stderr, "ircclient_flood: no end marker\n");
    return 1;
  }
  printf("seconds=%.6f events=%llu touched=%llu\n", end - start, events, touched);
  return 0;
}
