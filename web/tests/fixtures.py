#!/usr/bin/env python3
"""Codes and decodes the sample images with the native programs and writes
what the Node and browser tests compare against: the coded files, the raw
originals and manifest.json with SHA-256 hashes of the native decodes (raw
file layout: 16-bit samples most significant byte first) and encodes. The
six programs give the decodes at rates; the pyra command, which decodes
through the C API, gives each file's whole-buffer decode; file_tool codes
pyra files with the C API and decodes them whole, cut short, at a rate,
reduced and by regions.

    fixtures.py OUT_DIR DATA_DIR pyrapak=PATH ... pyra_command=PATH file_tool=PATH
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys


def sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def deep_image(camera):
    """A 16-bit greyscale image from the camera: the picture in the top
    byte, a fine pattern in the low one, so that every bit plane matters."""
    out = bytearray()
    for line in range(512):
        for pixel in range(512):
            high = camera[line * 512 + pixel]
            low = (line * 7 + pixel * 13 + (line * pixel) % 31) & 0xFF
            out += bytes((high, low))
    return bytes(out)


# Coded files: name, source raw, lines, pixels, bytes per sample, kind,
# rate coded at, lower rates decoded too. Each is coded and decoded by the
# native programs of its kind.
CODED = [
    ("grey8.pyr", "camera.raw", 512, 512, 1, "grey", "1", ["0.5", "0.25", "0.1"]),
    ("grey16.pyr", "deep16.raw", 512, 512, 2, "grey", "0", ["4", "1", "0.3"]),
    ("colour.pyr", "astronaut.raw", 512, 512, 3, "colour", "1", ["0.5", "0.25", "0.1"]),
    ("plain8.bin", "camera.raw", 512, 512, 1, "plain", "1", ["0.5", "0.25", "0.1"]),
    ("plain16.bin", "deep16.raw", 512, 512, 2, "plain", "2", ["1", "0.5", "0.2"]),
]

# Encodes the module must reproduce byte for byte: name, source raw, lines,
# pixels, bytes per sample, kind, rate, smoothing.
ENCODED = [
    ("camera_1.pyr", "camera.raw", 512, 512, 1, "grey", "1", 0),
    ("camera_0.1_s5.pyr", "camera.raw", 512, 512, 1, "grey", "0.1", 5),
    ("camera_lossless.pyr", "camera.raw", 512, 512, 1, "grey", "0", 0),
    ("deep16_0.5.pyr", "deep16.raw", 512, 512, 2, "grey", "0.5", 0),
    ("astronaut_1.pyr", "astronaut.raw", 512, 512, 3, "colour", "1", 0),
    ("astronaut_0.25.pyr", "astronaut.raw", 512, 512, 3, "colour", "0.25", 0),
    ("camera_plain_0.5_s3.bin", "camera.raw", 512, 512, 1, "plain", "0.5", 3),
    # The page's sample, which the build codes with the module.
    ("coffee_1.pyr", "coffee.raw", 400, 600, 1, "colour", "1", 0),
]


# Pyra files coded by the C API: name, source raw, lines, pixels, channels,
# bytes per sample, kind, rate, tile side. Tiles of 256 cut each into
# several, edge tiles narrower than a stream may be included (coins: 128 x 47
# pixels at the bottom right; tiny: one tile of 7 x 5).
FILES = [
    ("coffee.pyra", "coffee.raw", 400, 600, 3, 1, "colour", "1", 256),
    ("camera_tiles.pyra", "camera.raw", 512, 512, 1, 1, "grey", "0", 256),
    ("deep16.pyra", "deep16.raw", 512, 512, 1, 2, "grey", "2", 256),
    ("plain.pyra", "camera.raw", 512, 512, 1, 1, "plain", "1", 256),
    ("coins.pyra", "coins.raw", 303, 384, 1, 1, "grey", "1", 256),
    ("tiny.pyra", "tiny.raw", 5, 7, 1, 1, "grey", "0", 256),
]


def file_decodes(lines, pixels, size):
    """The decodes of a pyra file the module must match: name, prefix in
    bytes (0: all), partial, rate, reduce and region (x, y, width, height
    in the full image's pixels; absent: the whole image). The region
    crosses the tile boundaries of 256."""
    region = {"x": pixels // 3, "y": lines // 4,
              "width": max(pixels // 2, 1), "height": max(lines // 3, 1)}
    prefix = max(size * 2 // 5, 1)
    return [
        ("whole", 0, False, 0, 0, None),
        ("a prefix still arriving", prefix, True, 0, 0, None),
        ("a prefix read as the whole file", prefix, False, 0, 0, None),
        ("rate 0.25", 0, False, 0.25, 0, None),
        ("reduced once", 0, False, 0, 1, None),
        ("reduced twice", 0, False, 0, 2, None),
        ("a region", 0, False, 0, 0, region),
        ("a region reduced once", 0, False, 0, 1, region),
        ("a region of a prefix", prefix, True, 0, 0, region),
    ]


class Programs:
    def __init__(self, paths):
        self.paths = paths

    def run(self, name, *args):
        result = subprocess.run([self.paths[name], *map(str, args)],
                                stdin=subprocess.DEVNULL, capture_output=True,
                                text=True)
        if result.returncode != 0:
            sys.exit(f"{name} {' '.join(map(str, args))} failed:\n"
                     f"{result.stdout}{result.stderr}")

    def encode(self, kind, source, coded, lines, pixels, depth, rate, smoothing=0):
        if kind == "colour":
            self.run("pyrachrom", source, coded, lines, pixels, rate)
            return
        program = "pyrapak" if kind == "grey" else "pyrabinpak"
        extra = [smoothing] if smoothing else []
        self.run(program, source, coded, lines, pixels, depth, rate, *extra)

    def decode(self, kind, coded, out, rate):
        program = {"grey": "pyradec", "colour": "pyrachromdec", "plain": "pyrabindec"}[kind]
        self.run(program, "-s", coded, out, rate)

    def file_tool(self, *args):
        """Runs file_tool; returns what it printed, read as JSON."""
        result = subprocess.run([self.paths["file_tool"], *map(str, args)],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"file_tool {' '.join(map(str, args))} failed:\n{result.stderr}")
        return json.loads(result.stdout) if result.stdout else None

    def decode_whole(self, kind, coded, out):
        """The C API's decode of the whole file: every byte, read as a
        complete file (not as a prefix of a longer stream)."""
        self.run("pyra_command", "-q", "decode", "--kind", kind, coded, out)


def pyra_file(programs, path, name, source, lines, pixels, channels, depth, kind,
              rate, tile):
    """Codes a pyra file with the C API and decodes it each way of
    file_decodes: the entry of the manifest."""
    programs.file_tool("encode", path(source), path(name), lines, pixels, channels,
                       depth, kind, rate, tile)
    size = os.path.getsize(path(name))
    decodes = []
    for what, prefix, partial, decode_rate, reduce, region in file_decodes(lines, pixels, size):
        x, y, width, height = (region[k] for k in ("x", "y", "width", "height")) \
            if region else (0, 0, 0, 0)
        image = programs.file_tool("decode", path(name), path("decoded.raw"), prefix,
                                   int(partial), decode_rate, reduce, x, y, width, height)
        if "status" not in image:
            image["sha256"] = sha256(path("decoded.raw"))
            os.remove(path("decoded.raw"))
        decodes.append({"what": what, "prefix": prefix, "partial": partial,
                        "rate": decode_rate, "reduce": reduce, "region": region,
                        "image": image})
    return {
        "file": name, "source": source, "kind": kind, "width": pixels, "height": lines,
        "channels": channels, "bitsPerSample": 8 * depth, "rate": float(rate),
        "tile": tile, "sha256": sha256(path(name)),
        "info": programs.file_tool("info", path(name)), "decodes": decodes}


def main():
    out, data = sys.argv[1], sys.argv[2]
    programs = Programs(dict(arg.split("=", 1) for arg in sys.argv[3:]))
    os.makedirs(out, exist_ok=True)
    path = lambda name: os.path.join(out, name)
    shutil.copyfile(os.path.join(data, "camera_512x512_8bit.raw"), path("camera.raw"))
    shutil.copyfile(os.path.join(data, "astronaut_512x512_rgb.raw"), path("astronaut.raw"))
    shutil.copyfile(os.path.join(data, "coffee_400x600_rgb.raw"), path("coffee.raw"))
    shutil.copyfile(os.path.join(data, "coins_303x384_8bit.raw"), path("coins.raw"))
    with open(path("camera.raw"), "rb") as camera, open(path("deep16.raw"), "wb") as deep:
        deep.write(deep_image(camera.read()))
    with open(path("camera.raw"), "rb") as camera, open(path("tiny.raw"), "wb") as tiny:
        picture = camera.read()
        tiny.write(b"".join(picture[(200 + line) * 512 + 300:][:7] for line in range(5)))

    manifest = {"coded": [], "encoded": []}
    for name, source, lines, pixels, depth, kind, rate, lower in CODED:
        programs.encode(kind, path(source), path(name), lines, pixels, depth, rate)
        # The whole file: the native decoders read a lossy file whole at
        # the rate it was coded at, a lossless one at rate 0.
        decodes = {}
        for decode_rate in [rate] + lower:
            programs.decode(kind, path(name), path("decoded.raw"), decode_rate)
            decodes[decode_rate] = sha256(path("decoded.raw"))
        programs.decode_whole(kind, path(name), path("decoded.raw"))
        whole = sha256(path("decoded.raw"))
        os.remove(path("decoded.raw"))
        manifest["coded"].append({
            "file": name, "source": source, "kind": kind, "width": pixels,
            "height": lines, "channels": 3 if kind == "colour" else 1,
            "bitsPerSample": 16 if depth == 2 else 8, "rate": rate,
            "decodes": decodes, "whole": whole})
    for name, source, lines, pixels, depth, kind, rate, smoothing in ENCODED:
        programs.encode(kind, path(source), path(name), lines, pixels, depth, rate, smoothing)
        manifest["encoded"].append({
            "file": name, "source": source, "kind": kind, "width": pixels,
            "height": lines, "channels": 3 if kind == "colour" else 1,
            "bitsPerSample": 16 if depth == 2 else 8, "rate": float(rate),
            "smoothing": smoothing, "sha256": sha256(path(name))})
    manifest["files"] = [pyra_file(programs, path, *entry) for entry in FILES]
    with open(path("manifest.json"), "w") as manifest_file:
        json.dump(manifest, manifest_file, indent=1)


if __name__ == "__main__":
    main()
