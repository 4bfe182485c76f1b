"""Resident memory of idle connections of Python's irc package: COUNT server
connections on one event loop register with the idle server; once every one
has had its welcome (001), VmRSS is compared with the reading taken before
the connections were made (after the imports). The loop uses select(), so
this stays below 1024 descriptors.

    /usr/bin/python3 python_idle.py PORT COUNT [OBSERVE]
      ->  "baseline_kib=<k> rss_kib=<k> per_connection_bytes=<b> registered=<n>
           register_seconds=<s> observe_seconds=<s> cpu_seconds=<s>"

OBSERVE: seconds to stay connected after registration (the server PINGs every
connection meanwhile); cpu_seconds is the CPU used in that time.
"""
import os
import sys
import time

import irc.client


def rss_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    observe = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    start = time.monotonic()
    reactor = (getattr(irc.client, "Reactor", None) or irc.client.IRC)()
    registered = [0]

    def on_welcome(connection, event):
        registered[0] += 1

    reactor.add_global_handler("welcome", on_welcome)
    baseline = rss_kib()
    connections = []
    for i in range(count):
        connections.append(reactor.server().connect("127.0.0.1", port, "idle%d" % i, username="idle",
                                                    ircname="python idle"))
    deadline = time.monotonic() + 60
    while registered[0] < count and time.monotonic() < deadline:
        reactor.process_once(0.05)
    register_seconds = time.monotonic() - start
    settle = time.monotonic() + 0.2
    while time.monotonic() < settle:
        reactor.process_once(0.02)
    rss = rss_kib()
    cpu_before = sum(os.times()[:2])
    observe_end = time.monotonic() + observe
    while time.monotonic() < observe_end:
        reactor.process_once(0.1)
    print("baseline_kib=%d rss_kib=%d per_connection_bytes=%.0f registered=%d register_seconds=%.2f "
          "observe_seconds=%.0f cpu_seconds=%.3f"
          % (baseline, rss, (rss - baseline) * 1024.0 / count, registered[0], register_seconds, observe,
             sum(os.times()[:2]) - cpu_before))
    for c in connections:
        c.close()
    return 0 if registered[0] == count else 1


if __name__ == "__main__":
    sys.exit(main())
