// Wasm decode time in Node, to set beside decode_time.c:
//   node decode_time.mjs DIST_DIR FILE RATE RUNS   prints the median milliseconds
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [dist, file, rate, runs] = process.argv.slice(2);
const { load } = await import(pathToFileURL(join(dist, 'pyra.mjs')));
const pyra = await load();
const bytes = new Uint8Array(readFileSync(file));
const times = [];
for (let run = 0; run < Number(runs); run++) {
  const start = performance.now();
  pyra.decode(bytes, { rate: Number(rate) });
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(3));
