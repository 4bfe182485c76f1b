"""What the python3-irc test peers share: one IRC user talking to tavlo-bot,
collecting what the bot sends it, and the plain-socket side of a DCC offer.

Imported by the peers beside it; they run with /usr/bin/python3 (python3-irc).
"""

import select
import shlex
import socket
import struct
import time

import irc.client

LOOPBACK = "127.0.0.1"


class StepFailed(Exception):
    pass


def sayer(prefix):
    """A print that names the peer and is seen at once, even when the test kills it later."""
    def say(text):
        print(f"{prefix}: {text}", flush=True)
    return say


def quote_name(name):
    """A DCC file name as it goes in an offer: quoted only when it holds a space."""
    return f'"{name}"' if " " in name else name


def address_number(dotted=LOOPBACK):
    return struct.unpack("!I", socket.inet_aton(dotted))[0]


def dotted_address(ip):
    """The host of an offer, which may come as one number or as a name."""
    return socket.inet_ntoa(struct.pack("!I", int(ip))) if ip.isdigit() else ip


class BotUser:
    """Keeps the bot's NOTICEs and DCC CTCP bodies in order of arrival; steps wait
    for them with pump_until, which gives up after args.timeout seconds."""

    def __init__(self, args, say):
        self.args = args
        self.say = say
        self.reactor = irc.client.IRC()
        self.welcomed = False
        self.notices = []   # texts of the bot's NOTICEs
        self.ctcps = []     # DCC CTCP bodies from the bot ("SEND ...", "ACCEPT ...")
        for kind in ("welcome", "privnotice", "ctcp", "nicknameinuse"):
            self.reactor.add_global_handler(kind, self.on_event)

    def on_event(self, connection, event):
        source = event.source.nick.lower() if hasattr(event.source, "nick") and event.source else ""
        if event.type == "welcome":
            self.welcomed = True
        elif event.type == "nicknameinuse":
            connection.nick(connection.get_nickname() + "_")
        elif source != self.args.bot.lower():
            return
        elif event.type == "privnotice":
            self.notices.append(event.arguments[0])
            self.say(f"-{self.args.bot}- {event.arguments[0]}")
        elif event.type == "ctcp" and event.arguments[0] == "DCC":
            self.ctcps.append(event.arguments[1] if len(event.arguments) > 1 else "")
            self.say(f"CTCP DCC {self.ctcps[-1]}")

    def connect_to_server(self, nick):
        self.server = self.reactor.server().connect(LOOPBACK, self.args.port, nick)
        self.pump_until(lambda: self.welcomed, "the server's welcome")

    def pump_until(self, done, what):
        deadline = time.monotonic() + self.args.timeout
        while not done():
            if time.monotonic() > deadline:
                raise StepFailed(f"timed out waiting for {what}")
            self.reactor.process_once(0.05)

    def wait_ctcp(self, kind, before):
        """The words of the first DCC `kind` from the bot after the first `before` ones."""
        self.pump_until(lambda: any(c.upper().startswith(kind) for c in self.ctcps[before:]), f"a DCC {kind}")
        return next(shlex.split(c) for c in self.ctcps[before:] if c.upper().startswith(kind))

    def readable(self, peer):
        """Whether `peer` has bytes (or its end) within a moment; IRC keeps flowing meanwhile."""
        ready, _, _ = select.select([peer], [], [], 0.05)
        self.reactor.process_once(0)
        return bool(ready)

    def listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((LOOPBACK, 0))
        listener.listen(1)
        return listener

    def offer_send(self, name, port, size, token=None):
        text = f"SEND {quote_name(name)} {address_number()} {port} {size}"
        self.server.ctcp("DCC", self.args.bot, text if token is None else f"{text} {token}")

    def accept(self, listener, what):
        """The bot's connection to `listener`, blocking; IRC keeps flowing while it waits."""
        listener.setblocking(False)
        deadline = time.monotonic() + self.args.timeout
        while time.monotonic() < deadline:
            self.reactor.process_once(0.02)
            try:
                peer, _ = listener.accept()
            except BlockingIOError:
                continue
            listener.close()
            peer.setblocking(True)
            return peer
        raise StepFailed(what)
