// web/README.md against the built module, so that it cannot drift from it:
// its ```js blocks run, and its size figures are the build's.
//   PYRA_WEB_DIST=dir-with-pyra.mjs node --test
//
// The blocks run in order as one module, as in a page beside the samples
// (fetch reads the files of the dist folder), each line at its line of the
// README, so that a failure names it. Their comments are claims:
//   EXPR;  // "2.1.0"           a JSON value: what EXPR gives;
//   const x = EXPR;
//   // { a, b, c }               after a const: the value's keys (the comment
//                                may go on over lines, to its "}");
//   STATEMENT;
//   // RangeError: message       under a one-line statement: what it throws.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const dist = process.env.PYRA_WEB_DIST;
const readmePath = fileURLToPath(new URL('../README.md', import.meta.url));
const readme = readFileSync(readmePath, 'utf8');

const VALUE_CLAIM = /^(\s*)(.+?);\s*\/\/\s*("[^"]*"|-?\d+(?:\.\d+)?|true|false|null)\s*$/;
const THROW_CLAIM = /^\s*\/\/\s*(\w*Error):\s*(.+?)\s*$/;
const KEYS_START = /^\s*\/\/\s*\{/;
const CONST = /^\s*const\s+(\w+)\s*=/;

// A line's code, without a comment at its end.
const codeOf = (line) => line.replace(/\s*\/\/.*$/, '').trim();

// The README's lines with those of the ```js blocks made into checks and
// every other line blank: line N of the module is line N of the README.
function moduleOfBlocks(lines) {
  const out = lines.map(() => null);
  let inBlock = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.startsWith('```')) {
      inBlock = !inBlock && line.trim() === '```js';
      continue;
    }
    if (!inBlock) continue;
    const where = i + 1;
    // A check of lines above may have taken this line already.
    out[i] ??= line.replace("from './pyra.mjs'",
                            `from '${pathToFileURL(join(dist, 'pyra.mjs'))}'`);
    const value = line.match(VALUE_CLAIM);
    const thrown = line.match(THROW_CLAIM);
    if (value) {
      out[i] = `${value[1]}__value(() => (${value[2]}), ${value[3]}, ${where});`;
    } else if (thrown && i > 0 && lines[i - 1].trim().endsWith(';')) {
      out[i - 1] = `__throws(() => { ${lines[i - 1].trim()} }, ` +
                   `${JSON.stringify(thrown[1])}, ${JSON.stringify(thrown[2])}, ${where});`;
    } else if (KEYS_START.test(line) && codeOf(lines[i - 1]).endsWith(';')) {
      let start = i - 1;
      while (start > 0 && codeOf(lines[start - 1]) &&
             !codeOf(lines[start - 1]).endsWith(';')) {
        start--;
      }
      const name = lines[start].match(CONST)?.[1];
      let end = i;
      while (!lines[end].includes('}')) end++;
      const listed = lines.slice(i, end + 1).map((part) => part.replace(/^\s*\/\//, '')).join(' ');
      const keys = listed.slice(listed.indexOf('{') + 1, listed.indexOf('}'))
          .split(',').map((key) => key.trim());
      if (name && keys.every((key) => /^\w+$/.test(key))) {
        out[end] = `__keys(${name}, ${JSON.stringify(keys)}, ${where});`;
      }
    }
  }
  return out.map((line) => line ?? '').join('\n');
}

test("the README's examples run and give what their comments say", async () => {
  const failures = [];
  const said = (where, what) => failures.push(`web/README.md:${where}: ${what}`);
  globalThis.__value = (expression, expected, where) => {
    const got = expression();
    if (got !== expected) said(where, `gives ${JSON.stringify(got)}, the README ${JSON.stringify(expected)}`);
  };
  globalThis.__throws = (statement, name, message, where) => {
    try {
      statement();
      said(where, `throws nothing; the README says ${name}: ${message}`);
    } catch (error) {
      if (error.name !== name || error.message !== message) {
        said(where, `throws ${error.name}: ${error.message}\n  the README says ${name}: ${message}`);
      }
    }
  };
  globalThis.__keys = (value, keys, where) => {
    const got = Object.keys(value).sort().join(', ');
    if (got !== [...keys].sort().join(', ')) {
      said(where, `the value's keys are ${got}; the README lists ${keys.join(', ')}`);
    }
  };
  const fetchBefore = globalThis.fetch;
  globalThis.fetch = async (name) => new Response(readFileSync(join(dist, name)));
  const folder = mkdtempSync(join(tmpdir(), 'readme-'));
  try {
    const module = join(folder, 'readme.mjs');
    writeFileSync(module, moduleOfBlocks(readme.split('\n')));
    await import(pathToFileURL(module)).catch((error) => {
      const line = String(error.stack).match(/readme\.mjs:(\d+)/)?.[1] ?? '?';
      said(line, `${error.name}: ${error.message}`);
    });
  } finally {
    globalThis.fetch = fetchBefore;
    rmSync(folder, { recursive: true, force: true });
  }
  assert.deepEqual(failures, []);
});

// The size sentence of "Size and speed", whose figures, rounded to a KB of
// 1024 bytes, must be the build's (sizes.txt, in bytes) within 3 % or a KB.
const SIZE_SENTENCE = new RegExp([
  '`pyra\\.mjs` about (?<mjs>\\d+) KB and `pyra\\.wasm` about (?<wasm>\\d+) KB,',
  '\\*\\*about (?<gzipped>\\d+) KB gzipped together\\*\\*',
  '\\((?<mjsGzipped>\\d+) KB \\+ (?<wasmGzipped>\\d+) KB\\)',
].join(' ').replaceAll(' ', '\\s+'));

function builtSizes() {
  const sizes = {};
  for (const line of readFileSync(join(dist, 'sizes.txt'), 'utf8').split('\n')) {
    const [file, bytes, gzipped] = line.split(' ');
    if (file === 'pyra.mjs' || file === 'pyra.wasm') {
      sizes[file] = { bytes: Number(bytes), gzipped: Number(gzipped) };
    }
  }
  return sizes;
}

test("the README's sizes are the build's", () => {
  const found = readme.match(SIZE_SENTENCE);
  assert.ok(found, `web/README.md has no sentence matching ${SIZE_SENTENCE}`);
  const { 'pyra.mjs': mjs, 'pyra.wasm': wasm } = builtSizes();
  const built = [
    ['mjs', 'pyra.mjs', mjs.bytes], ['wasm', 'pyra.wasm', wasm.bytes],
    ['mjsGzipped', 'pyra.mjs gzipped', mjs.gzipped],
    ['wasmGzipped', 'pyra.wasm gzipped', wasm.gzipped],
    ['gzipped', 'the two gzipped', mjs.gzipped + wasm.gzipped],
  ];
  const wrong = [];
  for (const [figure, what, bytes] of built) {
    assert.ok(bytes > 0, `sizes.txt gives no size for ${what}`);
    const written = Number(found.groups[figure]) * 1024;
    if (Math.abs(written - bytes) > Math.max(0.03 * bytes, 1024)) {
      wrong.push(`${found.groups[figure]} KB for ${what}, built ${(bytes / 1024).toFixed(1)} KB`);
    }
  }
  assert.deepEqual(wrong, [], 'web/README.md gives sizes the build does not have ' +
                   '(web/dist/sizes.txt)');
});
