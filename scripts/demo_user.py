#!/usr/bin/python3
"""A scripted second IRC user for the tavlo-bot demo and its end-to-end test.

It uses python3-irc, an IRC library independent of Tavlo, so the bot is seen
the way any other client sees it. In the bot's channel it greets the bot,
asks "!ping" and "!echo", sends a CTCP VERSION, then offers a DCC CHAT (says a
line and reads the echo) and a DCC SEND of a generated file, waiting for the
bot's acknowledgement of every byte. Every step is bounded by --timeout.

Run it with /usr/bin/python3 (Debian's python3-irc). Exit status 0 means every
answer came; --report writes what happened as JSON, the file's SHA-256 included.
"""

import argparse
import hashlib
import json
import os
import signal
import socket
import struct
import sys
import time

import irc.buffer
import irc.client

LOOPBACK = "127.0.0.1"


class StepFailed(Exception):
    pass


def say(text):
    print(f"demo-user: {text}", flush=True)


def address_number(dotted):
    return struct.unpack("!I", socket.inet_aton(dotted))[0]


def listen_on_loopback(dcc):
    # DCCConnection.listen() binds the address of the host's name; the demo
    # stays on 127.0.0.1. These are the fields listen() sets up.
    dcc.buffer = irc.buffer.LineBuffer()
    dcc.handlers = {}
    dcc.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    dcc.passive = 1
    dcc.socket.bind((LOOPBACK, 0))
    dcc.localaddress, dcc.localport = dcc.socket.getsockname()
    dcc.socket.listen(1)
    return dcc


class DemoUser:
    def __init__(self, args):
        self.args = args
        self.reactor = irc.client.IRC()
        self.welcomed = False
        self.joined = False
        self.bot_here = False
        self.from_bot = []        # (kind, text) of messages and notices the bot sent us
        self.ctcp_replies = []    # (command, text)
        self.dcc_events = []      # (connection, type, data)
        self.report = {"steps": []}
        self.finished = False
        self.nick = args.nick
        for kind in ("welcome", "join", "namreply", "pubmsg", "privmsg", "ctcpreply", "nicknameinuse",
                     "dcc_connect", "dccmsg", "dcc_disconnect", "disconnect", "error"):
            self.reactor.add_global_handler(kind, self.on_event)

    # -- events ---------------------------------------------------------------
    def on_event(self, connection, event):
        bot = self.args.bot.lower()
        source = (event.source.nick if hasattr(event.source, "nick") else str(event.source or "")).lower()
        if event.type == "welcome":
            self.welcomed = True
        elif event.type == "join":
            if source == self.nick.lower():
                self.joined = True
            elif source == bot:
                self.bot_here = True
        elif event.type == "namreply":
            names = [n.lstrip("@+%&~").lower() for n in event.arguments[-1].split()]
            if bot in names:
                self.bot_here = True
        elif event.type in ("pubmsg", "privmsg") and source == bot:
            self.from_bot.append((event.type, event.arguments[0]))
            say(f"<{self.args.bot}> {event.arguments[0]}")
        elif event.type == "ctcpreply" and source == bot:
            text = " ".join(event.arguments)
            self.ctcp_replies.append((event.arguments[0], text))
            say(f"CTCP reply from {self.args.bot}: {text}")
        elif event.type == "nicknameinuse":
            self.nick += "_"
            connection.nick(self.nick)
        elif event.type in ("dcc_connect", "dccmsg", "dcc_disconnect"):
            data = event.arguments[0] if event.arguments else b""
            self.dcc_events.append((connection, event.type, data))
        elif event.type in ("disconnect", "error"):
            if not self.finished:
                say(f"lost the server: {event.type} {event.arguments}")

    # -- helpers --------------------------------------------------------------
    def pump_until(self, done, what, timeout=None):
        deadline = time.monotonic() + (timeout or self.args.timeout)
        while not done():
            if time.monotonic() > deadline:
                raise StepFailed(f"timed out waiting for {what}")
            self.reactor.process_once(0.05)

    def step(self, name, **facts):
        self.report["steps"].append(dict(name=name, **facts))

    def dcc_event(self, connection, kind):
        for i, (c, t, data) in enumerate(self.dcc_events):
            if c is connection and t == kind:
                del self.dcc_events[i]
                return data
        return None

    def wait_dcc(self, connection, kind, what):
        found = []

        def done():
            data = self.dcc_event(connection, kind)
            if data is not None:
                found.append(data)
            return bool(found)

        self.pump_until(done, what)
        return found[0]

    def offer(self, kind, dcctype, text):
        dcc = listen_on_loopback(self.reactor.dcc(dcctype))
        number = address_number(LOOPBACK)
        self.server.ctcp("DCC", self.args.bot, f"{kind} {text(number, dcc.localport)}")
        self.wait_dcc(dcc, "dcc_connect", f"the bot to take the DCC {kind}")
        return dcc

    # -- the scenario ---------------------------------------------------------
    def run(self):
        channel = self.args.channel
        say(f"connecting to {self.args.host}:{self.args.port} as {self.nick}")
        self.server = self.reactor.server().connect(self.args.host, self.args.port, self.nick)
        self.pump_until(lambda: self.welcomed, "the server's welcome")
        self.server.join(channel)
        self.pump_until(lambda: self.joined and self.bot_here, f"{self.args.bot} in {channel}")
        say(f"{self.args.bot} is in {channel}")

        self.server.privmsg(channel, f"hello {self.args.bot}!")
        self.step("greeting")

        self.ask(channel, "!ping", "pong")
        self.ask(channel, "!echo Tavlo says hi", "Tavlo says hi")

        say(f"sending CTCP VERSION to {self.args.bot}")
        self.server.ctcp("VERSION", self.args.bot)
        self.pump_until(lambda: any(c == "VERSION" for c, _ in self.ctcp_replies), "the CTCP VERSION reply")
        self.step("ctcp-version", reply=next(t for c, t in self.ctcp_replies if c == "VERSION"))

        self.dcc_chat()
        self.dcc_send()

        self.finished = True
        self.server.quit("demo done")
        self.pump_until(lambda: not self.server.is_connected(), "the server to close the connection", timeout=3)

    def ask(self, channel, question, answer):
        say(f"asking in {channel}: {question}")
        before = len(self.from_bot)
        self.server.privmsg(channel, question)
        self.pump_until(lambda: any(k == "pubmsg" and t == answer for k, t in self.from_bot[before:]),
                        f'"{answer}" from {self.args.bot}')
        self.step("ask", question=question, answer=answer)

    def dcc_chat(self):
        say("offering a DCC CHAT")
        dcc = self.offer("CHAT", "chat", lambda number, port: f"chat {number} {port}")
        line = "hello over DCC"
        dcc.privmsg(line)
        say(f"DCC CHAT> {line}")
        text = self.wait_dcc(dcc, "dccmsg", "the echo over DCC CHAT").decode("utf-8", "replace")
        say(f"DCC CHAT< {text}")
        if text != line:
            raise StepFailed(f'DCC CHAT echoed "{text}" instead of "{line}"')
        dcc.disconnect()
        self.step("dcc-chat", sent=line, echoed=text)

    def dcc_send(self):
        size = self.args.file_size
        name = self.args.file_name
        os.makedirs(self.args.work_dir, exist_ok=True)
        path = os.path.join(self.args.work_dir, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        with open(path, "rb") as f:
            data = f.read()
        digest = hashlib.sha256(data).hexdigest()
        say(f"offering a DCC SEND of {name} ({size} bytes, sha256 {digest[:16]}...)")
        dcc = self.offer("SEND", "raw", lambda number, port: f"{name} {number} {port} {size}")

        # Stream with a window of unacknowledged bytes, reading the bot's
        # 4-byte big-endian running totals as they come.
        chunk, window = self.args.chunk, max(self.args.window, self.args.chunk)
        sent, acked, pending = 0, 0, b""
        deadline = time.monotonic() + self.args.timeout
        while acked != size % (1 << 32) or sent < size:
            if time.monotonic() > deadline:
                raise StepFailed(f"DCC SEND stalled: {sent} sent, {acked} acknowledged of {size}")
            if sent < size and sent - acked < window:
                piece = data[sent:sent + chunk]
                dcc.socket.sendall(piece)
                sent += len(piece)
            self.reactor.process_once(0 if sent < size and sent - acked < window else 0.05)
            while True:
                more = self.dcc_event(dcc, "dccmsg")
                if more is None:
                    break
                pending += more
            while len(pending) >= 4:
                (acked,) = struct.unpack("!I", pending[:4])
                pending = pending[4:]
            if self.dcc_event(dcc, "dcc_disconnect") is not None and acked != size % (1 << 32):
                raise StepFailed(f"the bot closed the DCC SEND after {acked} of {size} bytes")
        say(f"the bot acknowledged all {size} bytes")
        dcc.disconnect()
        self.report.update(file=name, size=size, sha256=digest, sent_path=path)
        self.step("dcc-send", file=name, size=size, sha256=digest)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default=LOOPBACK)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bot", default="tavlo-bot", help="the bot's nick")
    parser.add_argument("--nick", default="demo-user")
    parser.add_argument("--channel", default="#tavlo-demo")
    parser.add_argument("--file-size", type=int, default=3 * 1024 * 1024 + 12345)
    parser.add_argument("--file-name", default="tavlo-demo.bin")
    parser.add_argument("--chunk", type=int, default=64 * 1024, help="bytes per send of the DCC SEND")
    parser.add_argument("--window", type=int, default=1024 * 1024,
                        help="unacknowledged bytes allowed in flight (--window 0: wait for each chunk's ack)")
    parser.add_argument("--work-dir", default=".", help="where the generated file is written")
    parser.add_argument("--report", help="write what happened here, as JSON")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds each step may take")
    args = parser.parse_args()
    # Stopped from outside (the demo's Ctrl-C, a test's deadline): leave at
    # once and quietly, without waiting out the step.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    signal.signal(signal.SIGINT, lambda number, frame: sys.exit(128 + number))

    user = DemoUser(args)
    status = 0
    try:
        user.run()
        say("every answer came")
    except (StepFailed, OSError, irc.client.ServerConnectionError) as error:
        say(f"FAILED: {error}")
        user.report["error"] = str(error)
        status = 1
    user.report["ok"] = status == 0
    if args.report:
        with open(args.report, "w") as f:
            json.dump(user.report, f, indent=1)
    return status


if __name__ == "__main__":
    sys.exit(main())
