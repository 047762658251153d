// ChordSheetJS beside our ChordPro reader and transposer, file by file (run by bench/chordpro_peer.sh;
// QZV_CHORDSHEETJS_PREFIX names the folder ChordSheetJS was installed into with npm install --prefix).
//
//   node chordpro_peer.mjs measure <folder> <out.json>
//     For every file of the folder: ChordProParser's parse (warmed, the median of seven interleaved
//     timed passes, see below), and the transposition +1..+11 of the file, timed two ways: from the song
//     ChordSheetJS parsed before ("from_song": song.transpose(step) formatted as ChordPro, the parse
//     not counted) and text to text as ours works ("from_text": one parse, then the eleven steps).
//   node chordpro_peer.mjs report <ours.json>... -- <peer.json>...
//     Our benchmark rounds (google-benchmark JSON of BM_ParseFile/<name>, BM_TransposeFile/<name> and
//     BM_TransposeFileFresh/<name>)
//     and the peer's rounds: the median of each file over the rounds, then per file both times and
//     their ratio, and the summary.
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(join(process.env.QZV_CHORDSHEETJS_PREFIX ?? process.cwd(), 'package.json'));

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// The time of one call of `work` in nanoseconds, from a batch of calls that takes at least `ns`.
function timeBatch(work, batch) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < batch; ++i) work();
  return Number(process.hrtime.bigint() - t0) / batch;
}

function measure(folder, out) {
  const { ChordProParser, ChordProFormatter } = require('chordsheetjs');
  const parser = new ChordProParser();
  const formatter = new ChordProFormatter();
  const files = readdirSync(folder).filter((f) => statSync(join(folder, f)).isFile()).sort();
  let sink = 0;
  const texts = files.map((f) => readFileSync(join(folder, f), 'utf8'));
  // Each file's three kinds of work, or the error the peer gives on the file.
  const results = {};
  const works = [];
  for (const [index, file] of files.entries()) {
    const text = texts[index];
    results[file] = { bytes: Buffer.byteLength(text) };
    try {
      const song = parser.parse(text);
      const steps = (from) => {
        for (let step = 1; step <= 11; ++step) sink += formatter.format(from.transpose(step)).length;
      };
      steps(song);
      works.push({
        file,
        kinds: {
          parse_ns: () => {
            sink += parser.parse(text).paragraphs.length;
          },
          transpose_from_song_ns: () => steps(song),
          transpose_from_text_ns: () => steps(parser.parse(text)),
        },
      });
    } catch (error) {
      results[file].error = String(error?.message ?? error).split('\n')[0];
    }
  }
  // Every file's work done over and over for a few seconds first, so that the code it takes is
  // compiled before any is timed; then seven passes over all files, each file's work warmed for
  // 20 ms on that file and timed once per pass in a batch of at least 2 ms, and the median of the
  // passes kept. Interleaving the files spreads what the engine does now and then (collections,
  // compiling again) over all of them; the warming before each batch times the peer at its best.
  const warmUntil = process.hrtime.bigint() + 3_000_000_000n;
  const batches = new Map();
  while (process.hrtime.bigint() < warmUntil) {
    for (const w of works) {
      for (const [kind, work] of Object.entries(w.kinds)) {
        const once = timeBatch(work, 1);
        batches.set(`${w.file}|${kind}`, Math.max(1, Math.ceil(2e6 / once)));
      }
    }
  }
  const samples = new Map();
  for (let pass = 0; pass < 7; ++pass) {
    for (const w of works) {
      for (const [kind, work] of Object.entries(w.kinds)) {
        const key = `${w.file}|${kind}`;
        if (!samples.has(key)) samples.set(key, []);
        const warm = process.hrtime.bigint() + 20_000_000n;
        while (process.hrtime.bigint() < warm) work();
        samples.get(key).push(timeBatch(work, batches.get(key)));
      }
    }
  }
  for (const w of works) {
    for (const kind of Object.keys(w.kinds)) results[w.file][kind] = median(samples.get(`${w.file}|${kind}`));
  }
  writeFileSync(out, JSON.stringify(results));
  if (sink === 0.5) console.log(sink);
}

function report(oursFiles, peerFiles) {
  const ours = {};  // file -> { parse: [ns], transpose: [ns] }
  for (const f of oursFiles) {
    for (const b of JSON.parse(readFileSync(f, 'utf8')).benchmarks) {
      if (b.run_type === 'aggregate' && b.aggregate_name !== 'median') continue;
      const m = /^BM_(ParseFile|TransposeFile|TransposeFileFresh)\/(.+?)(_median)?$/.exec(b.name);
      if (!m) continue;
      const scale = { ns: 1, us: 1e3, ms: 1e6 }[b.time_unit];
      const e = (ours[m[2]] ??= { parse: [], transpose: [], bytesPerSecond: [] });
      if (m[1] === 'TransposeFileFresh') {
        e.fresh = [...(e.fresh ?? []), b.real_time * scale];
        e.freshBytesPerSecond = [...(e.freshBytesPerSecond ?? []), b.bytes_per_second];
      } else if (m[1] === 'ParseFile') {
        e.parse.push(b.real_time * scale);
        e.bytesPerSecond.push(b.bytes_per_second);
      } else {
        e.transpose.push(b.real_time * scale);
        e.transposeBytesPerSecond = [...(e.transposeBytesPerSecond ?? []), b.bytes_per_second];
      }
    }
  }
  const peerRounds = peerFiles.map((f) => JSON.parse(readFileSync(f, 'utf8')));
  const rows = [];
  const failed = [];
  for (const file of Object.keys(ours).sort()) {
    const o = ours[file];
    const p = peerRounds.map((r) => r[file]).filter((e) => e && e.error === undefined);
    if (p.length === 0) {
      failed.push(`${file} (${peerRounds[0]?.[file]?.error ?? 'not measured'})`);
      continue;
    }
    const row = {
      file,
      bytes: p[0].bytes,
      ours: median(o.parse),
      oursMBs: median(o.bytesPerSecond) / 1e6,
      oursTransposeMBs: median(o.transposeBytesPerSecond) / 1e6,
      peer: median(p.map((e) => e.parse_ns)),
      oursT: median(o.transpose),
      oursFresh: o.fresh ? median(o.fresh) : NaN,
      oursFreshMBs: o.freshBytesPerSecond ? median(o.freshBytesPerSecond) / 1e6 : NaN,
      peerTSong: median(p.map((e) => e.transpose_from_song_ns)),
      peerTText: median(p.map((e) => e.transpose_from_text_ns)),
    };
    row.ratio = row.peer / row.ours;
    row.ratioTSong = row.peerTSong / row.oursT;
    row.ratioTText = row.peerTText / row.oursT;
    rows.push(row);
  }
  const pad = (s, n) => String(s).padStart(n);
  console.log(
    `${'file'.padEnd(26)}${pad('bytes', 7)}${pad('ours µs', 10)}${pad('peer µs', 10)}${pad('parse x', 9)}${pad('MB/s', 7)}` +
      `${pad('ours +1..11 µs', 16)}${pad('peer µs', 10)}${pad('x', 8)}${pad('x (text)', 10)}`,
  );
  for (const r of rows) {
    console.log(
      `${r.file.padEnd(26)}${pad(r.bytes, 7)}${pad((r.ours / 1e3).toFixed(2), 10)}${pad((r.peer / 1e3).toFixed(1), 10)}` +
        `${pad(r.ratio.toFixed(1), 9)}${pad(r.oursMBs.toFixed(0), 7)}${pad((r.oursT / 1e3).toFixed(2), 16)}` +
        `${pad((r.peerTSong / 1e3).toFixed(0), 10)}${pad(r.ratioTSong.toFixed(0), 8)}${pad(r.ratioTText.toFixed(0), 10)}`,
    );
  }
  for (const f of failed) console.log(`${f.padEnd(26)}  the peer did not read it`);
  const ratios = rows.map((r) => r.ratio);
  const under = rows.filter((r) => r.ratio < 60);
  const sum = (key) => rows.reduce((a, r) => a + r[key], 0);
  const totalBytes = sum('bytes');
  console.log(`\n${rows.length} files both read, ${failed.length} the peer did not (${oursFiles.length} rounds of ours, ${peerFiles.length} of the peer's)`);
  console.log(
    `parse: median ${median(ratios).toFixed(1)}x ChordSheetJS, min ${Math.min(...ratios).toFixed(1)}x, ` +
      `max ${Math.max(...ratios).toFixed(1)}x; ${under.length} files under 60x${under.length ? ': ' + under.map((r) => r.file).join(' ') : ''}`,
  );
  // The transposer keeps a text's preparation for its next step, so its steps after the first are
  // no pass over the text; a parse is compared with the pass, a text's first step.
  console.log(
    `parse MB/s over all files ${(totalBytes / sum('ours') * 1e3).toFixed(0)} beside the transposer's ` +
      `${(totalBytes / sum('oursFresh') * 1e3).toFixed(0)} on a text it has not seen; per file, median parse ÷ that ` +
      `${median(rows.map((r) => r.oursMBs / r.oursFreshMBs)).toFixed(2)}, ` +
      `${rows.filter((r) => r.oursMBs < r.oursFreshMBs).length} files where the parse is slower per byte`,
  );
  console.log(
    `parse MB/s over all files ${(totalBytes / sum('ours') * 1e3).toFixed(0)} beside the transposer's ` +
      `${((totalBytes * 11) / sum('oursT') * 1e3).toFixed(0)} (per step); per file, median parse ÷ transpose MB/s ` +
      `${median(rows.map((r) => r.oursMBs / r.oursTransposeMBs)).toFixed(2)}, ` +
      `${rows.filter((r) => r.oursMBs < r.oursTransposeMBs).length} files where the parse is slower per byte`,
  );
  const tSong = rows.map((r) => r.ratioTSong);
  const tText = rows.map((r) => r.ratioTText);
  console.log(
    `transposition +1..+11: all files ${(sum('peerTSong') / sum('oursT')).toFixed(0)}x ChordSheetJS from its parsed song ` +
      `(per file median ${median(tSong).toFixed(0)}x, min ${Math.min(...tSong).toFixed(0)}x), ` +
      `${(sum('peerTText') / sum('oursT')).toFixed(0)}x text to text (median ${median(tText).toFixed(0)}x, min ${Math.min(...tText).toFixed(0)}x)`,
  );
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'measure') measure(args[0], args[1]);
else if (mode === 'report') {
  const split = args.indexOf('--');
  report(args.slice(0, split), args.slice(split + 1));
} else {
  console.error('usage: chordpro_peer.mjs measure <folder> <out.json> | report <ours.json>... -- <peer.json>...');
  process.exit(2);
}
