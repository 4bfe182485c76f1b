"""Python's irc package in the flood comparison: an irc.client event loop
(Reactor; called IRC in Debian's 8.5 release) with one server connection registers with the flood server and counts every event until the
end marker arrives. The clock runs from the welcome (001) to the marker.

    /usr/bin/python3 python_flood.py PORT  ->  "seconds=<s> events=<n>"
"""
import sys
import time

import irc.client


def main():
    port = int(sys.argv[1])
    state = {"events": 0, "touched": 0, "start": 0.0, "end": 0.0}
    reactor = getattr(irc.client, "Reactor", None) or irc.client.IRC
    reactor = reactor()

    def on_any(connection, event):
        state["events"] += 1
        state["touched"] += sum(len(a) for a in event.arguments if a)
        if event.type == "welcome":
            state["start"] = time.monotonic()
        elif event.type == "privmsg" and event.arguments and event.arguments[0] == "__END__":
            state["end"] = time.monotonic()

    reactor.add_global_handler("all_events", on_any)
    connection = reactor.server().connect("127.0.0.1", port, "me", username="me", ircname="python flood")
    deadline = time.monotonic() + 120
    while not state["end"] and time.monotonic() < deadline:
        reactor.process_once(0.2)
    connection.close()
    if not state["end"]:
        print("python_flood: no end marker", file=sys.stderr)
        return 1
    print("seconds=%.6f events=%d touched=%d" % (state["end"] - state["start"], state["events"], state["touched"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
