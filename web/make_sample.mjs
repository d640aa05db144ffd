// Codes the page's sample with the freshly built module:
//   node make_sample.mjs OUT_DIR DATA_DIR
// The coffee picture (600 × 400, colour) at 1 bit per pixel: about 30 KB,
// small enough to send slowly in a second or two, wide enough to show that
// sizes read width × height.
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const SAMPLE = {
  source: 'coffee_400x600_rgb.raw', file: 'coffee.pyr',
  width: 600, height: 400, channels: 3, rate: 1,
};

function main([out, data]) {
  if (!out || !data) throw new Error('usage: node make_sample.mjs OUT_DIR DATA_DIR');
  const pixels = new Uint8Array(readFileSync(join(data, SAMPLE.source)));
  const expected = SAMPLE.width * SAMPLE.height * SAMPLE.channels;
  if (pixels.length !== expected) {
    throw new Error(`${SAMPLE.source} holds ${pixels.length} bytes, not ${expected}`);
  }
  return import(pathToFileURL(resolve(out, 'pyra.mjs'))).then(async ({ load }) => {
    const pyra = await load();
    const coded = pyra.encode(pixels, SAMPLE.width, SAMPLE.height, SAMPLE.channels, 8,
                              { rate: SAMPLE.rate });
    writeFileSync(join(out, SAMPLE.file), coded);
  });
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`make_sample: ${error.message}`);
  process.exit(1);
});
