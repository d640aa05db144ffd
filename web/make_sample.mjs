// Codes the page's samples with the freshly built module:
//   node make_sample.mjs OUT_DIR DATA_DIR
// The coffee picture (600 × 400, colour) at 1 bit per pixel: about 30 KB,
// small enough to send slowly in a second or two, wide enough to show that
// sizes read width × height. Once as one stream (coffee.pyr), once as a
// pyra file of 256 × 256 tiles, 3 across and 2 down (coffee.pyra).
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const SOURCE = { file: 'coffee_400x600_rgb.raw', width: 600, height: 400, channels: 3 };
const SAMPLES = [
  { file: 'coffee.pyr', encode: 'encode', options: { rate: 1 } },
  { file: 'coffee.pyra', encode: 'encodeFile', options: { rate: 1, tile: 256 } },
];

function main([out, data]) {
  if (!out || !data) throw new Error('usage: node make_sample.mjs OUT_DIR DATA_DIR');
  const pixels = new Uint8Array(readFileSync(join(data, SOURCE.file)));
  const expected = SOURCE.width * SOURCE.height * SOURCE.channels;
  if (pixels.length !== expected) {
    throw new Error(`${SOURCE.file} holds ${pixels.length} bytes, not ${expected}`);
  }
  return import(pathToFileURL(resolve(out, 'pyra.mjs'))).then(async ({ load }) => {
    const pyra = await load();
    for (const sample of SAMPLES) {
      const coded = pyra[sample.encode](pixels, SOURCE.width, SOURCE.height, SOURCE.channels, 8,
                                        sample.options);
      writeFileSync(join(out, sample.file), coded);
    }
  });
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`make_sample: ${error.message}`);
  process.exit(1);
});
