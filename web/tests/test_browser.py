#!/usr/bin/python3
"""The page in headless Chromium: decodes every kind as the native decoders
do, encodes as the native encoders do, sharpens a file as a slow server
sends it, shows errors in the page.

    PYRA_WEB_DIST=dir PYRA_WEB_FIXTURES=dir [PYRA_WEB_SCREENSHOT=file.png] \
        /usr/bin/python3 test_browser.py
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import serve  # noqa: E402

DIST = os.environ["PYRA_WEB_DIST"]
FIXTURES = os.environ["PYRA_WEB_FIXTURES"]
with open(os.path.join(FIXTURES, "manifest.json")) as manifest_file:
    MANIFEST = json.load(manifest_file)

# In-page helpers: SHA-256 of samples in raw file layout (16-bit most
# significant byte first), PSNR, and a fetch of fixture bytes.
HELPERS = """
window.testing = {
  async sha256(pixels) {
    let bytes = pixels;
    if (pixels instanceof Uint16Array) {
      bytes = new Uint8Array(2 * pixels.length);
      pixels.forEach((v, i) => { bytes[2 * i] = v >> 8; bytes[2 * i + 1] = v & 255; });
    }
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  },
  psnr(original, decoded) {
    let sum = 0;
    for (let i = 0; i < original.length; i++) sum += (original[i] - decoded[i]) ** 2;
    return sum === 0 ? 999 : 10 * Math.log10(255 * 255 * original.length / sum);
  },
  // Opens a file by URL as the page's form does; resolves once it is loaded,
  // rejects with the page's message.
  open(url) {
    return new Promise((resolve, reject) => {
      addEventListener('pyra-loaded', resolve, {once: true});
      addEventListener('pyra-error', (event) => reject(new Error(event.detail.message)),
                       {once: true});
      pyraPage.openUrl(url);
    });
  },
  async bytes(name) {
    return new Uint8Array(await (await fetch('/data/' + name)).arrayBuffer());
  },
  // Every render from now on: bytes received, done, PSNR against `original`.
  watchRenders(original) {
    const renders = [];
    addEventListener('pyra-render', (event) => {
      const {image, received, done} = event.detail;
      renders.push({received, done, psnr: this.psnr(original, image.pixels), image});
    });
    return renders;
  },
  // What the viewer and the coder show: nothing, after a failed load.
  shown() {
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      viewer: visible('viewer'), coder: visible('coder'),
      image: pyraPage.image !== null, file: pyraPage.file !== null,
      canvas: document.getElementById('view').width,
      facts: [...document.querySelectorAll('dd')].map((dd) => dd.textContent).join(''),
    };
  },
};
"""


def chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--window-size=1200,1000"):
        options.add_argument(argument)
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve.start(DIST, mounts={"/data/": FIXTURES}, pause=0.05)
        cls.base = f"http://127.0.0.1:{cls.server.server_port}/"
        cls.browser = chromium()
        cls.browser.set_script_timeout(120)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.shutdown()

    def setUp(self):
        self.open_page("")

    def open_page(self, query):
        self.browser.get(self.base + "index.html" + query)
        WebDriverWait(self.browser, 30).until(
            lambda b: b.execute_script("return window.pyraPage && window.pyraPage.ready"))
        self.browser.execute_script(HELPERS)

    def run_async(self, body, *args):
        """Runs `body` (an async function body) in the page; returns its value
        or fails with the page's exception."""
        script = ("const done = arguments[arguments.length - 1];"
                  f"(async (...args) => {{ {body} }})(...Array.from(arguments).slice(0, -1))"
                  ".then((value) => done({value}), (error) => done({error: String(error)}));")
        outcome = self.browser.execute_async_script(script, *args)
        self.assertNotIn("error", outcome, outcome.get("error"))
        return outcome["value"]

    def error_text(self):
        box = self.browser.find_element(By.ID, "error")
        return box.text if box.is_displayed() else ""

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def pick(self, path):
        """Opens a local file through the page's file picker."""
        self.browser.find_element(By.ID, "file-picker").send_keys(path)

    def wait_for_load(self):
        """Waits until the coded file in the viewer is whole (or failed)."""
        WebDriverWait(self.browser, 30).until(
            lambda b: not b.find_element(By.ID, "rate").get_property("disabled")
            or self.error_text())

    def write_fixture(self, name, body):
        with open(os.path.join(FIXTURES, name), "wb") as out:
            out.write(body)
        return os.path.join(FIXTURES, name)

    def coded_in_page(self, width, height):
        """A greyscale ramp of width × height coded at 1 bpp by the page's module."""
        return bytes(self.run_async("""
          const [width, height] = args;
          const pixels = new Uint8Array(width * height).map((_, i) => (i % width + (i / width | 0)) & 255);
          return Array.from(pyraPage.codecs.encode(pixels, width, height, 1, 8, {rate: 1}));
        """, width, height))

    # ------------------------------------------------------------ tests

    def test_slider_decodes_every_kind_as_the_native_decoders(self):
        for coded in MANIFEST["coded"]:
            with self.subTest(coded["file"]):
                outcome = self.run_async("""
                  const [name, rates] = args;
                  await testing.open('/data/' + name);
                  // Loaded, the file is drawn as the C API decodes the whole buffer.
                  const whole = await testing.sha256(pyraPage.image.pixels);
                  const hashes = {};
                  for (const rate of rates) {
                    hashes[rate] = await testing.sha256(pyraPage.showRate(Number(rate)).pixels);
                  }
                  return {whole, hashes, windowShown: getComputedStyle(document.getElementById('window-level')).display !== 'none'};
                """, coded["file"], list(coded["decodes"]))
                self.assertEqual(outcome["whole"], coded["whole"])
                self.assertEqual(outcome["hashes"], coded["decodes"])
                self.assertEqual(self.error_text(), "")
                # 16-bit images get the window/level control.
                self.assertEqual(outcome["windowShown"], coded["bitsPerSample"] == 16)

    def test_encodes_as_the_native_encoders(self):
        for encoded in MANIFEST["encoded"]:
            with self.subTest(encoded["file"]):
                digest = self.run_async("""
                  const [e] = args;
                  let pixels = await testing.bytes(e.source);
                  if (e.bitsPerSample === 16) {
                    const wide = new Uint16Array(pixels.length / 2);
                    wide.forEach((_, i) => { wide[i] = (pixels[2 * i] << 8) | pixels[2 * i + 1]; });
                    pixels = wide;
                  }
                  const coded = pyraPage.codecs.encode(
                      pixels, e.width, e.height, e.channels, e.bitsPerSample,
                      {rate: e.rate, smoothing: e.smoothing, kind: e.kind});
                  return testing.sha256(coded);
                """, encoded)
                self.assertEqual(digest, encoded["sha256"])

    def test_a_slow_download_sharpens_and_ends_as_the_whole_file(self):
        renders = self.run_async("""
          const original = await testing.bytes('camera.raw');
          const renders = [];
          addEventListener('pyra-render', (event) => {
            const {image, received, done} = event.detail;
            renders.push({received, done, psnr: testing.psnr(original, image.pixels),
                          pixels: image.pixels});
          });
          await testing.open('/slow/data/camera_lossless.pyr');
          const whole = pyraPage.codecs.decode(await testing.bytes('camera_lossless.pyr'));
          const last = renders[renders.length - 1];
          return {
            renders: renders.map(({received, done, psnr}) => ({received, done, psnr})),
            lastIsWhole: await testing.sha256(last.pixels) === await testing.sha256(whole.pixels),
            size: pyraPage.file.received,
          };
        """)
        # Renders made before the last byte arrived (on a loaded machine the
        # last piece may be drawn once before the stream reports its end).
        before_end = [r for r in renders["renders"]
                      if not r["done"] and r["received"] < renders["size"]]
        self.assertGreaterEqual(len(before_end), 3, renders)
        for earlier, later in zip(before_end, before_end[1:]):
            self.assertLess(earlier["received"], later["received"])
            self.assertLess(earlier["psnr"], later["psnr"], renders)
        self.assertTrue(renders["renders"][-1]["done"])
        self.assertTrue(renders["lastIsWhole"])
        self.assertEqual(renders["renders"][-1]["psnr"], 999)  # lossless

    def test_bad_files_show_the_library_message_in_the_page(self):
        with open(os.path.join(FIXTURES, "grey8.pyr"), "rb") as source:
            grey = source.read()
        bad = {
            "corrupt.pyr": bytes((i * 7919 + 13) % 251 for i in range(4000)),
            "cut.pyr": grey[:3],
        }
        for name, body in bad.items():
            with open(os.path.join(FIXTURES, name), "wb") as out:
                out.write(body)
            with self.subTest(name):
                expected = self.run_async("""
                  try { pyraPage.codecs.decode(await testing.bytes(args[0])); }
                  catch (error) { return error.message; }
                  return 'decoded';
                """, name)
                self.browser.find_element(By.ID, "url").send_keys(self.base + "data/" + name)
                self.browser.find_element(By.CSS_SELECTOR, "#url-form button").click()
                WebDriverWait(self.browser, 20).until(lambda _: self.error_text())
                self.assertIn(expected, self.error_text())
                self.assertIn(name, self.error_text())
                self.open_page("")
        self.open_page("?src=/data/missing.pyr")
        WebDriverWait(self.browser, 20).until(lambda _: self.error_text())
        self.assertIn("404", self.error_text())

    def test_images_beyond_the_pixel_limit_are_refused_before_decoding(self):
        # The first 32 bytes of a colour stream of 8192 x 8192 (the size
        # fields of a 512 x 512 one set to 8192): at the page's default limit
        # its header alone refuses it, where decoding it would take a
        # gigabyte of the Wasm heap.
        with open(os.path.join(FIXTURES, "colour.pyr"), "rb") as source:
            big = bytearray(source.read(32))
        big[1:3] = b"\x41\x00"
        with open(os.path.join(FIXTURES, "big_prefix.pyr"), "wb") as out:
            out.write(big)
        cases = [
            ("?src=/data/big_prefix.pyr",
             "big_prefix.pyr: image of 8192 x 8192 pixels (67108864) "
             "is beyond the pixel limit of 16777216"),
            ("?maxPixels=262143&src=/data/grey8.pyr",
             "grey8.pyr: image of 512 x 512 pixels (262144) is beyond the pixel limit of 262143"),
            ("?maxPixels=1e9&src=/data/grey8.pyr",
             'maxPixels must be a whole number from 0 to 9007199254740991 (0: no limit), '
             'got "1e9"'),
        ]
        for query, message in cases:
            with self.subTest(query):
                self.open_page(query)
                WebDriverWait(self.browser, 20).until(lambda _: self.error_text())
                self.assertEqual(self.error_text(), message)
                self.assertTrue(self.browser.execute_script(
                    "return pyraPage.image === null"))
        # An image of exactly the limit is shown.
        self.open_page("?maxPixels=262144&src=/data/grey8.pyr")
        WebDriverWait(self.browser, 20).until(
            lambda b: not b.find_element(By.ID, "rate").get_property("disabled")
            or self.error_text())
        self.assertEqual(self.error_text(), "")

    def test_a_picture_is_coded_in_the_page(self):
        picture = os.path.join(tempfile.mkdtemp(), "gradient.png")
        self.run_async("""
          const canvas = document.createElement('canvas');
          canvas.width = 96; canvas.height = 80;
          const context = canvas.getContext('2d');
          const gradient = context.createLinearGradient(0, 0, 96, 80);
          gradient.addColorStop(0, '#204080'); gradient.addColorStop(1, '#f0c020');
          context.fillStyle = gradient; context.fillRect(0, 0, 96, 80);
          context.fillStyle = '#fff'; context.fillRect(20, 20, 30, 30);
          window.testPng = canvas.toDataURL('image/png');
        """)
        import base64
        data = self.browser.execute_script("return testPng")
        with open(picture, "wb") as out:
            out.write(base64.b64decode(data.split(",", 1)[1]))
        self.browser.find_element(By.ID, "file-picker").send_keys(picture)
        WebDriverWait(self.browser, 20).until(
            lambda b: b.find_element(By.ID, "code-psnr").text or self.error_text())
        self.assertEqual(self.error_text(), "")
        psnr = float(self.browser.find_element(By.ID, "code-psnr").text.split()[0])
        self.assertGreater(psnr, 30)
        size = self.browser.find_element(By.ID, "code-size").text
        self.assertIn("bpp", size)
        self.assertEqual(self.text("code-picture"), "gradient.png, 96 × 80")
        link = self.browser.find_element(By.ID, "code-download")
        self.assertTrue(link.get_attribute("href").startswith("blob:"))
        self.assertEqual(link.get_attribute("download"), "gradient.pyr")
        # A picture beyond the page's pixel limit is not coded.
        self.open_page("?maxPixels=7679")
        self.browser.find_element(By.ID, "file-picker").send_keys(picture)
        WebDriverWait(self.browser, 20).until(lambda _: self.error_text())
        self.assertEqual(self.error_text(), "gradient.png: picture of 96 x 80 = 7680 pixels "
                                            "is larger than maxPixels 7679")
        self.assertFalse(self.browser.find_element(By.ID, "code-psnr").text)

    def test_the_sample_is_one_click_away_and_sharpens_as_it_arrives(self):
        # The empty page: nothing shown yet, the sample to click, the licence.
        self.assertFalse(self.browser.find_element(By.ID, "viewer").is_displayed())
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "footer").text,
                         "BSD-2-Clause, © The pyra authors")
        self.run_async("""
          window.sampleRenders = testing.watchRenders(await testing.bytes('coffee.raw'));
          window.sampleLoaded = new Promise((resolve) =>
              addEventListener('pyra-loaded', resolve, {once: true}));
        """)
        self.browser.find_element(By.ID, "sample").click()
        outcome = self.run_async("""
          await sampleLoaded;
          const whole = pyraPage.codecs.decode(new Uint8Array(
              await (await fetch('coffee.pyr')).arrayBuffer()));
          const last = sampleRenders[sampleRenders.length - 1];
          return {
            renders: sampleRenders.map(({received, done, psnr}) => ({received, done, psnr})),
            lastIsWhole: await testing.sha256(last.image.pixels) === await testing.sha256(whole.pixels),
            size: pyraPage.file.received,
          };
        """)
        before_end = [r for r in outcome["renders"]
                      if not r["done"] and r["received"] < outcome["size"]]
        self.assertGreaterEqual(len(before_end), 3, outcome)
        for earlier, later in zip(before_end, before_end[1:]):
            self.assertLess(earlier["received"], later["received"])
            self.assertLess(earlier["psnr"], later["psnr"], outcome)
        self.assertTrue(outcome["renders"][-1]["done"])
        self.assertTrue(outcome["lastIsWhole"])
        self.assertEqual(self.error_text(), "")
        self.assertEqual(self.text("fact-name"), "coffee.pyr")
        self.assertEqual(self.text("fact-size"), "600 × 400")

    def test_the_name_and_width_by_height_of_a_file_are_shown(self):
        wide = self.coded_in_page(768, 512)
        folder = tempfile.mkdtemp()
        picked = os.path.join(folder, "wide ramp.pyr")
        with open(picked, "wb") as out:
            out.write(wide)
        self.write_fixture("wide ramp.pyr", wide)
        openings = [
            ("picker", lambda: self.pick(picked)),
            ("escaped URL", lambda: self.open_page("?src=/data/wide%20ramp.pyr")),
        ]
        for how, open_file in openings:
            with self.subTest(how):
                self.open_page("")
                open_file()
                self.wait_for_load()
                self.assertEqual(self.error_text(), "")
                self.assertEqual(self.text("fact-name"), "wide ramp.pyr")
                self.assertEqual(self.text("fact-size"), "768 × 512")

    def test_a_failed_load_leaves_nothing_of_the_earlier_one(self):
        with open(os.path.join(FIXTURES, "grey8.pyr"), "rb") as source:
            cut = source.read()[:3]
        corrupt = bytes((i * 7919 + 13) % 251 for i in range(4000))
        folder = tempfile.mkdtemp()

        def picked(name, body):
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(body)
            return lambda: self.pick(path)

        def fetched(url):
            def fetch():
                self.browser.find_element(By.ID, "url").send_keys(url)
                self.browser.find_element(By.CSS_SELECTOR, "#url-form button").click()
            return fetch

        self.write_fixture("corrupt_after.pyr", corrupt)
        good_png = picked("good.png", self.png_in_page(96, 80))
        # What was loaded first, how the failing load comes, what it says.
        cases = [
            ("file", fetched(self.base + "data/corrupt_after.pyr"), "corrupt_after.pyr: "),
            ("file", fetched(self.base + "data/missing.pyr"), "404"),
            # A name that cannot be unescaped still reaches the server.
            ("file", fetched(self.base + "data/%E0%A4%A.pyr"), "404"),
            ("file", picked("cut.pyr", cut), "cut.pyr: "),
            ("file", picked("broken.png", b"\x89PNG\r\n\x1a\n" + corrupt),
             "broken.png: the browser could not read this picture"),
            # Read by the browser, but too few lines for the colour coder.
            ("file", picked("low.png", self.png_in_page(40, 24)),
             "low.png: height must be an integer from 32"),
            ("picture", picked("corrupt.pyr", corrupt), "corrupt.pyr: "),
        ]
        for first, fail, message in cases:
            with self.subTest(first=first, message=message):
                self.open_page("")
                if first == "file":
                    self.run_async("await testing.open('/data/grey8.pyr')")
                else:
                    good_png()
                    WebDriverWait(self.browser, 20).until(
                        lambda b: b.find_element(By.ID, "code-psnr").text)
                self.assertEqual(self.error_text(), "")
                fail()
                WebDriverWait(self.browser, 20).until(lambda _: self.error_text())
                self.assertIn(message, self.error_text())
                self.assertEqual(self.browser.execute_script("return testing.shown()"), {
                    "viewer": False, "coder": False, "image": False, "file": False,
                    "canvas": 0, "facts": ""})

    def png_in_page(self, width, height):
        """A colour PNG of width × height drawn by the page."""
        import base64
        data = self.browser.execute_script("""
          const canvas = document.createElement('canvas');
          [canvas.width, canvas.height] = arguments;
          const context = canvas.getContext('2d');
          context.fillStyle = '#3060a0'; context.fillRect(0, 0, 40, 24);
          context.fillStyle = '#f0d040'; context.fillRect(8, 4, 16, 12);
          return canvas.toDataURL('image/png');
        """, width, height)
        return base64.b64decode(data.split(",", 1)[1])

    # ------------------------------------------------------------ pyra files

    @staticmethod
    def native_decode(file_name, what):
        entry = next(f for f in MANIFEST["files"] if f["file"] == file_name)
        return next(d["image"] for d in entry["decodes"] if d["what"] == what)

    def watch_sharpening(self, start, original):
        """Runs `start` (script that begins a load) and follows the renders
        until the file is loaded: their bytes, PSNR against the raw
        `original`, the hash of the last and the facts shown."""
        self.run_async("""
          window.renders = testing.watchRenders(await testing.bytes(args[0]));
          window.loaded = new Promise((resolve) =>
              addEventListener('pyra-loaded', resolve, {once: true}));
        """, original)
        self.browser.execute_script(start)
        return self.run_async("""
          await loaded;
          const last = renders[renders.length - 1];
          return {
            renders: renders.map(({received, done, psnr}) => ({received, done, psnr})),
            last: await testing.sha256(last.image.pixels),
            size: pyraPage.file.received,
          };
        """)

    def assert_sharpens(self, outcome):
        before_end = [r for r in outcome["renders"]
                      if not r["done"] and r["received"] < outcome["size"]]
        self.assertGreaterEqual(len(before_end), 3, outcome)
        for earlier, later in zip(before_end, before_end[1:]):
            self.assertLess(earlier["received"], later["received"])
            self.assertLess(earlier["psnr"], later["psnr"], outcome)
        self.assertTrue(outcome["renders"][-1]["done"])

    def test_a_slow_pyra_file_sharpens_and_ends_as_the_c_api_decodes_it(self):
        info = next(f for f in MANIFEST["files"] if f["file"] == "camera_tiles.pyra")["info"]
        outcome = self.watch_sharpening(
            "pyraPage.openUrl('/slow/data/camera_tiles.pyra')", "camera.raw")
        self.assert_sharpens(outcome)
        self.assertEqual(outcome["last"], self.native_decode("camera_tiles.pyra", "whole")["sha256"])
        self.assertEqual(outcome["renders"][-1]["psnr"], 999)  # lossless
        self.assertEqual(self.error_text(), "")
        self.assertEqual(self.text("fact-size"), "512 × 512")
        self.assertEqual(self.text("fact-tiles"), "2 × 2 of 256 × 256")
        self.assertEqual(self.text("fact-layers"), str(info["layers"]))

    def test_the_pyra_file_sample_is_one_click_away_and_sharpens(self):
        outcome = self.watch_sharpening(
            "document.getElementById('sample-file').click()", "coffee.raw")
        self.assert_sharpens(outcome)
        self.assertEqual(outcome["last"], self.native_decode("coffee.pyra", "whole")["sha256"])
        self.assertEqual(self.error_text(), "")
        self.assertEqual(self.text("fact-name"), "coffee.pyra")
        self.assertEqual(self.text("fact-size"), "600 × 400")
        self.assertEqual(self.text("fact-tiles"), "3 × 2 of 256 × 256")

    def test_pyra_files_load_and_redraw_at_a_rate_as_the_c_api_decodes_them(self):
        for entry in MANIFEST["files"]:
            with self.subTest(entry["file"]):
                self.open_page("")
                outcome = self.run_async("""
                  await testing.open('/data/' + args[0]);
                  return {
                    whole: await testing.sha256(pyraPage.image.pixels),
                    atRate: await testing.sha256(pyraPage.showRate(0.25).pixels),
                    tilesShown: !document.getElementById('file-facts').hidden,
                  };
                """, entry["file"])
                self.assertEqual(outcome["whole"],
                                 self.native_decode(entry["file"], "whole")["sha256"])
                self.assertEqual(outcome["atRate"],
                                 self.native_decode(entry["file"], "rate 0.25")["sha256"])
                self.assertTrue(outcome["tilesShown"])
                self.assertEqual(self.error_text(), "")
        # A stream has no tiles to tell of.
        self.open_page("")
        self.run_async("await testing.open('/data/grey8.pyr')")
        self.assertFalse(self.browser.find_element(By.ID, "file-facts").is_displayed())

    def test_a_pyra_file_opens_by_picker_and_by_address(self):
        whole = self.native_decode("coins.pyra", "whole")["sha256"]
        openings = [
            ("picker", lambda: self.pick(os.path.join(FIXTURES, "coins.pyra"))),
            ("address", lambda: self.open_page("?src=/data/coins.pyra")),
        ]
        for how, open_file in openings:
            with self.subTest(how):
                self.open_page("")
                open_file()
                self.wait_for_load()
                self.assertEqual(self.error_text(), "")
                self.assertEqual(self.run_async("return testing.sha256(pyraPage.image.pixels)"),
                                 whole)
                self.assertEqual(self.text("fact-name"), "coins.pyra")
                self.assertEqual(self.text("fact-size"), "384 × 303")
                self.assertEqual(self.text("fact-tiles"), "2 × 2 of 256 × 256")

    def test_a_pyra_file_beyond_the_pixel_limit_is_shown_reduced(self):
        # 512 x 512 in tiles of 256 x 256 need 589824 pixels to decode
        # whole (the image, a band, its row of tiles, a tile being decoded),
        # 196608 at half the size: between the two, the page shows it halved.
        self.open_page("?maxPixels=327679&src=/data/camera_tiles.pyra")
        self.wait_for_load()
        self.assertEqual(self.error_text(), "")
        shown = self.browser.execute_script(
            "return [pyraPage.image.width, pyraPage.image.height, pyraPage.file.reduce]")
        self.assertEqual(shown, [256, 256, 1])
        digest = self.run_async("return testing.sha256(pyraPage.image.pixels)")
        self.assertEqual(digest, self.native_decode("camera_tiles.pyra", "reduced once")["sha256"])
        self.assertEqual(self.text("fact-size"), "512 × 512, shown at 256 × 256 (1/2)")
        # At a limit below one tile no reduction fits: the page says so.
        self.open_page("?maxPixels=1000&src=/data/camera_tiles.pyra")
        WebDriverWait(self.browser, 20).until(lambda _: self.error_text())
        self.assertEqual(self.error_text(),
                         "camera_tiles.pyra: decoding 2 x 2 pixels of a pyra file takes 65546, "
                         "beyond the pixel limit of 1000")
        self.assertTrue(self.browser.execute_script("return pyraPage.image === null"))

    def test_screenshot_after_loading_a_file(self):
        target = os.environ.get("PYRA_WEB_SCREENSHOT")
        self.open_page("?src=/data/colour.pyr")
        WebDriverWait(self.browser, 30).until(
            lambda b: not b.find_element(By.ID, "rate").get_property("disabled")
            or self.error_text())
        self.assertEqual(self.error_text(), "")
        if target:
            self.browser.save_screenshot(target)


if __name__ == "__main__":
    unittest.main(verbosity=2)
