#!/usr/bin/env bash
# The shared metronome end to end: a leader and two followers of one band's live session, each a
# process of its own (bench/live_metronome_device: the program's services, its own home, D-Bus
# session and device id) against the backend stand-in on loopback. Each device plays into its own
# remap sink of one three-channel null sink of a private PulseAudio daemon; parec records the null
# sink's monitor, aubioonset finds the clicks of each channel (each one accented or plain by its
# pitch), and each follower's click n is compared with the leader's click n: the same count over
# the leader's run, the same downbeats (accented clicks), and p50, p95 and max of the offsets in ms.
#
#   bench/live_metronome_e2e.sh [--seconds S] [--bpm B] [--tempo-to B] [--delay MS] [--jitter MS]
#                               [--build DIR] [--keep]
#
# --seconds: how long the metronome runs (default 30; the issue's load is 300). The tempo changes
# once, from --bpm (120) to --tempo-to (150) at half time. --delay and --jitter slow the stand-in's
# live_session_now (half before and half after it reads its clock, each half up to the jitter more),
# which the devices' clocks must see through. --keep keeps the work folder (build/live-metronome-e2e).
# Prints one JSON line of figures; the exit status is 0 when each follower clicks as often as the
# leader, on the same downbeats, every click within 20 ms of the leader's click of that number.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=30 bpm=120 tempo_to=150 delay=0 jitter=0 build=build keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --bpm) bpm="$2"; shift 2 ;;
    --tempo-to) tempo_to="$2"; shift 2 ;;
    --delay) delay="$2"; shift 2 ;;
    --jitter) jitter="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--seconds S] [--bpm B] [--tempo-to B] [--delay MS] [--jitter MS] [--build DIR] [--keep]" >&2; exit 2 ;;
  esac
done
for tool in pulseaudio parec pactl sox aubioonset dbus-run-session python3 psql; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
device_bin="$build/bench/live_metronome_device"
[ -x "$device_bin" ] || { echo "$0: $device_bin is not built (ninja -C $build live_metronome_device)" >&2; exit 1; }
export QZV_BACKEND_GATEWAY="$(cd "$build" && pwd)/bin/qzv_backend_gateway"

work="$build/live-metronome-e2e"
[ ! -e "$work/backend" ] || backend/stop "$work/backend" >/dev/null 2>&1 || true
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  backend/stop "$work/backend" >/dev/null 2>&1 || true
  [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# The stand-in, on loopback; the accounts, the band and its members.
out="$(backend/start "$work/backend")"
url="$(printf '%s\n' "$out" | sed -n 's/^QZV_BACKEND_URL=//p')"
key="$(printf '%s\n' "$out" | sed -n 's/^QZV_BACKEND_PUBLISHABLE_KEY=//p')"
sock="$(printf '%s\n' "$out" | sed -n 's/^QZV_BACKEND_SOCKET=//p')"
port="$(printf '%s\n' "$out" | sed -n 's/^PGPORT=//p')"
admin=(psql -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres -d postgres)
alice=11111111-1111-4111-8111-111111111111
bob=22222222-2222-4222-8222-222222222222
carol=33333333-3333-4333-8333-333333333333
"${admin[@]}" >/dev/null <<SQL
insert into auth.users (id, email, encrypted_password, email_confirmed_at) values
  ('$alice', 'alice@example.com', crypt('Secret-1a', gen_salt('bf')), now()),
  ('$bob', 'bob@example.com', crypt('Secret-1a', gen_salt('bf')), now()),
  ('$carol', 'carol@example.com', crypt('Secret-1a', gen_salt('bf')), now());
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"$alice","role":"authenticated"}', true);
insert into bands (id, name) values ('b1', 'Band');
commit;
insert into band_account_memberships (id, band_id, user_id, role, owner_id) values
  ('m1', 'b1', '$bob', 'member', '$alice'), ('m2', 'b1', '$carol', 'member', '$alice');
update functions.live_clock_settings set delay_ms = $delay, jitter_ms = $jitter;
SQL

# The sound server: one null sink of three channels, a mono remap sink on each.
mkdir -p "$work/pulse/run" "$work/pulse/home"
pulse_socket="$work/pulse/native"
XDG_RUNTIME_DIR="$work/pulse/run" HOME="$work/pulse/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disable-shm=yes \
  -L "module-native-protocol-unix socket=$pulse_socket auth-anonymous=1" \
  -L "module-null-sink sink_name=mix channels=3 channel_map=front-left,front-right,front-center rate=48000" \
  -L "module-remap-sink sink_name=dev0 master=mix channels=1 channel_map=mono master_channel_map=front-left remix=no" \
  -L "module-remap-sink sink_name=dev1 master=mix channels=1 channel_map=mono master_channel_map=front-right remix=no" \
  -L "module-remap-sink sink_name=dev2 master=mix channels=1 channel_map=mono master_channel_map=front-center remix=no" \
  >"$work/pulse/log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$pulse_socket"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "$0: pulseaudio did not start, see $work/pulse/log" >&2; exit 1; }
parec -d mix.monitor --format=s16le --rate=48000 --channels=3 --raw >"$work/clicks.raw" &
pids+=($!)

# The devices.
assets="$(cd "$build" && pwd)/bin/data"
device() {  # index role email
  local home="$work/dev$1"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" PULSE_SINK="dev$1" \
    dbus-run-session -- "$device_bin" "$2" --url "$url" --key "$key" --email "$3" --password Secret-1a --band b1 \
    --assets "$assets" --seconds "$seconds" --bpm "$bpm" --tempo-at "$(python3 -c "print($seconds / 2)")" \
    --tempo-to "$tempo_to" >"$home/events.jsonl" 2>"$home/stderr.log" &
  pids+=($!)
}
device 0 leader alice@example.com
leader_pid=${pids[-1]}
device 1 follower bob@example.com
device 2 follower carol@example.com
wait "$leader_pid" || { echo "$0: the leader failed, see $work/dev0" >&2; cat "$work/dev0/events.jsonl" >&2; exit 1; }
sleep 2
for pid in "${pids[@]:3}"; do wait "$pid" || { echo "$0: a follower failed, see $work/dev1 and $work/dev2" >&2; exit 1; }; done
kill "${pids[1]}" 2>/dev/null || true
wait "${pids[1]}" 2>/dev/null || true

# The clicks of each channel, and the followers' offsets from the leader's.
for ch in 0 1 2; do
  sox -t raw -r 48000 -e signed -b 16 -c 3 "$work/clicks.raw" "$work/ch$ch.wav" remix $((ch + 1))
  aubioonset -i "$work/ch$ch.wav" -r 48000 -B 512 -H 64 -O hfc -t 0.3 -s -50 -M 0.1 >"$work/ch$ch.onsets"
done
uptime_load="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" "$seconds" "$bpm" "$tempo_to" "$delay" "$jitter" "$uptime_load" <<'PY'
import json, sys, wave, struct
work, seconds, bpm, tempo_to, delay, jitter, load = sys.argv[1:]
def samples(ch):
    with wave.open(f"{work}/ch{ch}.wav") as w:
        rate = w.getframerate()
        raw = w.readframes(w.getnframes())
    return rate, struct.unpack(f"<{len(raw) // 2}h", raw)
def clicks(ch):
    # Each onset with whether it is the accented click (1600 Hz, against the plain one's 1000 Hz):
    # the zero crossings of the 10 ms after it.
    rate, x = samples(ch)
    out = []
    for line in open(f"{work}/ch{ch}.onsets"):
        if not line.strip():
            continue
        t = float(line) * 1000
        a = int((t + 1) * rate / 1000)
        window = x[a:a + rate // 100]
        crossings = sum(1 for i in range(1, len(window)) if (window[i - 1] < 0) != (window[i] < 0))
        out.append((t, crossings > 26))
    return out
lead = clicks(0)
result = {"seconds": float(seconds), "bpm": int(bpm), "tempo_to": int(tempo_to), "delay_ms": int(delay),
          "jitter_ms": int(jitter), "leader_clicks": len(lead),
          "leader_downbeats": sum(1 for _, accent in lead if accent), "load": load, "followers": {}}
failed = not lead
offsets = []
for ch in (1, 2):
    # The follower's clicks over the leader's run (a stop heard a moment later may add one after it).
    mine = [c for c in clicks(ch) if lead and lead[0][0] - 150 <= c[0] <= lead[-1][0] + 150]
    f = {"clicks": len(mine), "count_differs": len(mine) != len(lead)}
    # Click n against the leader's click n: the same beat number, the same downbeat.
    pairs = list(zip(lead, mine))
    d = [m[0] - l[0] for l, m in pairs]
    f["downbeats"] = sum(1 for _, accent in mine if accent)
    f["downbeat_mismatches"] = sum(1 for l, m in pairs if l[1] != m[1])
    ab = sorted(abs(v) for v in d)
    f["p50_ms"] = round(ab[len(ab) // 2], 2) if ab else None
    f["p95_ms"] = round(ab[min(len(ab) - 1, int(0.95 * len(ab)))], 2) if ab else None
    f["max_ms"] = round(ab[-1], 2) if ab else None
    f["mean_signed_ms"] = round(sum(d) / len(d), 2) if d else None
    offsets += ab
    failed |= f["count_differs"] or f["downbeat_mismatches"] > 0 or not ab or ab[-1] > 20
    result["followers"][str(ch)] = f
offsets.sort()
result["p95_ms"] = round(offsets[min(len(offsets) - 1, int(0.95 * len(offsets)))], 2) if offsets else None
result["max_ms"] = round(offsets[-1], 2) if offsets else None
print(json.dumps(result))
sys.exit(3 if failed else 0)
PY
