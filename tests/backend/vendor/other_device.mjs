// A second device of one account, written with the backend vendor's JavaScript client and
// node's own crypto: it reads and writes the rows the program's sync engine pushes, seals and
// opens column values (Base64 of a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte
// tag under the library data key), and sends rows one by one as a peer figure for the push.
//
//   QZV_BACKEND_URL=... QZV_BACKEND_PUBLISHABLE_KEY=... QZV_EMAIL=... QZV_PASSWORD=... \
//   QZV_DATA_KEY=<Base64 of 32 bytes> node other_device.mjs ACTION ARGUMENTS_FILE
//
// The arguments file holds one JSON object; the answer is one JSON object on stdout. Actions:
//   seal  {values}                       -> {sealed}     (no network)
//   open  {values}                       -> {opened}     (null for a value the key does not open)
//   read  {table, id, sealed}            -> {row}        (the named columns opened; row null when absent)
//   write {table, id, fields, sealed, at} -> {}           (apply_field_lww, the named fields sealed first)
//   send  {table, rows, sealed}          -> {ms, requests} (one upsert a row, in order)
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';

const [action, argumentsFile] = process.argv.slice(2);
const args = argumentsFile ? JSON.parse(readFileSync(argumentsFile, 'utf8')) : {};
const key = process.env.QZV_DATA_KEY ? Buffer.from(process.env.QZV_DATA_KEY, 'base64') : null;

const seal = (plain) => {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(plain, 'utf8'), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64');
};
const open = (text) => {
  try {
    const box = Buffer.from(text.trim(), 'base64');
    if (box.length < 28) return null;
    const decipher = createDecipheriv('aes-256-gcm', key, box.subarray(0, 12));
    decipher.setAuthTag(box.subarray(box.length - 16));
    return Buffer.concat([decipher.update(box.subarray(12, box.length - 16)), decipher.final()]).toString('utf8');
  } catch {
    return null;
  }
};
const sealColumns = (row, columns = []) => {
  const out = { ...row };
  for (const c of columns) if (typeof out[c] === 'string') out[c] = seal(out[c]);
  return out;
};

const answer = (value) => {
  process.stdout.write(JSON.stringify(value));
  process.exit(0);
};

if (action === 'seal') answer({ sealed: args.values.map(seal) });
if (action === 'open') answer({ opened: args.values.map(open) });

const { createClient } = await import('@supabase/supabase-js');
const { default: WebSocket } = await import('ws');
const supabase = createClient(process.env.QZV_BACKEND_URL, process.env.QZV_BACKEND_PUBLISHABLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: WebSocket },
});
const must = ({ data, error }, what) => {
  if (error) throw new Error(`${action} ${what}: ${error.message ?? JSON.stringify(error)}`);
  return data;
};
must(await supabase.auth.signInWithPassword({ email: process.env.QZV_EMAIL, password: process.env.QZV_PASSWORD }), 'sign-in');

if (action === 'read') {
  const rows = must(await supabase.from(args.table).select('*').eq('id', args.id).limit(1), 'select');
  const row = rows[0] ?? null;
  if (row) for (const c of args.sealed ?? []) if (typeof row[c] === 'string') row[c] = open(row[c]);
  answer({ row });
}
if (action === 'write') {
  must(await supabase.rpc('apply_field_lww', {
    p_table: args.table,
    p_row_id: args.id,
    p_fields: sealColumns(args.fields, args.sealed),
    p_updated_at: args.at ?? new Date().toISOString(),
  }), 'apply_field_lww');
  answer({});
}
if (action === 'send') {
  const rows = args.rows.map((r) => sealColumns(r, args.sealed));
  const start = process.hrtime.bigint();
  for (const row of rows) must(await supabase.from(args.table).upsert(row), 'upsert');
  answer({ ms: Number(process.hrtime.bigint() - start) / 1e6, requests: rows.length });
}
throw new Error(`unknown action ${action}`);
