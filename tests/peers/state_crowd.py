"""A crowd of python3-irc users in one channel, for the state-tracking tests:
they join, part and come back, change nicks, real names (SETNAME) and hosts
(CHGHOST, by an operator), give and take modes, go away and come back,
change the topic, log in to an account and out again, and some quit. The
steps are drawn from a seeded random generator, so a run can be repeated.

  state_crowd.py --port P --channel '#c' --users 12 --steps 150 --seed 1 \
      --done FILE [--login ACCOUNT:PASSWORD] [--prefix crowd]

The first user joins first and is the channel's operator; it hands out the
modes. When every step is done (and the server has had time to relay it) the
crowd writes FILE and stays connected until it is terminated.

Run with /usr/bin/python3 (python3-irc).
"""

import argparse
import random
import sys
import time

import irc.client

from bot_user import sayer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--channel", required=True)
    parser.add_argument("--users", type=int, default=12)
    parser.add_argument("--steps", type=int, default=150)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--done", required=True)
    parser.add_argument("--login", default="")
    parser.add_argument("--prefix", default="crowd")
    parser.add_argument("--oper", default="", help="NAME:PASSWORD of an operator who may CHGHOST")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--ready", required=True, help="written once every user is in the channel")
    parser.add_argument("--wait-for", default="", help="a nick whose JOIN the steps wait for")
    args = parser.parse_args()
    say = sayer(args.prefix)
    rng = random.Random(args.seed)
    reactor = irc.client.IRC()
    deadline = time.monotonic() + args.timeout

    welcomed = set()
    joined = set()
    others = set()

    def on_welcome(connection, event):
        welcomed.add(connection)

    def on_join(connection, event):
        if event.source.nick == connection.get_nickname():
            joined.add(connection)
        others.add(event.source.nick)

    notices = []

    def on_notice(connection, event):
        if event.source and event.source.nick == "NickServ":
            notices.append(event.arguments[0] if event.arguments else "")

    reactor.add_global_handler("welcome", on_welcome)
    reactor.add_global_handler("privnotice", on_notice)
    reactor.add_global_handler("join", on_join)

    def pump(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            reactor.process_once(0.01)

    def pump_until(done, what):
        while not done():
            if time.monotonic() > deadline:
                say(f"gave up waiting for {what}")
                sys.exit(2)
            reactor.process_once(0.02)

    users = []
    for i in range(args.users):
        c = reactor.server().connect("127.0.0.1", args.port, f"{args.prefix}{i}", username=f"u{i}",
                                     ircname=f"Crowd Member {i}")
        users.append(c)
    pump_until(lambda: all(c in welcomed for c in users), "the welcomes")
    # The first to join is the operator.
    users[0].join(args.channel)
    pump_until(lambda: users[0] in joined, "the operator's join")
    for c in users[1:]:
        c.join(args.channel)
    pump_until(lambda: all(c in joined for c in users), "everyone's joins")
    with open(args.ready, "w") as ready:
        ready.write("ready\n")
    if args.wait_for:
        pump_until(lambda: args.wait_for in others, f"{args.wait_for}'s join")
    op = users[0]
    if args.oper:
        name, password = args.oper.split(":", 1)
        op.send_raw(f"OPER {name} {password}")
    login = args.login.split(":", 1) if args.login else None
    logged_in = set()
    if login:
        # Three users log in to the account (services answer each with a NOTICE).
        for user in users[1:4]:
            user.privmsg("NickServ", f"IDENTIFY {login[0]} {login[1]}")
            logged_in.add(user)
        pump_until(lambda: len(notices) >= 3, "the services' answers")
        say(f"services said: {notices}")

    inside = set(users[1:])   # who is in the channel, the operator aside
    outside = set()
    quitted = set()
    away = set()
    renames = 0

    for step in range(args.steps):
        choice = rng.random()
        candidates = sorted(inside, key=lambda c: c.get_nickname())
        if not candidates:
            break
        user = rng.choice(candidates)
        if choice < 0.10:
            user.part(args.channel, "back soon")
            inside.discard(user)
            outside.add(user)
        elif choice < 0.25 and outside:
            back = rng.choice(sorted(outside, key=lambda c: c.get_nickname()))
            back.join(args.channel)
            outside.discard(back)
            inside.add(back)
        elif choice < 0.40:
            renames += 1
            user.nick(f"{args.prefix}r{renames}")
        elif choice < 0.60:
            mode = rng.choice(["+o", "-o", "+v", "-v", "+ov", "-v+o"])
            nicks = [user.get_nickname()] * sum(c.isalpha() for c in mode)
            op.mode(args.channel, f"{mode} {' '.join(nicks)}")
        elif choice < 0.72:
            if user in away:
                user.send_raw("AWAY")
                away.discard(user)
            else:
                user.send_raw(f"AWAY :gone for step {step}")
                away.add(user)
        elif choice < 0.78:
            op.topic(args.channel, f"topic of step {step}")
        elif choice < 0.86 and login and user in logged_in and len(logged_in) > 1:
            user.privmsg("NickServ", "LOGOUT")
            logged_in.discard(user)
        elif choice < 0.88:
            user.send_raw(f"SETNAME :Renamed at step {step}")
        elif choice < 0.90 and args.oper:
            op.send_raw(f"CHGHOST {user.get_nickname()} host{step}.example")
        elif choice < 0.94 and len(quitted) < 2:
            user.quit("that is all from me")
            inside.discard(user)
            quitted.add(user)
        pump(0.02)

    # Whatever the server still relays arrives before the file says done.
    pump(1.5)
    with open(args.done, "w") as done:
        done.write(f"{args.steps} steps\n")
    say("done")
    while time.monotonic() < deadline + 600:
        reactor.process_once(0.2)


if __name__ == "__main__":
    main()
