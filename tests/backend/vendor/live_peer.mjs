// A band member's device in a live session that is not this program: the backend vendor's realtime
// client (@supabase/realtime-js) on the session's channel, and its JavaScript client for sign-in,
// the session's rows and the backend clock. It leads (the rows written through the stand-in, its
// own epochs and seq) or listens, as the test tells it.
//
//   QZV_BACKEND_URL=... QZV_BACKEND_PUBLISHABLE_KEY=... QZV_EMAIL=... QZV_PASSWORD=... node live_peer.mjs
//
// Commands come one JSON object a line on stdin, each with an "id"; each is answered by one line on
// stdout carrying the same "id" (and "error" when it failed). Besides, every broadcast heard is a
// line {"heard": event, "payload": ..., "at_ms": wall clock}, every channel status a line
// {"status": ..., "reason": ...}. Commands:
//   join  {topic, ack}              subscribes the private channel (answered once it is subscribed or refused)
//   leave {}                        leaves it
//   epoch {}                        opens a new epoch (the wall clock's ms, above the last) with seq 0
//   send  {event, payload, stamped} a broadcast (stamped: with the next seq and the epoch) -> {answer, payload}
//   rest  {table, action, values, match, on_conflict} insert, upsert, update or delete -> {rows}
//   now   {}                        the backend's clock (live_session_now) -> {ms}
//   quit  {}
// The process ends by itself after QZV_PEER_LIFETIME_S seconds (60 unless given).
import { createInterface } from 'node:readline';

const { createClient } = await import('@supabase/supabase-js');
const { RealtimeClient } = await import('@supabase/realtime-js');
const { default: WebSocket } = await import('ws');

const lifetime = Number(process.env.QZV_PEER_LIFETIME_S ?? 60);
setTimeout(() => process.exit(3), lifetime * 1000).unref();

const out = (line) => process.stdout.write(`${JSON.stringify(line)}\n`);
const url = process.env.QZV_BACKEND_URL;
const key = process.env.QZV_BACKEND_PUBLISHABLE_KEY;
const supabase = createClient(url, key, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: WebSocket },
});
const signedIn = await supabase.auth.signInWithPassword({ email: process.env.QZV_EMAIL, password: process.env.QZV_PASSWORD });
if (signedIn.error) {
  out({ ready: false, error: signedIn.error.message });
  process.exit(2);
}
const token = signedIn.data.session.access_token;
const socketUrl = new URL('realtime/v1', url.endsWith('/') ? url : `${url}/`);
socketUrl.protocol = socketUrl.protocol.replace('http', 'ws');
const realtime = new RealtimeClient(socketUrl.href, { params: { apikey: key }, transport: WebSocket });
await realtime.setAuth(token);

let channel = null;
let seq = 0;
let epoch = 0;

const must = ({ data, error }) => {
  if (error) throw new Error(error.message ?? JSON.stringify(error));
  return data;
};

const join = ({ topic, ack = false }) =>
  new Promise((resolve) => {
    channel = realtime.channel(topic, { config: { private: true, broadcast: { self: false, ack } } });
    channel.on('broadcast', { event: '*' }, (message) =>
      out({ heard: message.event, payload: message.payload ?? null, at_ms: Date.now() }));
    let answered = false;
    channel.subscribe((status, err) => {
      out({ status, reason: err?.message ?? null });
      if (answered) return;
      if (status === 'SUBSCRIBED') {
        answered = true;
        resolve({ status });
      } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT' || status === 'CLOSED') {
        answered = true;
        resolve({ status, reason: err?.message ?? null });
      }
    });
  });

const rest = async ({ table, action, values, match = {}, on_conflict: onConflict }) => {
  let query = supabase.from(table);
  if (action === 'insert') query = query.insert(values);
  else if (action === 'upsert') query = query.upsert(values, onConflict ? { onConflict } : {});
  else if (action === 'update') query = query.update(values);
  else if (action === 'delete') query = query.delete();
  else throw new Error(`unknown action ${action}`);
  for (const [column, value] of Object.entries(match)) query = query.eq(column, value);
  return { rows: must(await query.select()) };
};

const commands = {
  join,
  leave: async () => {
    if (channel) await realtime.removeChannel(channel);
    channel = null;
    return {};
  },
  epoch: async () => {
    epoch = Math.max(Date.now(), epoch + 1);
    seq = 0;
    return { epoch };
  },
  send: async ({ event, payload = {}, stamped = false }) => {
    const body = stamped ? { ...payload, seq: ++seq, epoch } : payload;
    const answer = await channel.send({ type: 'broadcast', event, payload: body });
    return { answer, payload: body };
  },
  rest,
  now: async () => ({ ms: Number(must(await supabase.rpc('live_session_now'))) }),
  quit: async () => {
    realtime.disconnect();
    process.exit(0);
  },
};

out({ ready: true, user_id: signedIn.data.user.id });
for await (const line of createInterface({ input: process.stdin })) {
  if (!line.trim()) continue;
  const command = JSON.parse(line);
  try {
    const handler = commands[command.op];
    if (!handler) throw new Error(`unknown command ${command.op}`);
    out({ id: command.id, ...(await handler(command)) });
  } catch (e) {
    out({ id: command.id, error: e.message ?? String(e) });
  }
}
process.exit(0);
