#!/usr/bin/env bash
# The demo: builds tavlo-bot, starts a private ngIRCd on 127.0.0.1, runs the
# bot in it and a scripted second user (scripts/demo_user.py) that greets the
# bot, asks "!ping" and "!echo", sends a CTCP VERSION, and offers a DCC CHAT
# and a DCC SEND. The bot's log is shown as it happens; at the end everything
# is stopped and the received file's checksum is compared with the sent one.
#
#   bash scripts/demo.sh            (TAVLO_BUILD_DIR=... to build elsewhere)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
python=/usr/bin/python3           # Debian's, with python3-irc
channel="#tavlo-demo"
nick="tavlo-bot"

say() { printf '\033[1m== %s\033[0m\n' "$*"; }

say "installing what is missing"
bash "$root/scripts/install-deps.sh"

say "building tavlo-bot in $build"
# scripts/test.sh configures the same way, so it reuses this build.
source "$root/scripts/configure.sh"
tavlo_configure "$root" "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavlo-bot >/dev/null
bot_program="$build/programs/tavlo-bot/tavlo-bot"

# What the demo leaves behind: logs, the generated file and the received one.
run="$build/demo"
rm -rf "$run"
mkdir -p "$run/downloads"
conf="$(mktemp -d "${TMPDIR:-/tmp}/tavlo-demo-ngircd.XXXXXX")"

pids=()
# Everything stops within 2 s: a TERM to each (the bot saves its state and
# leaves), then a KILL for what is still there after 1.5 s.
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 15); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$conf"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port nothing listens on, on the loopback interface only.
port="$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

# ngircd started as root drops to nobody, who must still reach its files.
chmod 755 "$conf"
mkdir -p "$conf/conf.d" "$conf/run"
chmod 777 "$conf/run"
echo "Welcome to the Tavlo demo server" >"$conf/motd"
cat >"$conf/ngircd.conf" <<CONF
[Global]
Name = irc.tavlo.demo
Info = Tavlo demo server
AdminInfo1 = Tavlo demo
AdminInfo2 = loopback only
AdminEMail = demo@tavlo.invalid
Listen = 127.0.0.1
Ports = $port
MotdFile = $conf/motd
PidFile = $conf/run/ngircd.pid
ServerUID = nobody
ServerGID = nogroup
[Limits]
MaxConnectionsIP = 0
MaxPenaltyTime = 0
[Options]
IncludeDir = $conf/conf.d
DNS = no
Ident = no
PAM = no
CONF
chmod 644 "$conf/ngircd.conf" "$conf/motd"

say "starting ngIRCd on 127.0.0.1:$port"
ngircd -n -f "$conf/ngircd.conf" >"$run/ngircd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { cat "$run/ngircd.log"; echo "ngircd did not start" >&2; exit 1; }

say "starting $nick (full log with the server's lines: $run/bot.log; shown here without them)"
"$bot_program" --host 127.0.0.1 --port "$port" --nick "$nick" --channel "$channel" \
  --download-dir "$run/downloads" --state "$run/bot-state.json" --log-format text --verbose \
  --quit-after 120 >"$run/bot.log" &
bot_pid=$!
pids+=("$bot_pid")
tail -n +1 -f "$run/bot.log" --pid "$bot_pid" 2>/dev/null | grep --line-buffered -v -E ' RawData ' 2>/dev/null |
  sed -u 's/^/  bot | /' &
pids+=($!)

say "running the scripted user"
status=0
# In the background, so that Ctrl-C is acted on at once: a shell runs its
# traps only between commands, and `wait` is one it interrupts.
timeout 60 "$python" "$root/scripts/demo_user.py" --port "$port" --bot "$nick" --channel "$channel" \
  --work-dir "$run" --report "$run/user-report.json" --timeout 15 ${DEMO_USER_ARGS:-} &
user_pid=$!
pids+=("$user_pid")
wait "$user_pid" || status=$?

say "stopping the bot (SIGTERM) and the server"
kill -TERM "$bot_pid" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$bot_pid" 2>/dev/null || break; sleep 0.1; done
sleep 0.2
cleanup

if [ "$status" -ne 0 ]; then
  echo "the scripted user failed (exit $status); logs are in $run" >&2
  exit 1
fi

sent="$run/tavlo-demo.bin"
received="$run/downloads/tavlo-demo.bin"
if [ ! -f "$received" ]; then
  echo "no received file at $received; logs are in $run" >&2
  exit 1
fi
sent_sum="$(sha256sum "$sent" | cut -d' ' -f1)"
received_sum="$(sha256sum "$received" | cut -d' ' -f1)"
say "received file: $received ($(stat -c %s "$received") bytes)"
if [ "$sent_sum" = "$received_sum" ]; then
  say "SHA-256 matches the sent file: $received_sum"
else
  echo "SHA-256 differs: sent $sent_sum, received $received_sum" >&2
  exit 1
fi
echo "Bot log: $run/bot.log   saved state: $run/bot-state.json"
