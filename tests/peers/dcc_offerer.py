#!/usr/bin/python3
"""A DCC peer built on python3-irc: joins an IRC server, offers a DCC CHAT
or DCC SEND to one nick, listens on 127.0.0.1 and plays its side of the
exchange. Exits 0 when the exchange went as expected, 1 otherwise; every
step is printed, so a test can show the log when something fails.

Modes:
  chat    offer DCC CHAT; send a line, expect the echo and a CR LF line back,
          send a CR LF line, expect "got it", hang up.
  send    offer DCC SEND of --file; stream it, at most --window bytes ahead of
          the receiver's acknowledgements (0: no limit), and check that the
          acknowledgements are the running totals (4 bytes, big-endian,
          modulo 2^32) ending with the file's size.
  abort   offer DCC SEND of --file, send the first --abort-after bytes, then
          close the connection cleanly (no acknowledgements expected).

Run with /usr/bin/python3 (the interpreter that has python3-irc).
"""

import argparse
import hashlib
import os
import random
import select
import socket
import struct
import sys
import time

import irc.client

from bot_user import quote_name


def log(*parts):
    print(*parts, flush=True)


def fail(message):
    log("FAIL:", message)
    sys.exit(1)


def listen_on(dcc, min_port):
    """DCCConnection.listen() binds the machine's name on a port the kernel
    picks; tests stay on loopback and want ports above 32767, so bind here."""
    dcc.buffer = irc.client.LineBuffer()
    dcc.handlers = {}
    dcc.passive = 1
    rng = random.Random()
    for _ in range(200):
        port = rng.randrange(min_port, min(min_port + 20000, 65536))
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            s.close()
            continue
        s.listen(1)
        dcc.socket = s
        dcc.localaddress, dcc.localport = s.getsockname()
        return port
    fail("no free port at or above %d" % min_port)


class AckReader:
    """Collects the receiver's 4-byte acknowledgements and checks each one."""

    def __init__(self, size):
        self.size = size
        self.pending = b""
        self.last = 0
        self.count = 0

    def feed(self, data, sent):
        self.pending += data
        while len(self.pending) >= 4:
            (value,) = struct.unpack(">I", self.pending[:4])
            self.pending = self.pending[4:]
            self.count += 1
            if value < self.last:
                fail("acknowledgement went back from %d to %d" % (self.last, value))
            if value > (sent & 0xFFFFFFFF):
                fail("acknowledgement %d is more than the %d bytes sent" % (value, sent))
            self.last = value

    def done(self):
        return self.last == (self.size & 0xFFFFFFFF)


def transfer(conn, path, size, window, deadline):
    ack = AckReader(size)
    sent = 0
    started = time.monotonic()
    with open(path, "rb") as source:
        while sent < size or not ack.done():
            if time.monotonic() > deadline:
                fail("timed out: sent %d, last acknowledgement %d" % (sent, ack.last))
            can_send = sent < size and (window == 0 or sent - ack.last < window)
            readable, writable, _ = select.select([conn], [conn] if can_send else [], [], 0.5)
            if readable:
                data = conn.recv(65536)
                if not data:
                    fail("receiver closed after %d acknowledgements, last %d of %d"
                         % (ack.count, ack.last, size))
                ack.feed(data, sent)
            if writable:
                chunk = source.read(min(65536, size - sent))
                conn.sendall(chunk)
                sent += len(chunk)
    elapsed = time.monotonic() - started
    log("SENT %d bytes, %d acknowledgements, %.1f MB/s" % (sent, ack.count, size / 1e6 / max(elapsed, 1e-9)))


def send_part_and_close(conn, path, count, deadline):
    with open(path, "rb") as source:
        conn.sendall(source.read(count))
    log("SENT %d bytes, closing" % count)
    conn.shutdown(socket.SHUT_WR)
    # Wait for the receiver's end, so that nothing we sent is cut off by a reset.
    while time.monotonic() < deadline:
        readable, _, _ = select.select([conn], [], [], 0.5)
        if readable and not conn.recv(65536):
            return
    fail("the receiver never closed its end")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--nick", default="offerer")
    parser.add_argument("--target", required=True)
    parser.add_argument("--mode", choices=["chat", "send", "abort"], required=True)
    parser.add_argument("--file")
    parser.add_argument("--name", help="file name in the offer (default: the file's own)")
    parser.add_argument("--window", type=int, default=1 << 20)
    parser.add_argument("--abort-after", type=int, default=0)
    parser.add_argument("--min-port", type=int, default=40000)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout

    reactor = irc.client.IRC()
    server = reactor.server()
    state = {"done": False}
    dcc = reactor.dcc("chat" if args.mode == "chat" else "raw")
    port = listen_on(dcc, args.min_port)
    address = irc.client.ip_quad_to_numstr("127.0.0.1")
    log("LISTEN 127.0.0.1:%d" % port)

    if args.mode == "chat":
        offer = "CHAT chat %s %d" % (address, port)
    else:
        size = os.path.getsize(args.file)
        with open(args.file, "rb") as f:
            log("SHA256 %s" % hashlib.sha256(f.read()).hexdigest())
        name = args.name or os.path.basename(args.file)
        offer = "SEND %s %s %d %d" % (quote_name(name), address, port, size)

    def on_welcome(connection, event):
        log("OFFER DCC", offer)
        connection.ctcp("DCC", args.target, offer)

    def on_nosuchnick(connection, event):
        fail("server does not know %s" % args.target)

    chat = {"lines": [], "stage": 0}
    line1 = "hello from python gr\u00fc\u00dfe"

    def on_dcc_connect(connection, event):
        log("DCC CONNECTED from %s:%s" % (dcc.peeraddress, dcc.peerport))
        if args.mode == "chat":
            dcc.privmsg(line1)
        elif args.mode == "send":
            dcc.socket.setblocking(True)
            transfer(dcc.socket, args.file, size, args.window, deadline)
            state["done"] = True
            dcc.disconnect()
        else:
            dcc.socket.setblocking(True)
            send_part_and_close(dcc.socket, args.file, args.abort_after, deadline)
            state["done"] = True
            dcc.disconnect()

    def on_dccmsg(connection, event):
        if args.mode != "chat":
            return
        line = event.arguments[0].decode("utf-8", "replace")
        log("CHAT <", repr(line))
        chat["lines"].append(line)
        if chat["stage"] == 0 and chat["lines"] == ["echo: " + line1, "second line via Send"]:
            chat["stage"] = 1
            dcc.send_bytes(b"crlf line\r\n")
        elif chat["stage"] == 1 and chat["lines"][-1] == "got it":
            state["done"] = True
            dcc.disconnect()
        elif len(chat["lines"]) > 3:
            fail("unexpected chat lines %r" % chat["lines"])

    def on_dcc_disconnect(connection, event):
        if not state["done"]:
            fail("the peer hung up early")

    reactor.add_global_handler("welcome", on_welcome)
    reactor.add_global_handler("nosuchnick", on_nosuchnick)
    reactor.add_global_handler("dcc_connect", on_dcc_connect)
    reactor.add_global_handler("dccmsg", on_dccmsg)
    reactor.add_global_handler("dcc_disconnect", on_dcc_disconnect)

    server.connect(args.server, args.port, args.nick)
    while not state["done"]:
        if time.monotonic() > deadline:
            fail("timed out")
        reactor.process_once(0.1)
    log("OK")
    server.disconnect("done")


if __name__ == "__main__":
    main()
