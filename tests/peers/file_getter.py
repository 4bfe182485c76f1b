#!/usr/bin/python3
"""A python3-irc user that fetches files from tavlo-bot's --serve-dir, for its end-to-end tests.

  file_getter.py --port P --bot NICK --work-dir DIR --get NAME [--get NAME ...]
                 [--interrupt-at N] [--refused NAME ...] [--chat] [--report FILE] [--timeout S]

It asks !files (each --get name must be listed), then !get for each name and
receives the bot's DCC SEND into DIR, acknowledging as it goes. With
--interrupt-at N the first transfer is cut after N bytes, and the file is
asked for again and resumed (DCC RESUME) from there. Each --refused name must
be answered with a NOTICE and no offer. A passive offer (port 0 and a
token) is answered the way the token form asks: this user listens, sends the
offer back with its own address, port and the token, and the bot connects.
With --chat it first asks "!chat", takes the bot's DCC CHAT offer and
checks that a line comes back. The report holds each file's SHA-256.
Run with /usr/bin/python3. Exit status 0: every step worked.
"""

import argparse
import hashlib
import json
import os
import socket
import struct
import sys
import time

from bot_user import BotUser, StepFailed, dotted_address, quote_name, sayer

say = sayer("file-getter")


class Getter(BotUser):
    def __init__(self, args):
        super().__init__(args, say)

    def ask(self, text):
        self.server.privmsg(self.args.bot, text)

    def connect(self, name, ip, port, size, rest):
        """A socket to the sender: connected to its offer, or, for a passive one, accepted from it."""
        if port != 0:
            return socket.create_connection((dotted_address(ip), port), timeout=self.args.timeout)
        if not rest:
            raise StepFailed("an offer on port 0 without a token")
        listener = self.listen()
        self.offer_send(name, listener.getsockname()[1], size, rest[0])
        peer = self.accept(listener, "the bot did not connect to our answer")
        self.report["passive"] = True
        return peer

    def receive(self, peer, path, have, size, stop_at=None):
        """Appends to `path` from `have` on; acknowledges file positions."""
        total = have
        deadline = time.monotonic() + self.args.timeout * 4
        with open(path, "ab") as out:
            while total < size:
                if time.monotonic() > deadline:
                    raise StepFailed(f"the transfer of {path} stalled at {total} of {size}")
                if not self.readable(peer):
                    continue
                data = peer.recv(1 << 16)
                if not data:
                    break
                if stop_at is not None and total + len(data) >= stop_at:
                    out.write(data[:stop_at - total])
                    total = stop_at
                    peer.close()
                    return total
                out.write(data)
                total += len(data)
                peer.sendall(struct.pack("!I", total & 0xFFFFFFFF))
        # The sender closes once it has every acknowledgement.
        peer.settimeout(self.args.timeout)
        try:
            while peer.recv(1 << 16):
                pass
        except OSError:
            pass
        peer.close()
        return total

    def get(self, name, interrupt_at=None):
        path = os.path.join(self.args.work_dir, name)
        if os.path.exists(path):
            os.remove(path)
        before = len(self.ctcps)
        self.ask(f"!get {name}")
        _, offered, ip, port, size, *rest = self.wait_ctcp("SEND", before)
        if offered != name:
            raise StepFailed(f"offered {offered!r} for {name!r}")
        port, size = int(port), int(size)
        have = 0
        if interrupt_at is not None:
            have = self.receive(self.connect(name, ip, port, size, rest), path, 0, size, stop_at=interrupt_at)
            say(f"cut {name} after {have} bytes; asking again to resume")
            before = len(self.ctcps)
            self.ask(f"!get {name}")
            _, _, ip, port, size, *rest = self.wait_ctcp("SEND", before)
            port, size = int(port), int(size)
            before = len(self.ctcps)
            token = f" {rest[0]}" if port == 0 and rest else ""
            self.server.ctcp("DCC", self.args.bot, f"RESUME {quote_name(name)} {port} {have}{token}")
            accept = self.wait_ctcp("ACCEPT", before)
            if int(accept[2]) != port or int(accept[3]) != have:
                raise StepFailed(f"the ACCEPT does not match the RESUME: {accept}")
        total = self.receive(self.connect(name, ip, port, size, rest), path, have, size)
        if total != size:
            raise StepFailed(f"{name}: {total} of {size} bytes")
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.report["files"][name] = {"size": size, "sha256": digest, "resumedAt": have}

    def chat(self):
        before = len(self.ctcps)
        self.ask("!chat")
        _, _, ip, port = self.wait_ctcp("CHAT", before)[:4]
        peer = socket.create_connection((dotted_address(ip), int(port)), timeout=self.args.timeout)
        lines, pending = [], b""
        peer.sendall(b"hello over the bot's own offer\n")
        deadline = time.monotonic() + self.args.timeout
        while len(lines) < 2:
            if time.monotonic() > deadline:
                raise StepFailed(f"the chat said only {lines}")
            if self.readable(peer):
                data = peer.recv(4096)
                if not data:
                    raise StepFailed(f"the bot left the chat after {lines}")
                pending += data
                *done, pending = pending.split(b"\n")
                lines += [line.decode() for line in done]
        peer.close()
        self.report["chat"] = lines

    def run(self):
        self.report = {"files": {}, "refused": {}}
        self.connect_to_server(self.args.nick)
        if self.args.chat:
            self.chat()
        before = len(self.notices)
        self.ask("!files")
        for name in self.args.get:
            self.pump_until(lambda: any(f"{name} (" in n for n in self.notices[before:]),
                            f"{name} in the !files listing")
        for i, name in enumerate(self.args.get):
            self.get(name, self.args.interrupt_at if i == 0 else None)
        for name in self.args.refused:
            before, offers = len(self.notices), len(self.ctcps)
            self.ask(f"!get {name}")
            self.pump_until(lambda: len(self.notices) > before, f"the answer to !get {name}")
            if len(self.ctcps) != offers:
                raise StepFailed(f"{name!r} was offered")
            self.report["refused"][name] = self.notices[before]
        self.server.quit("done")
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bot", required=True)
    parser.add_argument("--nick", default="getter")
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--get", action="append", default=[])
    parser.add_argument("--refused", action="append", default=[])
    parser.add_argument("--interrupt-at", type=int)
    parser.add_argument("--chat", action="store_true")
    parser.add_argument("--report")
    parser.add_argument("--timeout", type=float, default=20)
    args = parser.parse_args()
    getter = Getter(args)
    try:
        code = getter.run()
    except StepFailed as failure:
        say(f"FAILED: {failure}")
        code = 1
    if args.report:
        with open(args.report, "w") as f:
            json.dump(getter.report, f)
    return code


if __name__ == "__main__":
    sys.exit(main())
