// Prints the tonal-spot scheme of each seed colour given on the command line, as the published
// dynamic-colour library computes it: one line per seed and brightness, "seed dark role=AARRGGBB ...".
// Usage: node scheme_oracle.mjs <path to @material/material-color-utilities> FF2D6A4E ...
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [libDir, ...seeds] = process.argv.slice(2);
const lib = await import(pathToFileURL(path.join(libDir, 'index.js')).href);
const { Hct, SchemeTonalSpot, MaterialDynamicColors } = lib;
const roles = ['primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer', 'inversePrimary', 'secondary',
  'onSecondary', 'secondaryContainer', 'onSecondaryContainer', 'tertiary', 'onTertiary', 'tertiaryContainer',
  'onTertiaryContainer', 'error', 'onError', 'errorContainer', 'onErrorContainer', 'surface', 'onSurface',
  'surfaceVariant', 'onSurfaceVariant', 'surfaceDim', 'surfaceBright', 'surfaceContainerLowest',
  'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh', 'surfaceContainerHighest', 'inverseSurface',
  'inverseOnSurface', 'outline', 'outlineVariant', 'shadow', 'scrim'];
const hex = (v) => (v >>> 0).toString(16).toUpperCase().padStart(8, '0');
for (const seed of seeds) {
  for (const dark of [false, true]) {
    const scheme = new SchemeTonalSpot(Hct.fromInt(parseInt(seed, 16) >>> 0), dark, 0.0);
    const parts = roles.map((r) => {
      const dc = MaterialDynamicColors[r] ?? new MaterialDynamicColors()[r];
      return `${r}=${hex(dc.getArgb(scheme))}`;
    });
    console.log(`${seed} ${dark ? 1 : 0} ${parts.join(' ')}`);
  }
}
