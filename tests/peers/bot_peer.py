#!/usr/bin/python3
"""IRC users of python3-irc that put tavlo-bot in awkward spots, for its end-to-end tests.

  hold-nick  --port P --nick A [--nick B ...]   registers each nick and keeps it (until killed or --seconds)
  hostile    --port P --bot NICK [--report F]   sends what a careless or hostile peer would send

Run with /usr/bin/python3 (Debian's python3-irc). Exit status 0: the bot behaved.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import irc.client  # noqa: E402
import demo_user  # noqa: E402
from demo_user import StepFailed, say  # noqa: E402

HOSTILE_NAME = "../../outside/.hidden name"


def hold_nick(args):
    reactor = irc.client.IRC()
    welcomed = set()
    reactor.add_global_handler("welcome", lambda connection, event: welcomed.add(connection))
    connections = [reactor.server().connect(args.host, args.port, nick) for nick in args.nick]
    deadline = time.monotonic() + args.seconds
    announced = False
    while time.monotonic() < deadline:
        reactor.process_once(0.1)
        if not announced and len(welcomed) == len(connections):
            say("holding " + " ".join(args.nick))
            announced = True
    return 0


class HostileUser(demo_user.DemoUser):
    def private_answer(self, question, answer):
        before = len(self.from_bot)
        self.server.privmsg(self.args.bot, question)
        self.pump_until(lambda: any(k == "privmsg" and t == answer for k, t in self.from_bot[before:]),
                        f'"{answer}" in private from {self.args.bot}')

    def send_file(self, name, offered, payload):
        """Offers `offered` bytes, sends `payload`, returns the last acknowledgement."""
        dcc = self.offer("SEND", "raw", lambda number, port: f'"{name}" {number} {port} {offered}')
        try:
            dcc.socket.sendall(payload)
        except OSError:
            pass  # the bot may close as soon as it has what was offered
        acked, pending = None, b""
        deadline = time.monotonic() + self.args.timeout
        while time.monotonic() < deadline:
            self.reactor.process_once(0.05)
            while (data := self.dcc_event(dcc, "dccmsg")) is not None:
                pending += data
            while len(pending) >= 4:
                acked = int.from_bytes(pending[:4], "big")
                pending = pending[4:]
            if self.dcc_event(dcc, "dcc_disconnect") is not None:
                return acked
        dcc.disconnect()
        raise StepFailed(f"the bot kept the DCC SEND of {offered} bytes open after {acked}")

    def run(self):
        self.server = self.reactor.server().connect(self.args.host, self.args.port, self.nick)
        self.pump_until(lambda: self.welcomed, "the server's welcome")

        # A chat "line" far longer than any line, then a real one.
        dcc = self.offer("CHAT", "chat", lambda number, port: f"chat {number} {port}")
        dcc.socket.sendall(b"x" * 100_000 + b"\nafter the flood\n")
        echoed = self.wait_dcc(dcc, "dccmsg", "the echo after the flood")
        if echoed != b"after the flood":
            raise StepFailed(f"expected the echo of the short line, got {echoed[:40]!r}")
        dcc.disconnect()
        self.step("chat-flood")

        # A name that tries to leave the download folder, and more bytes than offered.
        acked = self.send_file(HOSTILE_NAME, 1000, b"A" * 5000)
        if acked != 1000:
            raise StepFailed(f"the bot acknowledged {acked} bytes of a 1000-byte offer")
        # The same name again: a new file beside the first.
        acked = self.send_file(HOSTILE_NAME, 10, b"B" * 10)
        if acked != 10:
            raise StepFailed(f"the bot acknowledged {acked} of 10 bytes")
        self.step("send-names")

        # Offers the bot must refuse without connecting anywhere.
        self.server.ctcp("DCC", self.args.bot, "CHAT chat 2130706433 22")
        self.server.ctcp("DCC", self.args.bot, f"SEND big.iso 2130706433 40000 {1 << 40}")

        # Still answering, and an echo cannot be made into a CTCP request.
        self.private_answer("!ping", "pong")
        self.private_answer("!echo \x01ACTION hax\x01", "ACTION hax")
        self.step("still-answering")
        self.finished = True
        self.server.quit("done")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["hold-nick", "hostile"])
    parser.add_argument("--host", default=demo_user.LOOPBACK)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--nick", action="append", default=[])
    parser.add_argument("--bot", default="tavlo-bot")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--timeout", type=float, default=15.0)
    parser.add_argument("--report")
    args = parser.parse_args()

    if args.mode == "hold-nick":
        return hold_nick(args)

    args.nick = args.nick[0] if args.nick else "mallory"
    args.channel = None
    user = HostileUser(args)
    status = 0
    try:
        user.run()
        say("the bot behaved")
    except (StepFailed, OSError, irc.client.ServerConnectionError) as error:
        say(f"FAILED: {error}")
        user.report["error"] = str(error)
        status = 1
    if args.report:
        with open(args.report, "w") as f:
            json.dump(user.report, f, indent=1)
    return status


if __name__ == "__main__":
    sys.exit(main())
