// The backend vendor's JavaScript client against the local stand-in: sign-up, confirmation
// through the recorded mail link, sign-in, refresh, filtered selects, an upsert with
// merge-duplicates, a remote procedure, storage, a function, a realtime event and a broadcast. Exits non-zero
// at the first step that does not behave as the hosted backend would.
//
//   QZV_BACKEND_URL=... QZV_BACKEND_PUBLISHABLE_KEY=... QZV_BACKEND_SOCKET=... PGPORT=... node lane.mjs
import { execFileSync } from 'node:child_process';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const url = process.env.QZV_BACKEND_URL;
const key = process.env.QZV_BACKEND_PUBLISHABLE_KEY;
const psql = (sql) =>
  execFileSync('psql', ['-X', '-At', '-h', process.env.QZV_BACKEND_SOCKET, '-p', process.env.PGPORT, '-U', 'postgres',
                        '-d', 'postgres', '-c', sql]).toString().trim();

let step = 'start';
const check = (ok, what) => {
  if (!ok) throw new Error(`${step}: ${what}`);
};
const must = ({ data, error }) => {
  if (error) throw new Error(`${step}: ${error.message ?? JSON.stringify(error)}`);
  return data;
};

const storage = new Map();
const supabase = createClient(url, key, {
  auth: {
    flowType: 'pkce',
    autoRefreshToken: false,
    detectSessionInUrl: false,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v), removeItem: (k) => storage.delete(k) },
  },
  realtime: { transport: WebSocket },
});

const email = `lane-${Date.now()}@example.com`;
const password = 'Lane-Secret-1';

step = 'sign up';
const signedUp = must(await supabase.auth.signUp({ email, password, options: { emailRedirectTo: 'http://127.0.0.1/callback' } }));
check(signedUp.user?.email === email && !signedUp.session, 'a user without a session');

step = 'confirm';
const link = psql(`select link from auth.mail_sink where recipient = '${email}' order by id desc limit 1`);
const confirmed = await fetch(link, { redirect: 'manual' });
const location = new URL(confirmed.headers.get('location'));
const code = location.searchParams.get('code');
check(code, `a code in ${location.origin}${location.pathname}`);
must(await supabase.auth.exchangeCodeForSession(code));

step = 'sign in';
const signedIn = must(await supabase.auth.signInWithPassword({ email, password }));
const uid = signedIn.user.id;
check(signedIn.session.access_token, 'an access token');

step = 'refresh';
const refreshed = must(await supabase.auth.refreshSession());
check(refreshed.session.refresh_token !== signedIn.session.refresh_token, 'a new refresh token');

step = 'upsert';
must(await supabase.from('songs').upsert([{ id: `${uid}-1`, title: 'One' }, { id: `${uid}-2`, title: 'Two' }]));
const merged = must(await supabase.from('songs').upsert({ id: `${uid}-1`, title: 'Uno' }, { onConflict: 'id' }).select('id,title'));
check(merged.length === 1 && merged[0].title === 'Uno', 'the merged row');

step = 'select';
const rows = must(await supabase.from('songs').select('id,title,sync_rev').eq('owner_id', uid).gt('sync_rev', 0)
  .in('id', [`${uid}-1`, `${uid}-2`]).is('deleted_at', null).order('title', { ascending: false, nullsFirst: false }).limit(10));
check(rows.length === 2 && rows[0].title === 'Uno', `two rows in order, got ${JSON.stringify(rows)}`);
const one = must(await supabase.from('songs').select('title').eq('id', `${uid}-2`).single());
check(one.title === 'Two', 'the single row');

step = 'rpc';
const status = must(await supabase.rpc('account_deletion_status'));
check(Array.isArray(status) && status.length === 0, 'no deletion scheduled');

step = 'storage';
const bucket = supabase.storage.from('song-attachments');
must(await bucket.upload(`${uid}/lane.txt`, new Blob(['hello lane'], { type: 'text/plain' }),
                        { upsert: true, cacheControl: '120' }));
const blob = must(await bucket.download(`${uid}/lane.txt`));
check((await blob.text()) === 'hello lane', 'the downloaded bytes');
const served = await fetch(`${url}/storage/v1/object/authenticated/song-attachments/${uid}/lane.txt`,
  { headers: { apikey: key, Authorization: `Bearer ${refreshed.session.access_token}` } });
check(served.headers.get('cache-control') === 'max-age=120',
      `the upload's cache control served back, got ${served.headers.get('cache-control')}`);
const removed = must(await bucket.remove([`${uid}/lane.txt`]));
check(removed.length === 1, 'one removed object');
const gone = await bucket.download(`${uid}/lane.txt`);
check(gone.error, 'a removed object is gone');

step = 'function';
must(await supabase.from('bands').insert({ id: `${uid}-band`, name: 'Lane band' }));
const invite = must(await supabase.functions.invoke('band-invites',
  { body: { action: 'create', band_id: `${uid}-band`, role: 'member', ttl_hours: 24 } }));
check(/^[0-9A-Z]{6}$/.test(invite.code), `an invite code, got ${JSON.stringify(invite)}`);

step = 'realtime';
await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('realtime: no event within 10 s')), 10000);
  const channel = supabase.channel('lane')
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'songs' }, (payload) => {
      if (payload.new?.id !== `${uid}-live`) return;
      clearTimeout(timer);
      supabase.removeChannel(channel).then(() => resolve());
    })
    .subscribe(async (state, err) => {
      if (state === 'SUBSCRIBED') {
        const { error } = await supabase.from('songs').insert({ id: `${uid}-live`, title: 'Live' });
        if (error) reject(new Error(`realtime insert: ${error.message}`));
      } else if (state === 'CHANNEL_ERROR' || state === 'TIMED_OUT') {
        reject(new Error(`realtime: ${state} ${err?.message ?? ''}`));
      }
    });
});

step = 'broadcast';
await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('broadcast: nothing heard within 10 s')), 10000);
  const room = supabase.channel('lane-room', { config: { broadcast: { self: true, ack: true } } })
    .on('broadcast', { event: 'hello' }, (message) => {
      if (message.payload?.n !== 1) return reject(new Error(`broadcast: heard ${JSON.stringify(message)}`));
      clearTimeout(timer);
      supabase.removeChannel(room).then(() => resolve());
    })
    .subscribe(async (state, err) => {
      if (state === 'SUBSCRIBED') {
        const answer = await room.send({ type: 'broadcast', event: 'hello', payload: { n: 1 } });
        if (answer !== 'ok') reject(new Error(`broadcast: the send was answered ${answer}`));
      } else if (state === 'CHANNEL_ERROR' || state === 'TIMED_OUT') {
        reject(new Error(`broadcast: ${state} ${err?.message ?? ''}`));
      }
    });
});

step = 'sign out';
must(await supabase.auth.signOut());
console.log('vendor client lane: every step passed');
process.exit(0);
