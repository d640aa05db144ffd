#!/usr/bin/env python3
"""Measures the seams of pyra files at low rates and what smoothing their
tile edges does: PSNR and blockiness of a pyra file (tiles of 512, decoded
with and without smoothing, and smoothed in tiles of 1024 and 2048) against
one classic stream of the same image at the same rate, and what a region
near an edge costs. Photographs of 2560 x 1600 from Debian's
plasma-workspace-wallpapers (metadata stripped, never kept), grey and colour.
Writes doc/bench/tile_edges.md.

  scripts/bench_tile_edges.py [-b BIN_DIR] [-o REPORT] [-r RUNS]

Blockiness: the mean absolute difference across the pixel pairs that
straddle the tile edges (every 512 pixels), over the same across the lines
in the middle of the tiles (512 k + 256). Both sets lie on the grid lines of
every wavelet level below the tile's (and of the photographs' own 8 x 8
JPEG blocks), so an image without seams gives about 1.

Needs ImageMagick's convert and numpy (Debian: imagemagick, python3-numpy,
plasma-workspace-wallpapers; scripts/bench.sh installs them).
"""
import argparse
import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

import bench_helper

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WALLPAPERS = "/usr/share/wallpapers"
PHOTOS = ("Path", "EveningGlow", "ColorfulCups")
RATES = ("0.15", "0.25", "0.5", "1")
TILE = 512


def run(*command):
    subprocess.run(command, check=True)


SIDES = (1600, 2560)  # lines and pixels of the wallpapers


def read_pnm(path, channels):
    with open(path, "rb") as f:
        samples = bench_helper.pnm_samples(f.read())
    return numpy.frombuffer(samples, numpy.uint8).reshape(
        SIDES + (channels,)).astype(numpy.float64)


def psnr(a, b):
    return 10 * numpy.log10(255.0 ** 2 / numpy.mean((a - b) ** 2))


def blockiness(image, tile=TILE):
    across = numpy.abs(numpy.diff(image, axis=1))
    down = numpy.abs(numpy.diff(image, axis=0))
    def pairs(first):
        return numpy.concatenate([across[:, first::tile].ravel(),
                                  down[first::tile].ravel()]).mean()
    return pairs(tile - 1) / pairs(tile // 2 - 1)


def median_time(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def quality(pyra, work, photo, colour):
    label = photo + (" colour" if colour else " grey")
    source = "%s/%s/contents/images/2560x1600.jpg" % (WALLPAPERS, photo)
    ext = "ppm" if colour else "pgm"
    original_path = os.path.join(work, "original." + ext)
    run("convert", source, "-strip", *([] if colour else ["-colorspace", "Gray"]),
        "-depth", "8", original_path)
    channels = 3 if colour else 1
    original = read_pnm(original_path, channels)
    stream = os.path.join(work, "one." + ("pyrc" if colour else "pyr"))
    pyra_file = os.path.join(work, "tiles.pyra")
    decoded = os.path.join(work, "decoded." + ext)
    rows = []
    for rate in RATES:
        def measure(coded, *decode_flags):
            run(pyra, "-q", "decode", coded, decoded, *decode_flags)
            image = read_pnm(decoded, channels)
            return psnr(original, image), blockiness(image)
        run(pyra, "-q", "encode", original_path, stream, "--rate", rate)
        one = measure(stream)
        run(pyra, "-q", "encode", original_path, pyra_file, "--rate", rate,
            "--tile", str(TILE))
        exact = measure(pyra_file, "--exact-tiles")
        smoothed = measure(pyra_file)
        larger = []
        for tile in (1024, 2048):
            run(pyra, "-q", "encode", original_path, pyra_file, "--rate", rate,
                "--tile", str(tile))
            larger.append(measure(pyra_file)[0])
        rows.append((label, rate, one, exact, smoothed, larger))
        print(label, rate, one, exact, smoothed, larger, file=sys.stderr)
    return rows


def region_cost(pyra, work, runs):
    """Wall time of decoding 256 x 256 regions of a grey file at 0.25 bpp:
    inside a tile, across an edge, at a corner; and of the whole image."""
    source = "%s/Path/contents/images/2560x1600.jpg" % WALLPAPERS
    original = os.path.join(work, "region.pgm")
    run("convert", source, "-strip", "-colorspace", "Gray", "-depth", "8",
        original)
    coded = os.path.join(work, "region.pyra")
    run(pyra, "-q", "encode", original, coded, "--rate", "0.25", "--tile",
        str(TILE))
    out = os.path.join(work, "part.pgm")
    places = (("inside one tile", "128,128,256,256"),
              ("4 pixels from a vertical edge", "516,128,256,256"),
              ("across a vertical edge", "896,128,256,256"),
              ("across a corner", "896,896,256,256"),
              ("the whole image", None))
    rows = []
    for what, region in places:
        command = [pyra, "-q", "decode", coded, out, "--threads", "1"]
        if region:
            command += ["--region", region]
        exact = median_time(command + ["--exact-tiles"], runs)
        smoothed = median_time(command, runs)
        rows.append((what, region or "", exact, smoothed))
        print(what, exact, smoothed, file=sys.stderr)
    return rows


def report(path, quality_rows, region_rows, runs):
    commit = subprocess.run(["git", "-C", TOP, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    lines = [
        "# Tile edges at low rates: seams, and smoothing them",
        "",
        "Made by `scripts/bench_tile_edges.py` on %s from source %s. Photographs "
        "of 2560 × 1600 from Debian's plasma-workspace-wallpapers (metadata "
        "stripped, so the pyra file's head is its table alone), grey and colour; "
        "never kept." % (datetime.date.today().isoformat(), commit),
        "",
        "*One stream*: the classic stream of the whole image at the rate "
        "(`pyra encode in out.pyr --rate R`, `.pyrc` for colour). *Tiles 512*: "
        "a pyra file in tiles of 512 at the same rate (head included), decoded "
        "`--exact-tiles` (every tile as its stream decodes) and smoothed (the "
        "default). PSNR in dB; the pyra file's figures as their difference "
        "from the one stream's. *Blockiness*: mean absolute difference across "
        "the pixel pairs on the tile edges over the same across the lines in "
        "the middle of the tiles (both on every wavelet level's grid): about 1 "
        "shows no seam; the one stream's figure is taken at the same places. "
        "*1024*, *2048*: PSNR of pyra files in tiles of that side, smoothed.",
        "",
        "| image | rate | one stream PSNR | blockiness | tiles 512 exact | "
        "blockiness | tiles 512 smoothed | blockiness | 1024 | 2048 |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for label, rate, one, exact, smoothed, larger in quality_rows:
        lines.append(
            "| %s | %s | %.2f | %.2f | %+.2f | %.2f | %+.2f | %.2f | %+.2f | %+.2f |"
            % (label, rate, one[0], one[1], exact[0] - one[0], exact[1],
               smoothed[0] - one[0], smoothed[1], larger[0] - one[0],
               larger[1] - one[0]))
    lines += [
        "",
        "Smoothing takes the tile edges' blockiness down to about what the one "
        "stream shows at the same places, at a PSNR within a few hundredths of "
        "a dB of the exact tiles. The tiles' PSNR gap to the one stream is not "
        "at the edges: the error is higher all over each tile (each tile's "
        "coder learns its statistics anew, the head holds the table of "
        "segments), so no filter at the edges can take it back; larger tiles "
        "can, at the cost of what a region decodes and of the memory a row of "
        "tiles takes.",
        "",
        "## What a region costs",
        "",
        "`pyra decode --threads 1 --region X,Y,256,256` of the grey Path "
        "photograph coded at 0.25 bpp in tiles of 512: median wall time of %d "
        "runs of the whole process, in ms. A region whose samples lie within "
        "5 pixels of a tile edge decodes the tile beyond it too (a corner: "
        "the three others), when both tiles are below 1.5 bits per pixel."
        % runs,
        "",
        "| region | at | exact ms | smoothed ms |",
        "|---|---|---:|---:|",
    ]
    for what, region, exact, smoothed in region_rows:
        lines.append("| %s | %s | %.0f | %.0f |"
                     % (what, region, 1000 * exact, 1000 * smoothed))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-b", default=os.path.join(TOP, "build", "bin"),
                        help="where the pyra command is (default build/bin)")
    parser.add_argument("-o", default=os.path.join(TOP, "doc", "bench",
                                                   "tile_edges.md"))
    parser.add_argument("-r", type=int, default=5, help="timed runs")
    args = parser.parse_args()
    pyra = os.path.join(args.b, "pyra")
    with tempfile.TemporaryDirectory() as work:
        rows = []
        for photo in PHOTOS:
            for colour in (False, True):
                rows += quality(pyra, work, photo, colour)
        regions = region_cost(pyra, work, args.r)
    report(args.o, rows, regions, args.r)


if __name__ == "__main__":
    main()
