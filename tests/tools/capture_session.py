#!/usr/bin/python3
"""Records what a real IRC server sends to one client during a scripted session.

Starts ngircd or inspircd on a free 127.0.0.1 port with a configuration in a
temporary folder, connects the recorded client "me" and helpers ("bob", who
talks to "me", and "dave", who leaves early so WHOWAS has someone to ask
about), plays the session below and writes every byte the server sent to
"me", unmodified, to the output file. The server is stopped at the end, on
failure too.

    /usr/bin/python3 tests/tools/capture_session.py ngircd tests/data/captures/ngircd.raw
    /usr/bin/python3 tests/tools/capture_session.py inspircd tests/data/captures/inspircd.raw

Each step waits for the reply that ends it before the next starts, so the
stream's order does not depend on timing; only server PINGs, time stamps and
the server's own numbers change between runs. Standard library only.
"""

import argparse
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
STEP_TIMEOUT = 15.0        # one step's reply
PING_TIMEOUT = 20.0        # the idle wait for a server PING
START_TIMEOUT = 10.0       # server accepting connections
STOP_TIMEOUT = 5.0         # server exiting after SIGTERM
MOTD = "Tavlo capture server.\nRules: be nice; keep it short.\n"


class CaptureError(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


# --- servers -----------------------------------------------------------------

def ngircd_config(folder, port):
    run = os.path.join(folder, "run")
    include = os.path.join(folder, "conf.d")
    os.makedirs(run)
    os.makedirs(include)
    # ngircd drops to nobody before it writes its pid file.
    os.chmod(run, 0o777)
    path = os.path.join(folder, "ngircd.conf")
    with open(path, "w") as conf:
        conf.write(f"""[Global]
Name = ngircd.test
Info = Tavlo capture server
Listen = {HOST}
Ports = {port}
MotdFile = {os.path.join(folder, "motd")}
ServerUID = nobody
ServerGID = nogroup
PidFile = {os.path.join(run, "ngircd.pid")}

[Limits]
MaxConnectionsIP = 0
PingTimeout = 5
PongTimeout = 10
MaxPenaltyTime = 0

[Options]
IncludeDir = {include}
DNS = no
Ident = no
PAM = no
RequireAuthPing = no
""")
    return ["ngircd", "-n", "-f", path]


def inspircd_config(folder, port):
    for sub in ("data", "logs"):
        os.makedirs(os.path.join(folder, sub))
    path = os.path.join(folder, "inspircd.conf")
    with open(path, "w") as conf:
        conf.write(f"""<server name="inspircd.test" description="Tavlo capture server" network="TavloTest">
<admin name="Tavlo" nick="tavlo" email="tavlo@localhost">
<bind address="{HOST}" port="{port}" type="clients">
<connect allow="*" timeout="60" threshold="1000" commandrate="100000" pingfreq="3"
         hardsendq="1048576" softsendq="65536" recvq="65536" localmax="100" globalmax="100"
         useident="no" resolvehostnames="no">
<path configdir="{folder}" datadir="{folder}/data" logdir="{folder}/logs" moduledir="/usr/lib/inspircd/modules">
<pid file="{folder}/inspircd.pid">
<files motd="{folder}/motd">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="{folder}/logs/ircd.log">
<dns server="{HOST}" timeout="1">
<whowas groupsize="10" maxgroups="100000" maxkeep="3d">
""")
    return ["inspircd", "--config", path, "--nofork", "--runasroot"]


SERVERS = {"ngircd": ngircd_config, "inspircd": inspircd_config}


def version_of(server):
    command = {"ngircd": ["ngircd", "--version"], "inspircd": ["inspircd", "--version"]}[server]
    out = subprocess.run(command, capture_output=True, text=True, timeout=10)
    return (out.stdout or out.stderr).splitlines()[0].strip()


def wait_accepting(process, port):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise CaptureError(f"server exited at start with code {process.returncode}")
        try:
            with socket.create_connection((HOST, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.02)
    raise CaptureError("server did not accept connections in time")


def stop(process):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=STOP_TIMEOUT)


# --- clients -----------------------------------------------------------------

PING = re.compile(r"^(?::\S+ )?PING (.*)$")


class Client:
    def __init__(self, name, port, selector):
        self.name = name
        self.sock = socket.create_connection((HOST, port), timeout=STEP_TIMEOUT)
        self.sock.setblocking(False)
        self.received = bytearray()   # every byte, as sent by the server
        self.partial = b""
        self.lines = []               # decoded lines, for waiting on replies
        self.seen = 0                 # lines before this index are consumed by waits
        self.closed = False
        selector.register(self.sock, selectors.EVENT_READ, self)

    def send(self, line):
        data = line.encode("latin-1") + b"\r\n"
        self.sock.setblocking(True)
        try:
            self.sock.sendall(data)
        finally:
            self.sock.setblocking(False)

    def read(self):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except ConnectionError:
            data = b""
        if not data:
            self.closed = True
            return
        self.received += data
        self.partial += data
        *complete, self.partial = re.split(rb"\r\n|\r|\n", self.partial)
        for raw in complete:
            line = raw.decode("latin-1")
            self.lines.append(line)
            ping = PING.match(line)
            if ping:
                self.send("PONG " + ping.group(1))


class Session:
    def __init__(self, port):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.clients = []

    def connect(self, name):
        client = Client(name, self.port, self.selector)
        self.clients.append(client)
        return client

    def pump(self, seconds):
        for key, _ in self.selector.select(timeout=seconds):
            client = key.data
            client.read()
            if client.closed:
                self.selector.unregister(client.sock)

    def wait_for(self, client, pattern, timeout=STEP_TIMEOUT):
        """Pumps until a line of `client` not yet consumed matches; consumes up to it."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            for index in range(client.seen, len(client.lines)):
                if regex.search(client.lines[index]):
                    client.seen = index + 1
                    return client.lines[index]
            if client.closed:
                raise CaptureError(f"{client.name}: connection closed while waiting for {pattern!r}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise CaptureError(f"{client.name}: no line matching {pattern!r} within {timeout} s")
            self.pump(min(left, 0.2))

    def wait_closed(self, client, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not client.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                raise CaptureError(f"{client.name}: server did not close the connection")
            self.pump(min(left, 0.2))

    def close(self):
        for client in self.clients:
            client.sock.close()
        self.selector.close()


def register(session, client, realname):
    client.send(f"NICK {client.name}")
    client.send(f"USER {client.name} 0 * :{realname}")
    session.wait_for(client, r"^\S+ (376|422) ")


def play(session):
    """The session. Every step ends on a reply "me" sees (or, for helpers, they see)."""
    me = session.connect("me")
    register(session, me, "Tavlo Replay")
    bob = session.connect("bob")
    register(session, bob, "Bob Smith")
    dave = session.connect("dave")
    register(session, dave, "Dave Gone")
    dave.send("QUIT :see you later")
    session.wait_closed(dave)

    # What the component itself does after its own join: ask for the modes.
    me.send("JOIN #test")
    session.wait_for(me, r" 366 ")
    me.send("MODE #test")
    session.wait_for(me, r" 329 ")
    me.send("TOPIC #test :News: none today")
    session.wait_for(me, r" TOPIC #test ")
    # +nt may be set already (no reply then); the +l echo ends the step either way.
    me.send("MODE #test +nt")
    me.send("MODE #test +l 10")
    session.wait_for(me, r" MODE #test \+l :?10$")

    bob.send("JOIN #test")
    session.wait_for(me, r"^:bob!\S+ JOIN :?#test")
    me.send("MODE #test +o bob")
    session.wait_for(me, r" MODE #test \+o :?bob$")

    bob.send("PRIVMSG #test :hello all")
    bob.send("PRIVMSG #test :\x01ACTION waves\x01")
    bob.send("PRIVMSG me :hi there")
    bob.send("PRIVMSG me :\x01ACTION waves privately\x01")
    bob.send("PRIVMSG me :\x01VERSION\x01")
    bob.send('PRIVMSG me :\x01DCC SEND "my file.txt" 2130706433 40000 1024\x01')
    bob.send("NOTICE me :psst: over here")
    session.wait_for(me, r"^:bob!\S+ NOTICE me :psst")

    me.send("TOPIC #test")
    session.wait_for(me, r" 333 ")
    me.send("NAMES #test")
    session.wait_for(me, r" 366 ")
    me.send("WHO #test")
    session.wait_for(me, r" 315 ")
    me.send("WHOIS bob")
    session.wait_for(me, r" 318 ")
    me.send("WHOWAS dave")
    session.wait_for(me, r" 369 ")
    me.send("USERHOST bob me")
    session.wait_for(me, r" 302 ")
    me.send("LIST")
    session.wait_for(me, r" 323 ")
    me.send("FOOBAR baz")
    session.wait_for(me, r" 421 ")

    bob.send("PART #test :see you")
    session.wait_for(me, r"^:bob!\S+ PART #test")
    # Back in, so that "me" sees the quit.
    bob.send("JOIN #test")
    session.wait_for(me, r"^:bob!\S+ JOIN :?#test")
    bob.send("QUIT :gone fishing")
    session.wait_for(me, r"^:bob!\S+ QUIT")

    # Idle until the server checks on us; the client answers with PONG.
    session.wait_for(me, r"^(:\S+ )?PING ", timeout=PING_TIMEOUT)
    me.send("QUIT :bye now")
    session.wait_closed(me)
    return bytes(me.received)


def capture(server, output):
    folder = tempfile.mkdtemp(prefix=f"tavlo-{server}-")
    os.chmod(folder, 0o755)
    process = None
    try:
        with open(os.path.join(folder, "motd"), "w") as motd:
            motd.write(MOTD)
        port = free_port()
        command = SERVERS[server](folder, port)
        process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_accepting(process, port)
        session = Session(port)
        try:
            data = play(session)
        finally:
            session.close()
    finally:
        if process is not None:
            stop(process)
        shutil.rmtree(folder, ignore_errors=True)
    with open(output, "wb") as out:
        out.write(data)
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("server", choices=sorted(SERVERS))
    parser.add_argument("output", help="file for the bytes the server sent to 'me'")
    args = parser.parse_args()
    try:
        data = capture(args.server, args.output)
    except (CaptureError, OSError, subprocess.SubprocessError) as error:
        print(f"capture_session: {args.server}: {error}", file=sys.stderr)
        return 1
    print(f"{args.output}: {len(data)} bytes from {version_of(args.server)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
