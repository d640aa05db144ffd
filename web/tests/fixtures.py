#!/usr/bin/env python3
"""Codes and decodes the sample images with the native programs and writes
what the Node and browser tests compare against: the coded files, the raw
originals and manifest.json with SHA-256 hashes of the native decodes (raw
file layout: 16-bit samples most significant byte first) and encodes. The
six programs give the decodes at rates; the pyra command, which decodes
through the C API, gives each file's whole-buffer decode.

    fixtures.py OUT_DIR DATA_DIR pyrapak=PATH pyradec=PATH ... pyra_command=PATH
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

    def decode_whole(self, kind, coded, out):
        """The C API's decode of the whole file: every byte, read as a
        complete file (not as a prefix of a longer stream)."""
        self.run("pyra_command", "-q", "decode", "--kind", kind, coded, out)


def main():
    out, data = sys.argv[1], sys.argv[2]
    programs = Programs(dict(arg.split("=", 1) for arg in sys.argv[3:]))
    os.makedirs(out, exist_ok=True)
    path = lambda name: os.path.join(out, name)
    shutil.copyfile(os.path.join(data, "camera_512x512_8bit.raw"), path("camera.raw"))
    shutil.copyfile(os.path.join(data, "astronaut_512x512_rgb.raw"), path("astronaut.raw"))
    shutil.copyfile(os.path.join(data, "coffee_400x600_rgb.raw"), path("coffee.raw"))
    with open(path("camera.raw"), "rb") as camera, open(path("deep16.raw"), "wb") as deep:
        deep.write(deep_image(camera.read()))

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
    with open(path("manifest.json"), "w") as manifest_file:
        json.dump(manifest, manifest_file, indent=1)


if __name__ == "__main__":
    main()
