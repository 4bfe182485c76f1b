#!/usr/bin/python3
"""A python3-irc user that sends tavlo-bot a file in two goes, for its end-to-end tests.

  resuming_sender.py --port P --bot NICK --file PATH --cut N [--no-accept] [--timeout S]

It offers the file by DCC SEND, sends its first N bytes, waits for the bot's
count of N and hangs up. Then it offers the same file again, and expects the
bot to ask DCC RESUME at N; it answers DCC ACCEPT and sends the rest, waiting
for the bot's count of the whole size (counted from the file's start). With
--no-accept it leaves the RESUME unanswered, as a client without resume
would, and expects the bot to take the whole file from the start.
Run with /usr/bin/python3. Exit status 0: the bot resumed.
"""

import argparse
import os
import struct
import sys
import time

from bot_user import BotUser, StepFailed, quote_name, sayer

say = sayer("resuming-sender")


class Sender(BotUser):
    def __init__(self, args):
        super().__init__(args, say)

    def offer(self, name, size):
        listener = self.listen()
        port = listener.getsockname()[1]
        self.offer_send(name, port, size)
        return listener, port

    def accept(self, listener):
        return super().accept(listener, "the bot did not connect")

    def send(self, peer, data, want):
        """Sends `data`, then reads counts until one equals `want`."""
        peer.sendall(data)
        pending, last = b"", None
        deadline = time.monotonic() + self.args.timeout
        while last != want:
            if time.monotonic() > deadline:
                raise StepFailed(f"the bot counted {last}, not {want}")
            if not self.readable(peer):
                continue
            chunk = peer.recv(4096)
            if not chunk:
                raise StepFailed(f"the bot hung up at count {last}")
            pending += chunk
            while len(pending) >= 4:
                last = struct.unpack("!I", pending[:4])[0]
                pending = pending[4:]
        return last

    def run(self):
        with open(self.args.file, "rb") as f:
            content = f.read()
        name, size, cut = os.path.basename(self.args.file), len(content), self.args.cut
        self.connect_to_server("sender")

        listener, _ = self.offer(name, size)
        peer = self.accept(listener)
        self.send(peer, content[:cut], cut)
        peer.close()
        say(f"hung up after {cut} of {size} bytes")
        time.sleep(0.2)  # let the bot see the first connection end before the second offer

        before = len(self.ctcps)
        listener, port = self.offer(name, size)
        words = self.wait_ctcp("RESUME", before)
        if words[1] != name or int(words[2]) != port or int(words[3]) != cut:
            raise StepFailed(f"the RESUME does not match the offer: {words}")
        if self.args.no_accept:
            peer = self.accept(listener)
            self.send(peer, content, size & 0xFFFFFFFF)
            peer.close()
            self.server.quit("done")
            return 0
        self.server.ctcp("DCC", self.args.bot, f"ACCEPT {quote_name(name)} {port} {cut}")
        peer = self.accept(listener)
        self.send(peer, content[cut:], size & 0xFFFFFFFF)
        peer.close()
        self.server.quit("done")
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bot", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--cut", type=int, required=True)
    parser.add_argument("--no-accept", action="store_true")
    parser.add_argument("--timeout", type=float, default=20)
    args = parser.parse_args()
    try:
        return Sender(args).run()
    except (StepFailed, OSError) as failure:
        say(f"FAILED: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
