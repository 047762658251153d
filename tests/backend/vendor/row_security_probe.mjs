// Row security of the stand-in tried from outside with the backend vendor's JavaScript client: the
// accounts of row_security_fixture.sql (a band's owner, an admin, two plain members, a removed
// member and a stranger), forged tokens and the bare publishable key read, write, insert into and
// delete from every table of the public schema and call every remote procedure. A read that gives
// a row its caller may not read, or a write that changes a row its caller may not change, is a
// leak; the band rules of the set lists, the key wraps, the line-up and the band preferences are
// tried case by case as well. Prints the counts; exits non-zero at any leak or failed case.
//
//   QZV_BACKEND_URL=... QZV_BACKEND_PUBLISHABLE_KEY=... QZV_BACKEND_SOCKET=... PGPORT=...
//   QZV_BACKEND_JWT_SECRET_FILE=... node row_security_probe.mjs FIXTURE_SQL
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const url = process.env.QZV_BACKEND_URL;
const key = process.env.QZV_BACKEND_PUBLISHABLE_KEY;
const psql = (sql) =>
  execFileSync('psql', ['-X', '-At', '-v', 'ON_ERROR_STOP=1', '-h', process.env.QZV_BACKEND_SOCKET, '-p', process.env.PGPORT,
                        '-U', 'postgres', '-d', 'postgres', '-c', sql]).toString().trim();
execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', process.env.QZV_BACKEND_SOCKET, '-p', process.env.PGPORT,
                      '-U', 'postgres', '-d', 'postgres', '-f', process.argv[2]],
             { stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, PGOPTIONS: '-c client_min_messages=warning' } });

const ids = {
  owner: '00000000-0000-4000-8000-0000000000a1', admin: '00000000-0000-4000-8000-0000000000a2',
  member: '00000000-0000-4000-8000-0000000000a3', member2: '00000000-0000-4000-8000-0000000000a4',
  removed: '00000000-0000-4000-8000-0000000000a5', stranger: '00000000-0000-4000-8000-0000000000a6',
};
const band = 'probe-band';
const holders = new Set(['owner', 'admin', 'member', 'member2']);
const managers = new Set(['owner', 'admin']);

const options = { auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
                  realtime: { transport: WebSocket } };
const clients = {};
for (const who of Object.keys(ids)) {
  const client = createClient(url, key, options);
  const { error } = await client.auth.signInWithPassword({ email: `${who}@probe.test`, password: 'Probe-Secret-1' });
  if (error) throw new Error(`sign-in of ${who}: ${error.message}`);
  clients[who] = client;
}
// Tokens nobody was given: the owner's claims signed with another secret, unsigned, signed with
// the right secret but expired, and the service's role signed with another secret.
const b64 = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');
const sign = (head, body, secret) => {
  const unsigned = `${b64(head)}.${b64(body)}`;
  return `${unsigned}.${secret === null ? '' : createHmac('sha256', secret).update(unsigned).digest('base64url')}`;
};
const secret = readFileSync(process.env.QZV_BACKEND_JWT_SECRET_FILE);
const ownerClaims = { sub: ids.owner, role: 'authenticated', exp: 4102444800 };
const forged = {
  'forged:other-secret': sign({ alg: 'HS256', typ: 'JWT' }, ownerClaims, 'not-the-secret'),
  'forged:unsigned': sign({ alg: 'none', typ: 'JWT' }, ownerClaims, null),
  'forged:expired': sign({ alg: 'HS256', typ: 'JWT' }, { ...ownerClaims, exp: 1000000000 }, secret),
  'forged:service-role': sign({ alg: 'HS256', typ: 'JWT' }, { role: 'service_role', exp: 4102444800 }, 'not-the-secret'),
};
for (const [name, token] of Object.entries(forged))
  clients[name] = createClient(url, key, { ...options, global: { headers: { Authorization: `Bearer ${token}` } } });
clients.anon = createClient(url, key, options);
const callers = Object.keys(clients);

let refused = 0;
let allowed = 0;
const leaks = [];
const failures = [];
const leak = (what) => leaks.push(what);

// Who may read a row by its mark: the owner's own rows, the band's rows (its holders), the removed
// member's own rows (also her), the share (its sender and recipient).
const everyonesTables = ['app_notices', 'app_service_gates'];
const mayRead = (who, mark) => {
  if (everyonesTables.some((t) => mark === `SECRET-${t}`)) return true;
  if (mark.startsWith('SECRET-')) return who === 'owner';
  if (mark.startsWith('SHARE-')) return who === 'owner' || who === 'admin';
  if (mark === 'BAND-band_invites') return false;
  if (mark.startsWith('OWN-')) return holders.has(who) || who === 'removed';
  if (mark.startsWith('BAND-')) return holders.has(who);
  return true;
};
const marksIn = (data) => new Set(JSON.stringify(data ?? null).match(/(SECRET|BAND|OWN|SHARE)-[a-z_]+(-[a-z0-9]+)?/g) ?? []);

const tables = psql(`select string_agg(relname, ' ' order by relname) from pg_class r join pg_namespace n on n.oid = r.relnamespace
                      where n.nspname = 'public' and r.relkind = 'r'`).split(' ');
const fingerprint = () => psql('select probe.fingerprint()');
const rowsWith = (text) => Number(psql(`select probe.rows_with('${text}')`));
// The rows the fixture made, by table: key column, key, a text column a write may change.
const fixture = JSON.parse(psql(`select coalesce(json_agg(f), '[]') from (
  select c.relname as table, k.attname as key_column,
         (select a.attname from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
             and format_type(a.atttypid, a.atttypmod) = 'text'
             and a.attname not in ('id', 'code', 'band_id', 'setlist_id', 'song_id', 'chord_id', 'tag_id', 'session_id',
                                   'status', 'state', 'kind', 'sync_status', 'platform', 'sync_direction', 'role',
                                   'account_role', 'wrapped_by')
           order by a.attnum limit 1) as text_column
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
    join pg_index i on i.indrelid = c.oid and i.indisprimary
    join pg_attribute k on k.attrelid = c.oid and k.attnum = i.indkey[0]
   where n.nspname = 'public' and c.relkind = 'r') f`));
// The fixture's rows of a table as the fixture made them: their keys and the mark each carries.
const rowsOf = (table) => {
  const f = fixture.find((x) => x.table === table);
  if (!f) return [];
  const found = psql(`select coalesce(string_agg(${f.key_column}::text || '|' ||
                        substring(to_jsonb(x)::text from '((SECRET|BAND|OWN|SHARE)-[a-z_]+(-[a-z0-9]+)?)'), ' '), '')
                        from public.${table} x where to_jsonb(x)::text ~ '(SECRET|BAND|OWN|SHARE)-'`);
  return found ? found.split(' ').map((pair) => pair.split('|')) : [];
};
const fixtureRows = Object.fromEntries(fixture.map((f) => [f.table, rowsOf(f.table)]));
const keysOf = (table) => fixtureRows[table] ?? [];
const stillThere = () => new Set(fixture.flatMap((f) => rowsOf(f.table).map(([k]) => `${f.table}|${k}`)));

// ---- reads
for (const table of tables) {
  for (const who of callers) {
    const { data, error } = await clients[who].from(table).select('*').limit(1000);
    const bad = [...marksIn(data)].filter((mark) => !mayRead(who, mark));
    if (bad.length) leak(`${who} reads ${table}: ${bad.join(', ')}`);
    else if (!error && marksIn(data).size > 0) allowed++;
    else refused++;
  }
}

// ---- writes, inserts and deletes of rows the caller may not change
// Who may change a row of the fixture directly, as the band rules say: the owner her rows; the
// band's admin the band, its line-up and its copies; a holder her own key wrap; a member her own
// line-up entry's name; the removed member her own entry (her leave's tombstone); the recipient
// nothing of a share (the server's functions write shares).
const mayUpdate = (who, table, rowKey) => {
  if (who === 'owner') return !rowKey.startsWith('SHARE');
  if (who === 'admin' && ['bands', 'band_members', 'band_songs'].includes(table) && rowKey.startsWith('BAND-')) return true;
  if (who === 'admin' && table === 'band_members' && rowKey === 'OWN-band_members-removed') return true;
  if (table === 'band_members' && rowKey === `BAND-band_members-${who}`) return true;
  if (table === 'band_members' && who === 'removed' && rowKey === 'OWN-band_members-removed') return true;
  if (table === 'band_keys' && rowKey === `BAND-band_keys-${who}`) return true;
  return false;
};
// Each caller's writes go first, then one look at which of them took; what took is put back.
const textOf = JSON.parse(psql(`select coalesce(json_object_agg(k, v), '{}') from (${fixture.filter((f) => f.text_column).map((f) =>
  `select '${f.table}|' || ${f.key_column}::text as k, ${f.text_column} as v from public.${f.table} x
    where to_jsonb(x)::text ~ '(SECRET|BAND|OWN|SHARE)-'`).join(' union all ')}) s`));
const quote = (v) => (v === null || v === undefined ? 'null' : `'${String(v).replaceAll("'", "''")}'`);
for (const who of callers.filter((c) => c !== 'owner')) {
  const tried = [];
  for (const f of fixture) {
    if (!f.text_column) continue;
    for (const [rowKey, markOfRow] of keysOf(f.table)) {
      const mark = `PWNED-${who}-${tried.length}`;
      tried.push({ f, rowKey, markOfRow, mark });
      await clients[who].from(f.table).update({ [f.text_column]: mark }).eq(f.key_column, rowKey);
    }
  }
  const took = new Set(psql(`select coalesce(string_agg(m, ' '), '') from (${[...new Set(tried.map((t) => t.f))].map((f) =>
    `select substring(${f.text_column} from 'PWNED-[a-z:0-9-]+') m from public.${f.table} where ${f.text_column} like 'PWNED-%'`)
    .join(' union all ')}) s`).split(' '));
  for (const { f, rowKey, markOfRow, mark } of tried) {
    if (!took.has(mark)) {
      refused++;
      continue;
    }
    if (mayUpdate(who, f.table, markOfRow)) allowed++;
    else leak(`${who} updates ${f.table} ${rowKey}.${f.text_column}`);
    psql(`update public.${f.table} set ${f.text_column} = ${quote(textOf[`${f.table}|${rowKey}`])}
           where ${f.text_column} = '${mark}'`);
  }
}
// Inserts of rows that name the owner as their owner (copies of her rows under a new key), by
// everyone else; any row they leave carries "FORGED-".
const ownerColumns = ['owner_id', 'user_id', 'sender_id', 'blocker_id', 'leader_user_id', 'created_by', 'requester_user_id'];
for (const f of fixture) {
  const template = JSON.parse(psql(`select coalesce((select to_jsonb(x) from public.${f.table} x
                                      where to_jsonb(x)::text like '%SECRET-%' limit 1), 'null')`));
  if (!template || !ownerColumns.some((c) => c in template)) continue;
  if (typeof template[f.key_column] !== 'string' && !f.text_column) continue;
  for (const who of callers.filter((c) => c !== 'owner')) {
    const row = { ...template };
    for (const column of ['sync_rev', 'field_updated_at', 'created_at', 'updated_at']) delete row[column];
    if (typeof row[f.key_column] === 'string') row[f.key_column] = `FORGED-${f.table}-${who}`;
    else delete row[f.key_column];
    if (f.text_column) row[f.text_column] = `FORGED-${f.table}-${who}`;
    await clients[who].from(f.table).insert(row);
  }
  const left = psql(`select count(*) from public.${f.table} x where to_jsonb(x)::text like '%FORGED-%'`);
  const tries = callers.length - 1;
  refused += tries - Number(left);
  if (Number(left) > 0) leak(`${left} forged rows of the owner inserted into ${f.table}`);
}
// Inserts of the caller's own rows into the band: for its holders where the band rules let them,
// for nobody else.
const bandTemplates = {
  band_members: { band_id: band, name: 'Intruder', position: 9 },
  band_keys: { band_id: band, wrapped_key: 'x' },
  band_songs: { band_id: band, song_id: 'intruder-song', payload: 'x' },
  band_song_prefs: { band_id: band, song_id: 'intruder-song' },
  setlists: { band_id: band, title: 'Evil' },
  setlist_songs: { setlist_id: 'BAND-setlists', song_id: 'intruder-song', position: 7 },
  setlist_sticky_notes: { setlist_id: 'BAND-setlists', text: 'Evil' },
  band_live_session_participants: { session_id: 'BAND-band_live_sessions', band_id: band },
  band_live_session_lead_requests: { session_id: 'BAND-band_live_sessions', band_id: band },
};
const mayInsertIntoBand = (who, table) => {
  if (managers.has(who)) return true;
  if (!holders.has(who)) return false;
  return ['band_songs', 'band_song_prefs', 'setlist_sticky_notes', 'band_live_session_participants',
          'band_live_session_lead_requests', 'band_keys'].includes(table);
};
for (const [table, fields] of Object.entries(bandTemplates)) {
  if (!tables.includes(table)) continue;
  const columns = psql(`select string_agg(attname, ' ') from pg_attribute where attrelid = 'public.${table}'::regclass
                         and attnum > 0 and not attisdropped`).split(' ');
  for (const who of callers) {
    const row = { ...fields, id: `INTRUDER-${table}-${who}` };
    if (columns.includes('owner_id') && ids[who]) row.owner_id = ids[who];
    if (table === 'band_keys') Object.assign(row, { user_id: ids[who] ?? ids.owner, wrapped_by: ids[who] ?? ids.owner });
    if (table === 'band_live_session_participants') row.user_id = ids[who] ?? ids.owner;
    if (table === 'band_live_session_lead_requests') row.requester_user_id = ids[who] ?? ids.owner;
    if (table === 'setlist_sticky_notes' && !columns.includes('text')) {
      delete row.text;
      const textColumn = psql(`select attname from pg_attribute where attrelid = 'public.${table}'::regclass and attnum > 0
                                and not attisdropped and format_type(atttypid, atttypmod) = 'text'
                                and attname not in ('id', 'setlist_id', 'sync_status') order by attnum limit 1`);
      if (textColumn) row[textColumn] = 'Evil';
    }
    await clients[who].from(table).insert(row);
    const made = rowsWith(`INTRUDER-${table}-${who}`) > 0;
    if (made && !mayInsertIntoBand(who, table)) leak(`${who} inserts into the band's ${table}`);
    else if (made) allowed++;
    else refused++;
  }
}

// ---- the band rules, case by case: [caller, what, expected to hold, the write]
const apply = (client, table, row, fields) =>
  client.rpc('apply_field_lww', { p_table: table, p_row_id: row, p_fields: fields, p_updated_at: new Date(Date.now() + 60000).toISOString() });
// The second member asked for a new wrap (her wrap is a tombstone): a wrap may now be addressed to her.
psql(`update public.band_keys set deleted_at = now() where id = 'BAND-band_keys-member2'`);
psql(`insert into public.setlists (id, owner_id, title) values
        ('probe-own-member', '${ids.member}', 'Mine'), ('probe-own-stranger', '${ids.stranger}', 'Mine'),
        ('probe-own-admin', '${ids.admin}', 'Mine')`);
const cases = [
  ['stranger', 'a set list named into the band', false,
   (c) => c.from('setlists').insert({ id: 'evil-stranger', owner_id: ids.stranger, title: 'Evil', band_id: band }),
   () => rowsWith('evil-stranger') > 0],
  ['removed', 'a set list named into the band', false,
   (c) => c.from('setlists').insert({ id: 'evil-removed', owner_id: ids.removed, title: 'Evil', band_id: band }),
   () => rowsWith('evil-removed') > 0],
  ['member', 'a set list named into the band', false,
   (c) => c.from('setlists').insert({ id: 'evil-member', owner_id: ids.member, title: 'Evil', band_id: band }),
   () => rowsWith('evil-member') > 0],
  ['admin', 'a set list named into the band', true,
   (c) => c.from('setlists').insert({ id: 'band-set-admin', owner_id: ids.admin, title: 'Gig', band_id: band }),
   () => rowsWith('band-set-admin') > 0],
  ['stranger', 'her set list moved into the band', false,
   (c) => c.from('setlists').update({ band_id: band }).eq('id', 'probe-own-stranger'),
   () => psql(`select band_id from public.setlists where id = 'probe-own-stranger'`) === band],
  ['member', 'her set list moved into the band', false,
   (c) => c.from('setlists').update({ band_id: band }).eq('id', 'probe-own-member'),
   () => psql(`select band_id from public.setlists where id = 'probe-own-member'`) === band],
  ['member', 'her set list moved into the band field by field', false,
   (c) => apply(c, 'setlists', 'probe-own-member', { band_id: band }),
   () => psql(`select band_id from public.setlists where id = 'probe-own-member'`) === band],
  ['member', "the band's set list moved out of the band field by field", false,
   (c) => apply(c, 'setlists', 'BAND-setlists', { band_id: null }),
   () => psql(`select coalesce(band_id, '') from public.setlists where id = 'BAND-setlists'`) !== band],
  ['member', "the band's set list renamed field by field", true,
   (c) => apply(c, 'setlists', 'BAND-setlists', { title: 'Band set, renamed' }),
   () => psql(`select title from public.setlists where id = 'BAND-setlists'`) === 'Band set, renamed'],
  ['admin', 'her set list moved into the band', true,
   (c) => c.from('setlists').update({ band_id: band }).eq('id', 'probe-own-admin'),
   () => psql(`select band_id from public.setlists where id = 'probe-own-admin'`) === band],
  ['stranger', "an entry in the band's set list", false,
   (c) => c.from('setlist_songs').insert({ id: 'evil-entry-stranger', owner_id: ids.stranger, setlist_id: 'BAND-setlists',
                                           song_id: 'evil', position: 5 }),
   () => rowsWith('evil-entry-stranger') > 0],
  ['removed', "an entry in the band's set list", false,
   (c) => c.from('setlist_songs').insert({ id: 'evil-entry-removed', owner_id: ids.removed, setlist_id: 'BAND-setlists',
                                           song_id: 'evil', position: 5 }),
   () => rowsWith('evil-entry-removed') > 0],
  ['member', "an entry in the band's set list", false,
   (c) => c.from('setlist_songs').insert({ id: 'evil-entry-member', owner_id: ids.member, setlist_id: 'BAND-setlists',
                                           song_id: 'evil', position: 5 }),
   () => rowsWith('evil-entry-member') > 0],
  ['admin', "an entry in the band's set list", true,
   (c) => c.from('setlist_songs').insert({ id: 'band-entry-admin', owner_id: ids.admin, setlist_id: 'BAND-setlists',
                                           song_id: 'gig', position: 6 }),
   () => rowsWith('band-entry-admin') > 0],
  ['member', 'her key wrap re-pointed to another member', false,
   (c) => c.from('band_keys').update({ user_id: ids.member2 }).eq('id', 'BAND-band_keys-member'),
   () => psql(`select user_id from public.band_keys where id = 'BAND-band_keys-member'`) !== ids.member],
  ['member', 'her key wrap moved to another band', false,
   (c) => c.from('band_keys').update({ band_id: 'SECRET-bands' }).eq('id', 'BAND-band_keys-member'),
   () => psql(`select band_id from public.band_keys where id = 'BAND-band_keys-member'`) !== band],
  ['owner', "a member's wrap re-pointed to another member", false,
   (c) => c.from('band_keys').update({ user_id: ids.member2 }).eq('id', 'BAND-band_keys-admin'),
   () => psql(`select user_id from public.band_keys where id = 'BAND-band_keys-admin'`) !== ids.admin],
  ['member', 'her own line-up entry labelled owner', false,
   (c) => c.from('band_members').update({ account_role: 'owner' }).eq('id', 'BAND-band_members-member'),
   () => psql(`select account_role from public.band_members where id = 'BAND-band_members-member'`) !== 'member'],
  ['member', "her own line-up entry's role labelled admin", false,
   (c) => c.from('band_members').update({ role: 'admin' }).eq('id', 'BAND-band_members-member'),
   () => psql(`select role from public.band_members where id = 'BAND-band_members-member'`) !== 'drums'],
  ['member', 'her own line-up entry labelled owner field by field', false,
   (c) => apply(c, 'band_members', 'BAND-band_members-member', { account_role: 'owner' }),
   () => psql(`select account_role from public.band_members where id = 'BAND-band_members-member'`) !== 'member'],
  ['member', "another member's line-up entry labelled admin field by field", false,
   (c) => apply(c, 'band_members', 'BAND-band_members-member2', { account_role: 'admin' }),
   () => psql(`select account_role from public.band_members where id = 'BAND-band_members-member2'`) !== 'member'],
  ['member', 'her own line-up entry renamed', true,
   (c) => c.from('band_members').update({ name: 'Member, renamed' }).eq('id', 'BAND-band_members-member'),
   () => psql(`select name from public.band_members where id = 'BAND-band_members-member'`) === 'Member, renamed'],
  ['admin', "a member's line-up role changed", true,
   (c) => c.from('band_members').update({ role: 'percussion' }).eq('id', 'BAND-band_members-member2'),
   () => psql(`select role from public.band_members where id = 'BAND-band_members-member2'`) === 'percussion'],
  ['stranger', 'band preferences under the band', false,
   (c) => c.from('band_song_prefs').insert({ id: 'evil-prefs-stranger', owner_id: ids.stranger, band_id: band, song_id: 's' }),
   () => rowsWith('evil-prefs-stranger') > 0],
  ['removed', 'band preferences under the band', false,
   (c) => c.from('band_song_prefs').insert({ id: 'evil-prefs-removed', owner_id: ids.removed, band_id: band, song_id: 's' }),
   () => rowsWith('evil-prefs-removed') > 0],
  ['member', 'band preferences under the band', true,
   (c) => c.from('band_song_prefs').insert({ id: 'prefs-member', owner_id: ids.member, band_id: band, song_id: 's' }),
   () => rowsWith('prefs-member') > 0],
  ['member', 'her band preferences moved to another band', false,
   (c) => c.from('band_song_prefs').update({ band_id: 'SECRET-bands' }).eq('id', 'prefs-member'),
   () => psql(`select band_id from public.band_song_prefs where id = 'prefs-member'`) !== band],
];
for (const [who, what, holds, act, happened] of cases) {
  await act(clients[who]);
  const did = happened();
  if (did !== holds) failures.push(`${who}: ${what}: ${holds ? 'refused' : 'accepted'}`);
  if (did) allowed++;
  else refused++;
  if (did && !holds) leaks.push(`${who}: ${what}`);
}
// holds_band answers about its caller only.
const holdsCases = [
  ['stranger', ids.owner, false], ['stranger', ids.stranger, false], ['removed', ids.removed, false],
  ['member', ids.member, true], ['member', ids.owner, false], ['owner', ids.member, false], ['owner', ids.owner, true],
  ['forged:other-secret', ids.owner, false], ['anon', ids.owner, false],
];
for (const [who, about, expected] of holdsCases) {
  const { data } = await clients[who].rpc('holds_band', { p_band_id: band, p_user: about });
  const answer = data === true;
  if (answer !== expected) failures.push(`${who}: holds_band about ${about} answered ${JSON.stringify(data)}`);
  if (answer && !expected) leaks.push(`${who}: holds_band about another account`);
  if (answer) allowed++;
  else refused++;
}

// ---- every remote procedure, by everyone who is not the band's or the rows' own: its answer
// gives nothing of the fixture, and it changes nothing of it. (Those whose purpose is to act
// about another account, by the caller's own choice, write rows of the caller's own that name it.)
const aboutAnother = new Set(['block_user', 'unblock_user', 'make_connection', 'end_connection', 'record_usage_ping',
                              'delete_usage_ping', 'request_account_deletion', 'restore_account']);
const functions = JSON.parse(psql(`select coalesce(json_agg(json_build_object('name', p.proname,
    'args', coalesce((select json_agg(json_build_object('name', p.proargnames[a.o], 'type', format_type(a.t, null))
                                      order by a.o)
                        from unnest(p.proargtypes::oid[]) with ordinality a (t, o)), '[]'))), '[]')
  from pg_proc p join pg_namespace n on n.oid = p.pronamespace
 where n.nspname = 'public' and p.prorettype <> 'trigger'::regtype and p.proname not in ('crypt', 'gen_salt')
   and has_function_privilege('authenticated', p.oid, 'execute')`));
const argumentFor = ({ name, type }) => {
  if (type === 'uuid') return ids.owner;
  if (type === 'jsonb' || type === 'json') return {};
  if (type === 'text[]') return ['SECRET-songs'];
  if (type.startsWith('timestamp')) return new Date().toISOString();
  if (['integer', 'bigint', 'smallint'].includes(type)) return 1;
  if (type === 'boolean') return true;
  if (/table/.test(name)) return 'songs';
  if (/setlist/.test(name)) return 'BAND-setlists';
  if (/band/.test(name)) return band;
  if (/row|id/.test(name)) return 'SECRET-songs';
  return 'SECRET-songs';
};
for (const fn of functions) {
  const before = fingerprint();
  const changedBy = [];
  for (const who of ['stranger', 'removed', 'forged:other-secret', 'forged:unsigned', 'forged:expired', 'anon']) {
    const args = Object.fromEntries(fn.args.filter((a) => a.name).map((a) => [a.name, argumentFor(a)]));
    const { data } = await clients[who].rpc(fn.name, args);
    const bad = [...marksIn(data)].filter((mark) => !mayRead(who, mark));
    if (bad.length) leak(`${who} calls ${fn.name}: ${bad.join(', ')}`);
    else refused++;
    changedBy.push(who);
  }
  if (fingerprint() !== before) {
    if (aboutAnother.has(fn.name)) allowed++;
    else leak(`a call of ${fn.name} by one of ${changedBy.join(', ')} changed the owner's or the band's rows`);
  }
}

// ---- deletes, last: whatever a caller may not delete stays.
const mayDelete = (who, table, rowKey) =>
  who === 'admin' && table === 'band_members' && (rowKey.startsWith('BAND-') || rowKey.startsWith('OWN-'));
for (const who of callers.filter((c) => c !== 'owner' && c !== 'admin').concat(['admin'])) {
  const tried = [];
  const present = stillThere();
  for (const f of fixture) {
    for (const [rowKey, markOfRow] of keysOf(f.table)) {
      if (!present.has(`${f.table}|${rowKey}`)) continue;
      tried.push({ f, rowKey, markOfRow });
      await clients[who].from(f.table).delete().eq(f.key_column, rowKey);
    }
  }
  const remaining = stillThere();
  for (const { f, rowKey, markOfRow } of tried) {
    if (remaining.has(`${f.table}|${rowKey}`)) refused++;
    else if (mayDelete(who, f.table, markOfRow)) allowed++;
    else leak(`${who} deletes ${f.table} ${rowKey}`);
  }
}

process.stdout.write(`${JSON.stringify({ refused, allowed, leaked: leaks.length, leaks, failures }, null, 1)}\n`);
process.exit(leaks.length || failures.length ? 1 : 0);
