#!/usr/bin/env bash
# How long a follower takes to show what the leader did: a leader and two followers of one band's
# live session, each a process of its own (tests/live_follow_device: the program's services, its
# own home, D-Bus session and device id) against the backend stand-in on loopback. The leader runs
# --actions actions in turn (a song open, a transposition of the song on screen, a section change,
# a step of the set list: the program's own paths, through the session's channel and row); each
# follower prints what its screen shows (the selected song with its transposition, the main
# section, the set list's entry) whenever that changes. For each action and follower: the time from
# the action to the first moment the follower shows it, on the machine's one wall clock.
#
#   bench/live_follow_latency.sh [--actions N] [--gap-ms MS] [--build DIR] [--keep]
#
# Defaults: 100 actions, 600 ms apart. Prints one JSON line of figures (p50, p95 and max in ms, per
# kind and over all, the actions never shown, the machine's load); the exit status is 0 when p95 is
# at most 250 ms, max at most 1 s and every action was shown on both followers.
set -euo pipefail
cd "$(dirname "$0")/.."
actions=100 gap=600 build=build keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --actions) actions="$2"; shift 2 ;;
    --gap-ms) gap="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--actions N] [--gap-ms MS] [--build DIR] [--keep]" >&2; exit 2 ;;
  esac
done
for tool in dbus-run-session python3 psql; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
device_bin="$build/tests/live_follow_device"
[ -x "$device_bin" ] || { echo "$0: $device_bin is not built (ninja -C $build live_follow_device)" >&2; exit 1; }
export QZV_BACKEND_GATEWAY="$(cd "$build" && pwd)/bin/qzv_backend_gateway"

work="$build/live-follow-latency"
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
-- The band's set list of the five songs and their band copies, as the devices hold them (the
-- leader's step of the set list names only an entry of the band's whose song the band shares).
insert into setlists (id, title, band_id, owner_id) values ('trial-setlist', 'Trial', 'b1', '$alice');
insert into setlist_songs (id, setlist_id, song_id, position, owner_id)
  select 'trial-e' || (i - 1), 'trial-setlist', 's' || i, i - 1, '$alice' from generate_series(1, 5) i;
insert into band_songs (id, band_id, song_id, payload, owner_id)
  select 'bs-s' || i, 'b1', 's' || i, '{}', '$alice' from generate_series(1, 5) i;
SQL

assets="$(cd "$build" && pwd)/bin/data"
device() {  # name role email songs extra...
  local home="$work/$1"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  local name=$1 role=$2 email=$3 songs=$4
  shift 4
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" \
    dbus-run-session -- "$device_bin" "$role" --url "$url" --key "$key" --email "$email" --password Secret-1a \
    --band b1 --assets "$assets" --songs "$songs" "$@" >"$home/events.jsonl" 2>"$home/stderr.log" &
  pids+=($!)
}
seconds=$(( actions * gap * 2 / 1000 + 120 ))
device leader leader alice@example.com "s1:2,s2:-3,s3:5,s4:0,s5:1" --followers 2 --actions "$actions" --gap-ms "$gap"
leader_pid=${pids[-1]}
device bob follower bob@example.com "s1:0,s2:0,s3:0,s4:0,s5:0" --seconds "$seconds"
device carol follower carol@example.com "s1:0,s2:0,s3:0,s4:0,s5:0" --seconds "$seconds"
wait "$leader_pid" || { echo "$0: the leader failed, see $work/leader" >&2; tail -5 "$work/leader/stderr.log" >&2; exit 1; }
sleep 2
for pid in "${pids[@]:1}"; do wait "$pid" || { echo "$0: a follower failed, see $work/bob and $work/carol" >&2; exit 1; }; done

load="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" "$actions" "$gap" "$load" "$(nproc)" <<'PY'
import json, sys
work, actions, gap, load, cores = sys.argv[1:]
def lines(name):
    return [json.loads(l) for l in open(f"{work}/{name}/events.jsonl") if l.strip().startswith("{")]
acts = [l for l in lines("leader") if l["event"] == "action"]
result = {"actions": len(acts), "followers": 2, "gap_ms": int(gap), "load": load, "cores": int(cores), "kinds": {}}
every, missed = [], 0
by_kind = {}
for name in ("bob", "carol"):
    shown = [l for l in lines(name) if l["event"] == "shown"]
    for a in acts:
        want = a["expect"]
        # The first moment after the action at which the screen shows all it asked for.
        hit = next((s for s in shown if s["wall_ms"] >= a["at_ms"] - 5 and all(s.get(k) == v for k, v in want.items())), None)
        if hit is None:
            missed += 1
            continue
        d = max(0, hit["wall_ms"] - a["at_ms"])
        every.append(d)
        by_kind.setdefault(a["kind"], []).append(d)
def figures(v):
    v = sorted(v)
    if not v:
        return {"n": 0}
    return {"n": len(v), "p50_ms": v[len(v) // 2], "p95_ms": v[min(len(v) - 1, int(0.95 * len(v)))], "max_ms": v[-1]}
result.update(figures(every))
result["missed"] = missed
for kind, v in sorted(by_kind.items()):
    result["kinds"][kind] = figures(v)
print(json.dumps(result))
ok = every and missed == 0 and result["p95_ms"] <= 250 and result["max_ms"] <= 1000
sys.exit(0 if ok else 3)
PY
