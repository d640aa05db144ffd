// The page: opens a coded stream or pyra file by picker, drop, URL or the
// sample buttons and redraws it as its bytes arrive; redraws a loaded file at
// any rate; codes a dropped PNG or JPEG. Every load replaces what an earlier
// one showed, and a failed load leaves only its message. Tests drive the page through
// window.pyraPage and its 'pyra-render', 'pyra-loaded' and 'pyra-error' events.
import { load } from './pyra.mjs';

const $ = (id) => document.getElementById(id);

// The largest image the page decodes or codes, in pixels: a colour image of
// 4096 x 4096 takes about 250 MB of the Wasm heap while it decodes, one of
// 8192 x 8192 a gigabyte. `?maxPixels=N` in the page's address changes it
// (0: no limit).
const DEFAULT_MAX_PIXELS = 4096 * 4096;

// Bytes set aside at first for a download that announces its length; a
// larger one grows as its bytes come, so that no header can make the page
// reserve more than it receives.
const MOST_RESERVED = 64 << 20;

// The samples the build codes beside the page: the coffee picture as one
// stream and as a pyra file of 3 × 2 tiles. Any server sends their 30 KB at
// once, so the page hands them on in small pieces, as a slow link would:
// each piece is drawn as it comes, and the picture sharpens in about a second.
const SAMPLES = {
  stream: { url: 'coffee.pyr', piece: 2048, pauseMs: 60 },
  file: { url: 'coffee.pyra', piece: 2048, pauseMs: 60 },
};

const page = {
  codecs: null,
  file: null,     // the coded file shown: see newCodedFile
  image: null,    // the image last drawn
  renders: 0,
  generation: 0,  // bumped by every load: a stale one neither draws nor reports
  windowTouched: false,
  maxPixels: DEFAULT_MAX_PIXELS,
};
window.pyraPage = page;

// The picture in the coder: its samples in colour and in grey.
const picture = { name: '', width: 0, height: 0, rgb: null, grey: null, flicker: 0 };

// ------------------------------------------------------------ messages

function showError(message) {
  const box = $('error');
  box.textContent = message;
  box.hidden = false;
  window.dispatchEvent(new CustomEvent('pyra-error', { detail: { message } }));
}

function clearError() {
  $('error').hidden = true;
  $('error').textContent = '';
}

// ------------------------------------------------------------ loads

function beginLoad() {
  clearError();
  return ++page.generation;
}

const isCurrent = (generation) => generation === page.generation;

// Takes away everything an earlier load showed.
function clearShown() {
  Object.assign(page, { file: null, image: null, renders: 0 });
  $('viewer').hidden = true;
  $('coder').hidden = true;
  for (const fact of document.querySelectorAll('#facts dd, #code-facts dd')) {
    fact.textContent = '';
  }
  $('rate-out').textContent = '';
  $('file-facts').hidden = true;
  for (const canvas of document.querySelectorAll('canvas')) {
    canvas.width = 0;
    canvas.height = 0;
  }
  clearInterval(picture.flicker);
  Object.assign(picture, { name: '', width: 0, height: 0, rgb: null, grey: null });
  const link = $('code-download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  link.hidden = true;
}

// A load that failed leaves its message and nothing of an earlier file.
function failLoad(generation, message) {
  if (!isCurrent(generation)) return;
  clearShown();
  showError(message);
}

// The last part of a URL's path, unescaped when that can be done.
function nameInUrl(address) {
  const last = address.pathname.split('/').pop();
  try {
    return decodeURIComponent(last) || address.host || address.href;
  } catch {
    return last;
  }
}

function formatBytes(count) {
  if (count < 10000) return `${count} B`;
  if (count < 10_000_000) return `${(count / 1024).toFixed(1)} KB`;
  return `${(count / 1048576).toFixed(1)} MB`;
}

function bitsPerPixel(bytes, header) {
  return (8 * bytes) / (header.width * header.height);
}

// ------------------------------------------------------------ drawing

// RGBA of a decoded image; 16-bit samples are stretched from `low` to `high`.
function toRgba(image, low, high) {
  const count = image.width * image.height;
  const rgba = new Uint8ClampedArray(4 * count);
  const samples = image.pixels;
  if (image.channels === 3) {
    for (let i = 0, j = 0; i < count; i++, j += 3) {
      rgba[4 * i] = samples[j];
      rgba[4 * i + 1] = samples[j + 1];
      rgba[4 * i + 2] = samples[j + 2];
      rgba[4 * i + 3] = 255;
    }
    return rgba;
  }
  const scale = image.bitsPerSample === 16 ? 255 / Math.max(high - low, 1) : 1;
  const offset = image.bitsPerSample === 16 ? low : 0;
  for (let i = 0; i < count; i++) {
    const value = (samples[i] - offset) * scale;
    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = value;
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

function draw(canvas, image, low = 0, high = 65535) {
  canvas.width = image.width;
  canvas.height = image.height;
  const data = new ImageData(toRgba(image, low, high), image.width, image.height);
  canvas.getContext('2d').putImageData(data, 0, 0);
}

function sampleRange(samples) {
  let low = Infinity;
  let high = -Infinity;
  for (const value of samples) {
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return [low, high];
}

function drawView() {
  const image = page.image;
  if (image.bitsPerSample === 16) {
    $('window-level').hidden = false;
    if (!page.windowTouched) {
      const [low, high] = sampleRange(image.pixels);
      $('window-min').value = low;
      $('window-max').value = high;
    }
    const low = Number($('window-min').value);
    const high = Number($('window-max').value);
    $('window-out').textContent = `${low} – ${high}`;
    draw($('view'), image, low, high);
  } else {
    $('window-level').hidden = true;
    draw($('view'), image);
  }
}

// ------------------------------------------------------------ coded files

function newCodedFile(name, expectedSize) {
  return {
    name,
    bytes: new Uint8Array(expectedSize > 0 ? Math.min(expectedSize, MOST_RESERVED) : 65536),
    received: 0,
    done: false,
    header: null,  // the header of a stream or a pyra file
    info: null,    // a pyra file's header and table, once they have arrived
    reduce: 0,     // a pyra file is shown 2^reduce times smaller on each side
  };
}

function append(file, chunk) {
  if (file.received + chunk.length > file.bytes.length) {
    const grown = new Uint8Array(Math.max(2 * file.bytes.length,
                                          file.received + chunk.length));
    grown.set(file.bytes.subarray(0, file.received));
    file.bytes = grown;
  }
  file.bytes.set(chunk, file.received);
  file.received += chunk.length;
}

function showFacts(file) {
  const header = file.header;
  $('fact-received').textContent =
      formatBytes(file.received) + (file.done ? '' : ' so far');
  $('fact-renders').textContent = String(page.renders);
  if (!header) return;
  const depth = header.channels === 3 ? 'RGB, 8 bits' : `${header.bitsPerSample} bits`;
  // Sizes read width × height, as everywhere on the page.
  const names = { grey: 'greyscale', colour: 'colour', plain: 'greyscale, plain bits' };
  $('fact-kind').textContent = `${names[header.kind]} (${depth})`;
  $('fact-size').textContent = `${header.width} × ${header.height}` + shownSize(file);
  $('fact-bpp').textContent = bitsPerPixel(file.received, header).toFixed(3);
  const info = file.info;
  if (!info) return;
  $('fact-tiles').textContent =
      `${info.tilesAcross} × ${info.tilesDown} of ${info.tile} × ${info.tile}`;
  $('fact-layers').textContent = String(info.layers);
  $('file-facts').hidden = false;
}

// ", shown at w × h (1/2^N)" for a pyra file shown reduced.
function shownSize(file) {
  const image = page.image;
  if (file.reduce === 0 || !image) return '';
  return `, shown at ${image.width} × ${image.height} (1/${2 ** file.reduce})`;
}

// Decodes what has arrived as the page shows it. A pyra file too large for
// the page's pixel limit is shown reduced, at the first reduction the
// library takes: each refusal comes from its header alone, before anything
// is allocated, and the reduction found holds for the file's later decodes.
function decodeShown(file, options) {
  const prefix = file.bytes.subarray(0, file.received);
  for (;;) {
    try {
      return page.codecs.decode(prefix, { ...options, reduce: file.reduce,
                                          maxPixels: page.maxPixels });
    } catch (error) {
      const reducible = file.info !== null && error.status === 'limit' &&
                        file.reduce < page.codecs.limits.maxReduce;
      if (!reducible) throw error;
      file.reduce++;
    }
  }
}

// Decodes what has arrived and draws it. Returns null, or the message of
// why the file cannot be shown.
function renderArrived(file) {
  const prefix = file.bytes.subarray(0, file.received);
  try {
    file.header ??= page.codecs.header(prefix);
    if (file.header.file) file.info ??= page.codecs.fileInfo(prefix);
    // While bytes are still arriving, decode only what they settle.
    const image = decodeShown(file, { partial: !file.done });
    page.image = image;
    page.renders++;
    drawView();
    showFacts(file);
    window.dispatchEvent(new CustomEvent('pyra-render', {
      detail: { image, received: file.received, done: file.done, reduce: file.reduce },
    }));
    return null;
  } catch (error) {
    // A header still on its way is no fault until the file has ended.
    if (error.status === 'truncated' && !file.done) {
      showFacts(file);
      return null;
    }
    return `${file.name}: ${error.message}`;
  }
}

// Reads a stream of coded bytes, redrawing at most once per frame.
async function openStream(generation, name, stream, expectedSize) {
  clearShown();
  const file = newCodedFile(name, expectedSize);
  page.file = file;
  page.windowTouched = false;
  $('fact-name').textContent = name;
  $('viewer').hidden = false;
  $('rate').disabled = true;
  let frame = 0;
  let failure = null;
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      // A newer load, or this file cannot be shown: read no more of it.
      if (!isCurrent(generation) || failure) {
        reader.cancel();
        if (failure) failLoad(generation, failure);
        return;
      }
      if (done) break;
      append(file, value);
      showFacts(file);
      if (frame === 0) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          if (isCurrent(generation) && !failure) failure = renderArrived(file);
        });
      }
    }
  } catch (error) {
    failure ??= `${name}: reading stopped: ${error.message}`;
  }
  if (frame !== 0) cancelAnimationFrame(frame);
  if (!isCurrent(generation)) return;
  file.done = true;
  failure ??= renderArrived(file);
  if (failure) {
    failLoad(generation, failure);
    return;
  }
  const rate = $('rate');
  rate.value = rate.max;
  rate.disabled = false;
  showRateFacts(page.image);
  window.dispatchEvent(new CustomEvent('pyra-loaded', { detail: { file } }));
}

// Fetches `url` for the load `generation`: the response, or null once the
// failure is in the page.
async function fetchForLoad(generation, url) {
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    failLoad(generation, `${url}: ${error.message}`);
    return null;
  }
  if (!response.ok) {
    failLoad(generation, `${url}: the server answered ${response.status} ${response.statusText}`);
    return null;
  }
  return isCurrent(generation) ? response : null;
}

async function openUrl(url) {
  const generation = beginLoad();
  let address;
  try {
    address = new URL(url, location.href);
  } catch {
    failLoad(generation, `${url}: this is not a URL`);
    return;
  }
  const response = await fetchForLoad(generation, address.href);
  if (!response) return;
  const length = Number(response.headers.get('Content-Length'));
  await openStream(generation, nameInUrl(address), response.body,
                   Number.isFinite(length) ? length : 0);
}

// Hands `bytes` on in pieces of `piece` bytes, `pauseMs` apart.
function pacedStream(bytes, piece, pauseMs) {
  let offset = 0;
  return new ReadableStream({
    async pull(controller) {
      if (offset > 0) await new Promise((resolve) => setTimeout(resolve, pauseMs));
      controller.enqueue(bytes.slice(offset, offset + piece));
      offset += piece;
      if (offset >= bytes.length) controller.close();
    },
  });
}

async function openSample(sample) {
  const generation = beginLoad();
  const response = await fetchForLoad(generation, sample.url);
  if (!response) return;
  let bytes;
  try {
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch (error) {
    failLoad(generation, `${sample.url}: reading stopped: ${error.message}`);
    return;
  }
  if (!isCurrent(generation)) return;
  await openStream(generation, sample.url, pacedStream(bytes, sample.piece, sample.pauseMs),
                   bytes.length);
}

// ------------------------------------------------------------ rate slider

// The slider runs from 1 to 1000 thousandths of the loaded file.
function sliderRate() {
  const file = page.file;
  const fraction = Number($('rate').value) / Number($('rate').max);
  return fraction >= 1 ? 0 : fraction * bitsPerPixel(file.received, file.header);
}

function showRateFacts(image) {
  const bpp = bitsPerPixel(image.bytesUsed, page.file.header);
  $('rate-out').textContent = `${formatBytes(image.bytesUsed)} used, ${bpp.toFixed(3)} bpp`;
}

// Redraws the loaded file at `rate` bits per pixel (0: all of it).
function showRate(rate) {
  const file = page.file;
  try {
    const image = decodeShown(file, { rate });
    page.image = image;
    drawView();
    showRateFacts(image);
    window.dispatchEvent(new CustomEvent('pyra-render', {
      detail: { image, received: file.received, done: true, rate, reduce: file.reduce },
    }));
    return image;
  } catch (error) {
    showError(`${file.name}: ${error.message}`);
    return null;
  }
}
page.showRate = showRate;
page.openUrl = openUrl;
page.openSample = openSample;

// ------------------------------------------------------------ pictures

function isPicture(head) {
  const png = [0x89, 0x50, 0x4e, 0x47];
  const jpeg = [0xff, 0xd8, 0xff];
  const starts = (magic) => magic.every((byte, i) => head[i] === byte);
  return starts(png) || starts(jpeg);
}

async function openPicture(generation, blob, name) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch (error) {
    failLoad(generation, `${name}: the browser could not read this picture`);
    return;
  }
  if (!isCurrent(generation)) return;
  const count = bitmap.width * bitmap.height;
  if (page.maxPixels > 0 && count > page.maxPixels) {
    failLoad(generation, `${name}: picture of ${bitmap.width} x ${bitmap.height} = ` +
                         `${count} pixels is larger than maxPixels ${page.maxPixels}`);
    return;
  }
  clearShown();
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  const rgba = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const rgb = new Uint8Array(3 * count);
  const grey = new Uint8Array(count);
  let allGrey = true;
  for (let i = 0; i < count; i++) {
    const [r, g, b] = [rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]];
    rgb.set([r, g, b], 3 * i);
    grey[i] = Math.round(0.299 * r + 0.587 * g + 0.114 * b);
    if (r !== g || g !== b) allGrey = false;
  }
  Object.assign(picture, { name, width: bitmap.width, height: bitmap.height, rgb, grey });
  $('code-grey').checked = allGrey;
  const failure = codePicture();
  if (failure) {
    failLoad(generation, failure);
    return;
  }
  $('code-picture').textContent = `${name}, ${bitmap.width} × ${bitmap.height}`;
  $('coder').hidden = false;
}

function psnr(original, decoded) {
  let sum = 0;
  for (let i = 0; i < original.length; i++) {
    const difference = original[i] - decoded[i];
    sum += difference * difference;
  }
  const mse = sum / original.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

// Codes the picture at the page's settings and shows it beside its decode.
// Returns null, or the message of why it could not be coded.
function codePicture() {
  const grey = $('code-grey').checked;
  const channels = grey ? 1 : 3;
  const samples = grey ? picture.grey : picture.rgb;
  const rate = Number($('code-rate').value);
  const original = { width: picture.width, height: picture.height, channels,
                     bitsPerSample: 8, pixels: samples };
  let coded;
  let decoded;
  try {
    coded = page.codecs.encode(samples, picture.width, picture.height, channels, 8, { rate });
    decoded = page.codecs.decode(coded, { maxPixels: page.maxPixels });
  } catch (error) {
    return `${picture.name}: ${error.message}`;
  }
  clearError();
  const bpp = (8 * coded.length) / (picture.width * picture.height);
  $('code-size').textContent = `${formatBytes(coded.length)} (${bpp.toFixed(3)} bpp)`;
  const quality = psnr(samples, decoded.pixels);
  $('code-psnr').textContent = Number.isFinite(quality) ? `${quality.toFixed(2)} dB` : 'identical';
  draw($('code-original'), original);
  draw($('code-decoded'), decoded);
  const link = $('code-download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([coded], { type: 'application/octet-stream' }));
  link.download = picture.name.replace(/\.[^.]*$/, '') + '.pyr';
  link.hidden = false;
  setComparison();
  window.dispatchEvent(new CustomEvent('pyra-coded', { detail: { coded, decoded } }));
  return null;
}

// Codes the loaded picture again at settings the user changed.
function recodePicture() {
  const failure = codePicture();
  if (failure) showError(failure);
}

function setComparison() {
  const flicker = document.querySelector('input[name="compare"]:checked').value === 'flicker';
  const figures = $('comparison').querySelectorAll('figure');
  clearInterval(picture.flicker);
  figures[0].hidden = false;
  figures[1].hidden = false;
  $('comparison').classList.toggle('flicker', flicker);
  if (!flicker) return;
  let showOriginal = true;
  const toggle = () => {
    figures[0].hidden = !showOriginal;
    figures[1].hidden = showOriginal;
    showOriginal = !showOriginal;
  };
  toggle();
  picture.flicker = setInterval(toggle, 700);
}

// ------------------------------------------------------------ opening

async function openBlob(blob) {
  const generation = beginLoad();
  let head;
  try {
    head = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
  } catch (error) {
    failLoad(generation, `${blob.name}: reading stopped: ${error.message}`);
    return;
  }
  if (!isCurrent(generation)) return;
  if (isPicture(head)) return openPicture(generation, blob, blob.name);
  return openStream(generation, blob.name, blob.stream(), blob.size);
}

function wire() {
  $('file-picker').addEventListener('change', (event) => {
    const [file] = event.target.files;
    if (file) openBlob(file);
  });
  $('url-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const url = $('url').value.trim();
    if (url) openUrl(url);
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const [file] = event.dataTransfer.files;
    if (file) openBlob(file);
  });
  $('rate').addEventListener('input', () => showRate(sliderRate()));
  for (const id of ['window-min', 'window-max']) {
    $(id).addEventListener('input', () => {
      page.windowTouched = true;
      drawView();
    });
  }
  $('window-auto').addEventListener('click', () => {
    page.windowTouched = false;
    drawView();
  });
  $('sample').addEventListener('click', () => openSample(SAMPLES.stream));
  $('sample-file').addEventListener('click', () => openSample(SAMPLES.file));
  $('code-run').addEventListener('click', recodePicture);
  $('code-grey').addEventListener('change', recodePicture);
  for (const radio of document.querySelectorAll('input[name="compare"]')) {
    radio.addEventListener('change', setComparison);
  }
}

// The page's pixel limit: the default, or a whole number given as
// ?maxPixels=N; null, with the fault in the page, for anything else.
function readMaxPixels(query) {
  const given = query.get('maxPixels');
  if (given === null) return DEFAULT_MAX_PIXELS;
  const limit = Number(given);
  if (/^[0-9]+$/.test(given) && Number.isSafeInteger(limit)) return limit;
  showError(`maxPixels must be a whole number from 0 to ${Number.MAX_SAFE_INTEGER} ` +
            `(0: no limit), got ${JSON.stringify(given.slice(0, 40))}`);
  return null;
}

async function start() {
  try {
    page.codecs = await load();
  } catch (error) {
    showError(`The codecs could not be loaded: ${error.message}`);
    return;
  }
  $('version').textContent = `Library version ${page.codecs.version()}.`;
  wire();
  const query = new URLSearchParams(location.search);
  const maxPixels = readMaxPixels(query);
  page.ready = true;
  if (maxPixels === null) return;
  page.maxPixels = maxPixels;
  const source = query.get('src');
  if (source) openUrl(source);
}

start();
