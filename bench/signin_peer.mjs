// The vendor's JavaScript client's password sign-in on a running stand-in, as the peer figure of
// BM_PasswordSignIn_Client (bench/backend_bench.cc). Run from the folder of its npm packages:
//   cp bench/signin_peer.mjs build/npm/ && QZV_BACKEND_URL=... QZV_BACKEND_PUBLISHABLE_KEY=... \
//     node build/npm/signin_peer.mjs EMAIL PASSWORD [ROUNDS]
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const [email, password, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 200);
const supabase = createClient(process.env.QZV_BACKEND_URL, process.env.QZV_BACKEND_PUBLISHABLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: WebSocket },
});
for (let i = 0; i < 10; ++i) await supabase.auth.signInWithPassword({ email, password });
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; ++i) {
  const { error } = await supabase.auth.signInWithPassword({ email, password });
  if (error) throw error;
}
const ms = Number(process.hrtime.bigint() - start) / 1e6 / rounds;
console.log(`supabase-js signInWithPassword: ${ms.toFixed(2)} ms per sign-in over ${rounds}`);
