"""Sample images and the C programs, shared by the Python suites.

CTest sets PYRA_BIN_DIR (the built programs) and PYRA_DATA_DIR (the bundled
samples); run by hand, both default to the repository's build/bin and data.
"""
import os
import pathlib
import struct
import subprocess
import zlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN_DIR = pathlib.Path(os.environ.get("PYRA_BIN_DIR", ROOT / "build" / "bin"))
DATA_DIR = pathlib.Path(os.environ.get("PYRA_DATA_DIR", ROOT / "data"))


def read_sample(name, lines, pixels, channels=1):
    raw = np.fromfile(DATA_DIR / name, np.uint8)
    shape = (lines, pixels, channels) if channels == 3 else (lines, pixels)
    return raw.reshape(shape)


def camera():
    return read_sample("camera_512x512_8bit.raw", 512, 512)


def coins():
    return read_sample("coins_303x384_8bit.raw", 303, 384)


def astronaut():
    return read_sample("astronaut_512x512_rgb.raw", 512, 512, 3)


def coffee():
    return read_sample("coffee_400x600_rgb.raw", 400, 600, 3)


def camera_12bit():
    """A 12-bit image: the camera scaled, with four bits of fixed noise that
    no smooth model predicts, so every bit plane carries information."""
    noise = np.random.default_rng(12).integers(0, 16, (512, 512))
    return (camera().astype(np.uint16) << 4 | noise).astype(np.uint16)


def gradient_16bit(lines=200, pixels=330):
    """Uses all 16 bits, sides not multiples of 8."""
    y, x = np.mgrid[0:lines, 0:pixels]
    return ((y * 65535 // (lines - 1) + x * 97) % 65536).astype(np.uint16)


SAMPLES = {"camera": camera, "coins": coins, "astronaut": astronaut,
           "coffee": coffee, "camera_12bit": camera_12bit,
           "gradient_16bit": gradient_16bit}

PROGRAMS = {"grey": "pyrapak", "colour": "pyrachrom", "plain": "pyrabinpak"}

ENDINGS = {"grey": ".pyr", "colour": ".pyrc", "plain": ".pyrb"}


def psnr(a, b, peak):
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(peak ** 2 / error)


@pytest.fixture
def run_program(tmp_path):
    """Codes an array with the C program of a kind; returns the coded file."""

    def run(kind, image, rate, smoothing=0):
        program = BIN_DIR / PROGRAMS[kind]
        if not program.exists():
            pytest.skip(f"{program} not built")
        raw, coded = tmp_path / "image.raw", tmp_path / "image.pyr"
        big_endian = image.astype(image.dtype.newbyteorder(">"))
        raw.write_bytes(big_endian.tobytes())
        arguments = [str(program), str(raw), str(coded), str(image.shape[0]),
                     str(image.shape[1])]
        if kind != "colour":
            arguments.append(str(image.dtype.itemsize))
        arguments.append(repr(float(rate)))
        if smoothing:
            arguments.append(str(smoothing))
        subprocess.run(arguments, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        return coded.read_bytes()

    return run


def write_pnm(path, image):
    """A binary PGM (2-D) or PPM (3-D) file of the array's samples, maxval
    255 or 65535."""
    magic = b"P6" if image.ndim == 3 else b"P5"
    top = 255 if image.dtype == np.uint8 else 65535
    head = b"%s\n%d %d\n%d\n" % (magic, image.shape[1], image.shape[0], top)
    path.write_bytes(head + image.astype(image.dtype.newbyteorder(">"))
                     .tobytes())


@pytest.fixture
def pyra_command(tmp_path):
    """Codes an array with `pyra encode` and extra options (["--psnr",
    "40"]); returns the coded file, or None when the command is not built."""

    def run(kind, image, options):
        program = BIN_DIR / "pyra"
        if not program.exists():
            return None
        source, coded = tmp_path / "image.pnm", tmp_path / ("c" + ENDINGS[kind])
        write_pnm(source, image)
        subprocess.run([str(program), "encode", str(source), str(coded),
                        *options], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return coded.read_bytes()

    return run


def forged_file(width, height, tile=8192, *, kind=1, layers=1, table=None,
                blocks=(), data=b""):
    """The head of a pyra file written byte by byte, as a forger would:
    any size, tile and table (by default one byte a tile, none of which
    follows: a file cut after its head, which a reader takes),
    metadata blocks of any (type, bytes), and a valid checksum; then
    ``data``."""
    channels, sample_bytes = (3, 1) if kind == 2 else (1, 1)
    tiles = -(-width // tile) * -(-height // tile)
    head = struct.pack("<HHIIBBBBIIfI8x", 1, 0, width, height, channels,
                       sample_bytes, 8, kind, tile, layers, 0.0, len(blocks))
    for kind_name, block in blocks:
        head += bytes(kind_name) + struct.pack("<I", len(block)) + block
    entries = table if table is not None else [1] * tiles + [0] * (tiles * (layers - 1))
    head += struct.pack(f"<{len(entries)}I", *entries)
    signed = b"\x8aPYR\r\n\x1a\n" + head
    return signed + struct.pack("<I", zlib.crc32(signed)) + data
