// The band copy format checked by Node's own crypto and JSON: reads lines of JSON
// {"key": <Base64 band key>, "payload": <Base64 box>, "hash": <payload_hash>} on stdin, opens each
// box with AES-256-GCM (12-byte nonce first, 16-byte tag last), parses the plaintext, and prints
// one JSON line per input: whether the plaintext equals JSON.stringify of its own parse, the
// stringified text, and the payload_hash recomputed from it.
import { createDecipheriv, createHash } from 'node:crypto';
import { createInterface } from 'node:readline';

const sha = (bytes) => createHash('sha256').update(bytes).digest('base64');
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const { key, payload } = JSON.parse(line);
  const keyBytes = Buffer.from(key, 'base64');
  const box = Buffer.from(payload.trim(), 'base64');
  const nonce = box.subarray(0, 12);
  const tag = box.subarray(box.length - 16);
  const decipher = createDecipheriv('aes-256-gcm', keyBytes, nonce);
  decipher.setAuthTag(tag);
  const plain = Buffer.concat([decipher.update(box.subarray(12, box.length - 16)), decipher.final()]).toString('utf8');
  const stringified = JSON.stringify(JSON.parse(plain));
  const hash = sha(Buffer.from(sha(Buffer.from(stringified, 'utf8')) + '|' + sha(keyBytes), 'utf8'));
  process.stdout.write(JSON.stringify({ same: plain === stringified, stringified, hash }) + '\n');
}
