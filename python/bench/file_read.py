#!/usr/bin/python3
"""What a pyra file's tiles buy from Python: writing on one thread and on
every core, and reading the whole image against a region of one tile and a
reduced preview.

Codes a 4096 x 4096 12-bit image (the camera sample repeated, with four
bits of noise) losslessly into a temporary folder, then prints the best and
median wall times of each step, the bytes each read takes from the file
and the speed-ups.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/file_read.py \\
        [--side 4096] [--tile 1024] [--repeat 5]
"""
import argparse
import os
import pathlib
import statistics
import tempfile
import time

import numpy as np

import pyra

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_image(side):
    camera = np.fromfile(ROOT / "data" / "camera_512x512_8bit.raw", np.uint8)
    camera = camera.reshape(512, 512).astype(np.uint16) << 4
    repeats = -(-side // 512)
    image = np.tile(camera, (repeats, repeats))[:side, :side]
    noise = np.random.default_rng(4).integers(0, 16, image.shape)
    return (image | noise).astype(np.uint16)


def timed(step, repeat):
    """(best, median) seconds of `repeat` runs and the last result."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = step()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--tile", type=int, default=1024)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()
    image = test_image(arguments.side)
    tile, repeat = arguments.tile, arguments.repeat
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "image.pyra")
        rows = []
        for threads in (1, None):
            best, median, _ = timed(lambda: pyra.write(path, image, tile=tile,
                                                       threads=threads),
                                    repeat)
            rows.append((f"write, {threads or cores} thread(s)", best, median,
                         None))
        size = os.path.getsize(path)
        steps = {
            "read whole, 1 thread": dict(threads=1),
            f"read whole, {cores} thread(s)": dict(threads=None),
            "read one tile's region": dict(region=(tile // 4, tile // 4,
                                                   tile // 2, tile // 2)),
            "read reduce 3 at 0.5 bpp": dict(reduce=3, rate=0.5),
        }
        for name, options in steps.items():
            best, median, decoded = timed(
                lambda: pyra.read(path, details=True, **options), repeat)
            rows.append((name, best, median, decoded.bytes_read))
    print(f"{arguments.side} x {arguments.side}, 16-bit, tiles of {tile}, "
          f"lossless: {size} bytes")
    print(f"{'step':32} {'best s':>8} {'median s':>9} {'bytes read':>11}")
    for name, best, median, read in rows:
        shown = "" if read is None else str(read)
        print(f"{name:32} {best:8.3f} {median:9.3f} {shown:>11}")
    print(f"write speed-up on {cores} cores: {rows[0][1] / rows[1][1]:.2f}; "
          f"read: {rows[2][1] / rows[3][1]:.2f}; a region over the whole: "
          f"{rows[4][1] / rows[3][1]:.3f}")


if __name__ == "__main__":
    main()
