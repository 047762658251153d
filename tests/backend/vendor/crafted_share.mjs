// An account that sends shares as no program of ours would, written with the backend vendor's
// JavaScript client: the payload it declares and the files it uploads go as given.
//
//   QZV_BACKEND_URL=... QZV_BACKEND_PUBLISHABLE_KEY=... QZV_EMAIL=... QZV_PASSWORD=... \
//   node crafted_share.mjs send ARGUMENTS_FILE
//
// The arguments file holds {recipient_ids, kind, payload_json, attachments: [{index, sha256,
// bytes}], files: {index: Base64 of the bytes uploaded}}; the answer is {shares: [id, ...]}.
import { readFileSync } from 'node:fs';

const [action, argumentsFile] = process.argv.slice(2);
const args = JSON.parse(readFileSync(argumentsFile, 'utf8'));
if (action !== 'send') throw new Error(`unknown action ${action}`);

const { createClient } = await import('@supabase/supabase-js');
const { default: WebSocket } = await import('ws');
const supabase = createClient(process.env.QZV_BACKEND_URL, process.env.QZV_BACKEND_PUBLISHABLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: WebSocket },
});
const signedIn = await supabase.auth.signInWithPassword({
  email: process.env.QZV_EMAIL,
  password: process.env.QZV_PASSWORD,
});
if (signedIn.error) throw new Error(`sign-in: ${signedIn.error.message}`);

const { data, error } = await supabase.functions.invoke('share-transfer', {
  body: {
    action: 'send',
    recipient_ids: args.recipient_ids,
    kind: args.kind,
    payload_json: args.payload_json,
    attachments: args.attachments,
  },
});
if (error) throw new Error(`send: ${error.message}`);
for (const share of data.shares) {
  for (const { index, signed_url: url } of share.upload_urls ?? []) {
    const body = Buffer.from(args.files[String(index)], 'base64');
    const answer = await fetch(url, { method: 'PUT', body, headers: { 'content-type': 'application/pdf' } });
    if (!answer.ok) throw new Error(`upload ${index}: HTTP ${answer.status} ${await answer.text()}`);
  }
}
process.stdout.write(JSON.stringify({ shares: data.shares.map((share) => share.id) }));
process.exit(0);
