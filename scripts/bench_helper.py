#!/usr/bin/env python3
"""Helper of bench.sh: times whole processes, computes PSNR, searches a
peer's setting for a file size, writes the tables and the plots. Standard
library only; numpy, where it can be imported, makes PSNR faster.

  bench_helper.py measure RUNS SLOW_S LOG_DIR JOBS
      runs the jobs of the file JOBS (lines of NAME, then the command and its
      arguments, separated by tabs) in rounds: a first round under GNU time,
      which warms up and takes each job's peak memory, then RUNS timed
      rounds. A job whose first run took SLOW_S seconds or more is timed by
      that run alone. Prints per job "NAME wall_s cpu_s peak_kib min_wall_s"
      (median wall and CPU time, user + system, then the shortest wall
      time) or "NAME failed". Each job's output
      goes to LOG_DIR/NAME.log.
  bench_helper.py psnr ORIGINAL_RAW SAMPLE_BYTES BITS DECODED...
      PSNR in dB of each DECODED (raw, or PGM/PPM when named .pgm/.ppm)
      against the raw original, peak 2^BITS - 1, one a line; "inf" when the
      two are identical.
  bench_helper.py bits RAW SAMPLE_BYTES
      the number of significant bits of the samples (8 for 1-byte ones).
  bench_helper.py search TARGET_BYTES CODED MODE FIRST COMMAND...
      runs COMMAND (its arguments holding "{}" where the setting goes, and
      writing the file CODED) with settings searched until CODED lands
      within 1 % of TARGET_BYTES, or as near as the setting allows; prints
      "SETTING BYTES". MODE "step": a positive real, the file shrinking as it
      grows, FIRST the first guess; "tables:FILE": the same, the setting
      being a scale of cjpeg's tables written to FILE (see qtables) before
      each run.
  bench_helper.py qtables SCALE FILE
      writes FILE, quantisation tables for cjpeg -qtables: libjpeg's
      standard luminance and chrominance tables scaled by SCALE percent, as
      its -quality does (quality q >= 50 is 200 - 2q percent, q < 50 is
      5000 / q), but by any real number, for a finer choice of size.
  bench_helper.py quality-of-scale SCALE
      the quality that cjpeg's -quality would turn into that scale.
  bench_helper.py report CSV OUT_DIR WORK_DIR
      prints the tables (Markdown) and draws OUT_DIR/rate_distortion.png and
      OUT_DIR/throughput.png with gnuplot, their data files in WORK_DIR.
  bench_helper.py enlarge RAW LINES PIXELS OUT LINES PIXELS
      writes OUT, a colour raw image of the second size made from the colour
      raw image RAW: doubled by bilinear interpolation, the middle part kept
      (the output at most twice the input each way).
  bench_helper.py tiff RAW LINES PIXELS OUT
      writes OUT, an uncompressed 8-bit greyscale TIFF of the raw image, in
      strips of 64 lines, copied through without holding the image.
  bench_helper.py crop RAW LINES PIXELS BYTES TOP LEFT CROP_LINES CROP_PIXELS OUT
      writes OUT, the raw image's part of CROP_LINES x CROP_PIXELS from line
      TOP and pixel LEFT (BYTES per pixel).
  bench_helper.py beside LINES BYTES OUT PIXELS PART [PIXELS PART...]
      appends to OUT the raw parts (LINES lines of PIXELS pixels of BYTES
      each) side by side, from the left, line by line.
  bench_helper.py file-report WORK_DIR
      prints doc/bench/file.md from what scripts/bench_file.sh left in
      WORK_DIR: the quality lines of file_bench (q_LABEL.tsv), the timed jobs
      (jobs_*.meta, figures_*.txt) and the notes on the run (context.txt).
"""
import array
import csv
import math
import os
import statistics
import subprocess
import sys
import time

try:
    import numpy
except ImportError:  # the plain loops below give the same figures, slower
    numpy = None

OURS = ("pyrapak", "pyrabinpak", "pyrachrom")
PEERS = ("openjpeg", "openjpeg_mt", "grok", "openjph", "jpeg", "jpegxl_e1", "jpegxl_e7")


def fail(message):
    sys.stderr.write("bench_helper: %s\n" % message)
    sys.exit(1)


# ---------------------------------------------------------------- measure

class Failed(Exception):
    pass


def run_once(command, log):
    """Runs command with no input and its output in log; returns wall seconds
    and the child's resource usage, as the kernel accounted it (its own
    children's included)."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_DUP2, 1, 2),
    ]
    start = time.perf_counter()
    try:
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    except OSError as error:
        raise Failed("cannot start %s: %s" % (command[0], error))
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(log, errors="replace") as f:
            tail = f.read()[-1500:]
        raise Failed("%s ended with status %d:\n%s" % (" ".join(command), code, tail))
    return wall, usage


def run_with_peak(command, log):
    """One run under GNU time: wall seconds, usage and peak resident KiB. A
    child started by this interpreter would report at least the
    interpreter's own size, since the kernel carries the high-water mark of
    the starting process across exec; GNU time's own is far smaller."""
    report = log + ".peak"
    wall, usage = run_once(["/usr/bin/time", "-f", "%M", "-o", report] + command, log)
    with open(report) as f:
        return wall, usage, int(f.read().split()[-1])


def measure(runs, slow_s, log_dir, jobs_file):
    """Runs the jobs round by round, each job once per round in the listed
    order (so a decoder follows the encoder that feeds it), so that a change
    of the machine's load touches every job alike. The first round, under
    GNU time, is the warm-up and gives the peak memory; a job that took
    slow_s or more there is not run again (its first run is its time: a
    warm-up matters little to it, and repeats would cost minutes). A job
    that fails is reported and dropped."""
    with open(jobs_file) as f:
        jobs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    walls = {job[0]: [] for job in jobs}
    cpus = {job[0]: [] for job in jobs}
    peaks = {}
    failed = set()
    timed_once = set()

    def each_job(action):
        for name, *command in jobs:
            if name in failed or name in timed_once:
                continue
            try:
                action(name, command, os.path.join(log_dir, name + ".log"))
            except Failed as error:
                sys.stderr.write("%s failed: %s\n" % (name, error))
                failed.add(name)

    def first(name, command, log):
        wall, usage, peaks[name] = run_with_peak(command, log)
        if wall >= slow_s or runs == 0:
            walls[name].append(wall)
            cpus[name].append(usage.ru_utime + usage.ru_stime)
            timed_once.add(name)

    def timed(name, command, log):
        wall, usage = run_once(command, log)
        walls[name].append(wall)
        cpus[name].append(usage.ru_utime + usage.ru_stime)

    each_job(first)
    for _ in range(runs):
        each_job(timed)
    for name, *_ in jobs:
        if name in failed:
            print("%s failed" % name)
        else:
            print("%s %.6f %.6f %d %.6f" % (name, statistics.median(walls[name]),
                                           statistics.median(cpus[name]), peaks[name],
                                           min(walls[name])))


# ---------------------------------------------------------------- psnr

def pnm_samples(data):
    """Sample bytes of a binary PGM/PPM (header: magic, width, height, maxval,
    each separated by white space, comments allowed)."""
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    return data[pos + 1:]


def read_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    return pnm_samples(data) if path.endswith((".pgm", ".ppm")) else data


def squared_error(a, b, sample_bytes):
    """Sum of squared differences of two sample strings (2-byte samples most
    significant byte first)."""
    if numpy is not None:
        kind = numpy.uint8 if sample_bytes == 1 else numpy.dtype(">u2")
        x = numpy.frombuffer(a, dtype=kind).astype(numpy.int64)
        y = numpy.frombuffer(b, dtype=kind).astype(numpy.int64)
        return int(numpy.dot(x - y, x - y))
    if sample_bytes == 2:
        a = [(a[i] << 8) | a[i + 1] for i in range(0, len(a) - 1, 2)]
        b = [(b[i] << 8) | b[i + 1] for i in range(0, len(b) - 1, 2)]
    return sum((x - y) * (x - y) for x, y in zip(a, b))


def psnr(original, sample_bytes, bits, decoded_files):
    a = read_bytes(original)
    for decoded in decoded_files:
        b = read_bytes(decoded)
        if len(a) != len(b):
            fail("%s has %d bytes of samples, %s has %d" % (original, len(a), decoded, len(b)))
        if a == b:
            print("inf")
            continue
        squared = squared_error(a, b, sample_bytes)
        peak = (1 << bits) - 1
        print("%.2f" % (10 * math.log10(peak * peak * (len(a) // sample_bytes) / squared)))


def significant_bits(raw, sample_bytes):
    data = read_bytes(raw)
    if sample_bytes == 1:
        return 8
    samples = array.array("H", data)
    if sys.byteorder == "little":
        samples.byteswap()
    return max(1, max(samples).bit_length())


# ---------------------------------------------------------------- search

def coded_size(command, setting, coded):
    filled = [word.replace("{}", setting) for word in command]
    result = subprocess.run(filled, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        fail("%s ended with status %d:\n%s" % (" ".join(filled), result.returncode,
                                               result.stderr[-1500:]))
    return os.path.getsize(coded)


def search_step(target, size_of, first):
    """A positive step whose file lands near target (the file shrinking as
    the step grows): the target bracketed by factors of 4, then false
    position on the logarithms (Illinois form), at most 14 encodings."""
    tried = {}

    def miss(step):
        if step not in tried:
            tried[step] = size_of("%.6g" % step)
        return math.log(tried[step] / target)

    low, high = first, first
    while miss(low) < 0 and len(tried) < 8:   # file too small: smaller step
        low /= 4
    while miss(high) > 0 and len(tried) < 8:  # file too large: larger step
        high *= 4
    f_low, f_high, side = miss(low), miss(high), 0
    while abs(f_low) > 0.01 and abs(f_high) > 0.01 and f_low > 0 > f_high and len(tried) < 14:
        x_low, x_high = math.log(low), math.log(high)
        step = math.exp((x_low * f_high - x_high * f_low) / (f_high - f_low))
        f = miss(step)
        if f > 0:
            low, f_low = step, f
            if side == 1:
                f_high /= 2
            side = 1
        else:
            high, f_high = step, f
            if side == -1:
                f_low /= 2
            side = -1
    best = min(tried, key=lambda s: abs(tried[s] / target - 1))
    return "%.6g" % best, tried[best]


def search(target, coded, mode, first, command):
    def size_of(setting):
        if mode.startswith("tables:"):
            qtables(float(setting), mode[len("tables:"):])
        return coded_size(command, setting, coded)

    if mode == "step" or mode.startswith("tables:"):
        setting, size = search_step(target, size_of, float(first))
    else:
        fail("search mode is step or tables:FILE, not %s" % mode)
    print(setting, size)


# ---------------------------------------------------------------- qtables

# The example tables of the JPEG standard (Annex K), which libjpeg scales.
LUMINANCE = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
             14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
             18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMINANCE = [17, 18, 24, 47] + [99] * 4 + [18, 21, 26, 66] + [99] * 4 \
    + [24, 26, 56] + [99] * 5 + [47, 66] + [99] * 6 + [99] * 32


def qtables(scale, path):
    with open(path, "w") as f:
        for table in (LUMINANCE, CHROMINANCE):
            entries = [min(255, max(1, int((q * scale + 50) / 100))) for q in table]
            for row in range(8):
                f.write(" ".join("%3d" % e for e in entries[8 * row:8 * row + 8]) + "\n")
            f.write("\n")


def quality_of_scale(scale):
    """libjpeg's quality for a scale in percent (the inverse of its mapping)."""
    return (200 - scale) / 2 if scale <= 100 else 5000 / scale


# ---------------------------------------------------------------- report

def rate_label(rate):
    return "lossless" if rate == "0" else rate


def ms(seconds):
    value = 1000 * float(seconds)
    return "%.1f" % value if value < 100 else "%.0f" % value


def megapixels(row):
    return int(row["lines"]) * int(row["pixels"]) / 1e6


def throughput(row, step):
    return megapixels(row) / float(row[step + "_wall_s"])


def bytes_per_pixel(row, step):
    return int(row[step + "_peak_kib"]) * 1024 / (megapixels(row) * 1e6)


def ratio(ours, theirs):
    return "%.2f" % (float(ours) / float(theirs)) if float(theirs) > 0 else "-"


def shown_psnr(value):
    return "exact" if value == "inf" else value


def image_size(row):
    size = "%s×%s" % (row["lines"], row["pixels"])
    bits = row.get("bits", "8")
    if row["kind"] == "colour":
        return size + " RGB"
    return size + ("" if bits == "8" else " %s-bit" % bits)


FIGURE_HEADINGS = ["image", "lines×pixels", "codec", "rate", "setting", "bytes", "bpp", "PSNR",
                   "enc ms", "enc CPU ms", "enc MP/s", "dec ms", "dec CPU ms", "dec MP/s",
                   "B/pixel enc / dec"]


def figure_rows(rows):
    """Every run, ours and the peers', one row each."""
    for r in rows:
        yield [r["image"], image_size(r), r["codec"], rate_label(r["rate"]), r.get("setting", ""),
               r["coded_bytes"], r["bpp"], shown_psnr(r["psnr_db"]),
               ms(r["enc_wall_s"]), ms(r["enc_cpu_s"]), "%.1f" % throughput(r, "enc"),
               ms(r["dec_wall_s"]), ms(r["dec_cpu_s"]), "%.1f" % throughput(r, "dec"),
               "%.1f / %.1f" % (bytes_per_pixel(r, "enc"), bytes_per_pixel(r, "dec"))]


def ratio_rows(rows):
    """One row per run of ours: our wall time over each peer's on the same
    image at the same rate, encode / decode."""
    peers = {(r["image"], r["rate"], r["codec"]): r for r in rows if r["codec"] in PEERS}
    for ours in rows:
        if ours["codec"] not in OURS:
            continue
        cells = []
        for name in PEERS:
            peer = peers.get((ours["image"], ours["rate"], name))
            cells.append("" if peer is None else "%s / %s" % (
                ratio(ours["enc_wall_s"], peer["enc_wall_s"]),
                ratio(ours["dec_wall_s"], peer["dec_wall_s"])))
        yield [ours["image"], ours["codec"], rate_label(ours["rate"])] + cells


def markdown_table(headings, rows, text_columns):
    widths = [max(len(str(row[i])) for row in [headings] + rows) for i in range(len(headings))]

    def line(cells):
        return "| " + " | ".join(
            str(c).ljust(w) if i < text_columns else str(c).rjust(w)
            for i, (c, w) in enumerate(zip(cells, widths))) + " |"

    rule = "|" + "|".join(
        "-" * (w + 1) + (":" if i >= text_columns else "-") for i, w in enumerate(widths)) + "|"
    return "\n".join([line(headings), rule] + [line(r) for r in rows])


# ---------------------------------------------------------------- plots

# Line style per codec: ours solid, the peers broken in their own ways.
STYLE = {"pyrapak": "lw 2 dt 1 pt 7", "pyrachrom": "lw 2 dt 1 pt 7", "pyrabinpak": "lw 2 dt 2 pt 5",
         "openjpeg": "lw 1 dt 3 pt 4", "openjpeg_mt": "lw 1 dt 3 pt 12", "grok": "lw 1 dt 5 pt 10",
         "openjph": "lw 1 dt 4 pt 6", "jpeg": "lw 1 dt (12,6,2,6) pt 8",
         "jpegxl_e1": "lw 1 dt (2,4) pt 14", "jpegxl_e7": "lw 1 dt (8,4) pt 3"}
# Same coding as OpenJPEG's, so the same curve: left off the quality plot.
SAME_CURVE = ("openjpeg_mt", "grok")


def write_data(points, work_dir, name):
    path = os.path.join(work_dir, name + ".dat")
    with open(path, "w") as f:
        for x, y in sorted(points):
            f.write("%r %r\n" % (x, y))
    return path


def panel(series, title):
    """A gnuplot plot command: series are (data file, title, codec, key of
    the colour)."""
    if not series:
        return "set title '%s (no data)'\nunset key\nplot [1:10] [1:10] NaN notitle\n" % title
    colours, clauses = {}, []
    for path, label, codec, key in series:
        colours.setdefault(key, len(colours) + 1)
        clauses.append("'%s' using 1:2 with linespoints lc %d %s title '%s' noenhanced"
                       % (path, colours[key], STYLE.get(codec, ""), label))
    return "set title '%s'\nset key\nplot " % title + ", \\\n  ".join(clauses) + "\n"


def size_class(row):
    return "large" if megapixels(row) >= 1.5 else "small"


RD_PANELS = [  # (title, which rows)
    ("Greyscale, 8-bit, up to 1 MP", lambda r: r["kind"] == "grey" and r.get("bits", "8") == "8"
     and size_class(r) == "small"),
    ("Greyscale, 8-bit photographs, 4 and 16 MP", lambda r: r["kind"] == "grey"
     and r.get("bits", "8") == "8" and size_class(r) == "large"),
    ("Greyscale, over 8 bits (PSNR peak 2^{bits} - 1)", lambda r: r["kind"] == "grey"
     and r.get("bits", "8") != "8"),
    ("Colour, up to 1 MP", lambda r: r["kind"] == "colour" and size_class(r) == "small"),
    ("Colour, 3 MP and over", lambda r: r["kind"] == "colour" and size_class(r) == "large"),
]


def rate_distortion_plot(rows, out_dir, work_dir):
    panels = []
    for number, (title, wanted) in enumerate(RD_PANELS):
        curves = {}
        for r in rows:
            if wanted(r) and r["rate"] != "0" and r["psnr_db"] != "inf" \
                    and r["codec"] not in SAME_CURVE:
                curves.setdefault((r["image"], r["codec"]), []).append(
                    (float(r["bpp"]), float(r["psnr_db"])))
        series = [(write_data(points, work_dir, "rd%d_%s_%s" % (number, image, codec)),
                   "%s %s" % (image, codec), codec, image)
                  for (image, codec), points in sorted(curves.items())]
        panels.append(panel(series, title))
    run_gnuplot([
        terminal(1800, 1000),
        "set output '%s'" % os.path.join(out_dir, "rate_distortion.png"),
        "set grid", "set key bottom right font ',8'",
        "set xlabel 'bits per pixel (coded file size)'", "set ylabel 'PSNR (dB)'",
        "set multiplot layout 2,3 title 'Quality against rate (solid: ours; "
        "OpenJPEG on all cores and Grok code as OpenJPEG does, so are left off)'",
    ] + panels + ["unset multiplot"])


THROUGHPUT_PANELS = [  # (title, kind, rate, step)
    ("Greyscale 8-bit, 1 bpp: encode", "grey", "1", "enc"),
    ("Greyscale 8-bit, lossless: encode", "grey", "0", "enc"),
    ("Colour, 1 bpp: encode", "colour", "1", "enc"),
    ("Greyscale 8-bit, 1 bpp: decode", "grey", "1", "dec"),
    ("Greyscale 8-bit, lossless: decode", "grey", "0", "dec"),
    ("Colour, 1 bpp: decode", "colour", "1", "dec"),
]


def throughput_plot(rows, out_dir, work_dir):
    panels = []
    for number, (title, kind, rate, step) in enumerate(THROUGHPUT_PANELS):
        curves = {}
        for r in rows:
            if r["kind"] == kind and r.get("bits", "8") == "8" and r["rate"] == rate:
                curves.setdefault(r["codec"], []).append((megapixels(r), throughput(r, step)))
        order = OURS + PEERS
        series = [(write_data(points, work_dir, "tp%d_%s" % (number, codec)), codec, codec, codec)
                  for codec, points in sorted(curves.items(), key=lambda c: order.index(c[0]))]
        panels.append(panel(series, title))
    run_gnuplot([
        terminal(1800, 1000),
        "set output '%s'" % os.path.join(out_dir, "throughput.png"),
        "set grid", "set logscale xy", "set key top left font ',8'",
        "set xlabel 'image size (megapixels)'", "set ylabel 'megapixels per second (whole process)'",
        "set multiplot layout 2,3 title 'Throughput against image size (solid: ours)'",
    ] + panels + ["unset multiplot"])


def terminal(width, height):
    result = subprocess.run(["gnuplot", "-e", "set terminal"], text=True, capture_output=True)
    if "pngcairo" in result.stdout + result.stderr:
        return "set terminal pngcairo size %d,%d font ',10'" % (width, height)
    return "set terminal png size %d,%d" % (width, height)


def run_gnuplot(lines):
    result = subprocess.run(["gnuplot"], input="\n".join(lines), text=True, capture_output=True)
    if result.returncode != 0:
        fail("gnuplot failed:\n" + result.stderr)


def report(csv_path, out_dir, work_dir):
    with open(csv_path, newline="") as f:
        rows = list(csv.DictReader(f))
    print("#### Every run\n")
    print(markdown_table(FIGURE_HEADINGS, list(figure_rows(rows)), 5))
    print("\n#### Our wall time over each peer's, encode / decode (below 1: ours is faster)\n")
    print(markdown_table(["image", "ours", "rate"] + list(PEERS), list(ratio_rows(rows)), 3))
    rate_distortion_plot(rows, out_dir, work_dir)
    throughput_plot(rows, out_dir, work_dir)


# ---------------------------------------------------------------- enlarge

def enlarge(source, lines, pixels, out, out_lines, out_pixels):
    """Bilinear doubling of a 3-byte raw image, cropped to the middle."""
    data = open(source, "rb").read()
    if len(data) != 3 * lines * pixels:
        fail("%s is not %d x %d x 3 bytes" % (source, lines, pixels))
    if not (0 < out_lines <= 2 * lines and 0 < out_pixels <= 2 * pixels):
        fail("an enlarged image is at most twice the original each way")
    top, left = (2 * lines - out_lines) // 2, (2 * pixels - out_pixels) // 2

    def taps(position, size):
        # Output sample n of a doubled line sits at (n + 0.5) / 2 - 0.5.
        x = max(0.0, (position + 0.5) / 2 - 0.5)
        first = min(int(x), size - 1)
        return first, min(first + 1, size - 1), x - first

    columns = [taps(left + j, pixels) for j in range(out_pixels)]
    result = bytearray()
    for i in range(out_lines):
        a, b, fy = taps(top + i, lines)
        row_a, row_b = 3 * a * pixels, 3 * b * pixels
        for c0, c1, fx in columns:
            for k in range(3):
                p = data[row_a + 3 * c0 + k] * (1 - fx) + data[row_a + 3 * c1 + k] * fx
                q = data[row_b + 3 * c0 + k] * (1 - fx) + data[row_b + 3 * c1 + k] * fx
                result.append(min(255, int(p * (1 - fy) + q * fy + 0.5)))
    with open(out, "wb") as f:
        f.write(result)


# ---------------------------------------------------------------- tiff, crop

def tiff(raw, lines, pixels, out):
    """A baseline TIFF: 8-bit grey, no compression, strips of 64 lines that
    follow the header and directory in order."""
    import struct
    strip_lines = 64
    strips = (lines + strip_lines - 1) // strip_lines
    entries = 10
    directory = 8
    offsets_at = directory + 2 + 12 * entries + 4
    counts_at = offsets_at + 4 * strips
    data_at = counts_at + 4 * strips
    row = pixels

    def entry(tag, kind, count, value):
        return struct.pack("<HHII", tag, kind, count, value)

    fields = [entry(256, 4, 1, pixels), entry(257, 4, 1, lines), entry(258, 3, 1, 8),
              entry(259, 3, 1, 1), entry(262, 3, 1, 1),
              entry(273, 4, strips, offsets_at if strips > 1 else data_at),
              entry(277, 3, 1, 1), entry(278, 4, 1, strip_lines),
              entry(279, 4, strips, counts_at if strips > 1 else lines * row),
              entry(284, 3, 1, 1)]
    counts = [min(strip_lines, lines - k * strip_lines) * row for k in range(strips)]
    offsets = [data_at + k * strip_lines * row for k in range(strips)]
    if offsets[-1] + counts[-1] >= 1 << 32:
        fail("a TIFF of this header holds less than 4 GiB")
    with open(raw, "rb") as source, open(out, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", directory))
        f.write(struct.pack("<H", entries) + b"".join(fields) + struct.pack("<I", 0))
        f.write(struct.pack("<%dI" % strips, *offsets))
        f.write(struct.pack("<%dI" % strips, *counts))
        copied = 0
        while copied < lines * row:
            block = source.read(min(1 << 24, lines * row - copied))
            if not block:
                fail("%s is shorter than %d x %d" % (raw, lines, pixels))
            f.write(block)
            copied += len(block)


def crop_raw(raw, lines, pixels, pel_bytes, top, left, crop_lines, crop_pixels, out):
    if not (0 <= top and top + crop_lines <= lines and 0 <= left and left + crop_pixels <= pixels):
        fail("the crop is not inside the image")
    with open(raw, "rb") as source, open(out, "wb") as f:
        for line in range(top, top + crop_lines):
            source.seek((line * pixels + left) * pel_bytes)
            f.write(source.read(crop_pixels * pel_bytes))


def beside(lines, pel_bytes, out, parts):
    """Joins raw images of the same height side by side."""
    sources = [(open(path, "rb"), int(pixels) * pel_bytes) for pixels, path in parts]
    with open(out, "ab") as f:
        for _ in range(lines):
            for source, row in sources:
                line = source.read(row)
                if len(line) != row:
                    fail("a part is shorter than %d lines" % lines)
                f.write(line)
    for source, _ in sources:
        source.close()


# ---------------------------------------------------------------- file report
#
# The goals the pyra file is measured against (doc/bench/file.md says why).
LOSSLESS_GOAL_PERCENT = 1.0   # lossless size over the single stream's
ONE_BPP_GOAL_DB = 0.2         # PSNR at 1 bpp under the single stream's
PREFIX_GOAL_DB = 0.3          # PSNR of prefixes under the single stream's
SCALING_GOAL = 1.8            # two threads over one
GROK_GOAL = 0.6               # lossless time over Grok's on every core
OPENJPEG_GOAL = 0.33          # lossless time over OpenJPEG's on one thread
OPENJPH_GOAL = 2.0            # 1 bpp time over OpenJPH's
MEMORY_GOAL = 1.0             # peak bytes per pixel, 30000 x 20000


def quality_lines(path):
    """file_bench's lines: {(what, tile, parameter): [fields...]}."""
    found = {}
    if not os.path.exists(path):
        return found
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields[0] == "lossless" or fields[0] == "head":
                found[(fields[0], int(fields[1]), "")] = fields[2:]
            else:
                found[(fields[0], int(fields[1]), fields[2])] = fields[3:]
    return found


def tiles_of(q):
    return sorted({tile for (_, tile, _) in q if tile > 0})


def params_of(q, what):
    return sorted({p for (w, _, p) in q if w == what}, key=float)


def db(value):
    return math.inf if value == "inf" else float(value)


def signed(value, digits=2):
    return ("%+." + str(digits) + "f") % value


class Quality:
    """The tiling costs of one image: differences of each tile side's file
    from the single stream (or from the single stream of another image, a
    crop, when this one is too large for one stream)."""

    def __init__(self, q, single=None):
        self.q = q
        self.single = q if single is None else single

    def lossless_percent(self, tile):
        file, single = self.q.get(("lossless", tile, "")), self.single.get(("lossless", 0, ""))
        if not file or not single:
            return None
        return 100 * (float(file[1]) / float(single[1]) - 1)  # in bits per pixel

    def rate_db(self, tile, rate):
        file, single = self.q.get(("rate", tile, rate)), self.single.get(("rate", 0, rate))
        if not file or not single:
            return None
        return db(file[1]) - db(single[1])

    def prefix_db(self, tile, divisor):
        p = self.q.get(("prefix", tile, divisor))
        if not p or len(p) < 3:
            return None
        return db(p[1]) - db(p[2])


def quality_table(q, single_label="single stream"):
    """Rows: the single stream's own figures, then each tile side's
    differences from it."""
    quality = Quality(q)
    rates, divisors = params_of(q, "rate"), sorted(params_of(q, "prefix"), key=lambda d: -float(d))
    has_lossless = ("lossless", 0, "") in q or any(w == "lossless" for (w, _, _) in q)
    headings = ["tile"]
    if has_lossless:
        headings += ["lossless bpp", "Δ size", "head bytes"]
    headings += ["PSNR %s bpp" % r for r in rates]
    headings += ["prefix 1/%s" % d for d in divisors]
    rows = []
    if rates and ("rate", 0, rates[0]) in q:
        row = [single_label]
        if has_lossless:
            row += [q[("lossless", 0, "")][1], "", ""]
        row += ["%.2f dB" % db(q[("rate", 0, r)][1]) for r in rates]
        row += ["(same bytes)" for _ in divisors]
        rows.append(row)
    for tile in tiles_of(q):
        row = [str(tile)]
        if has_lossless:
            percent = quality.lossless_percent(tile)
            row += [q[("lossless", tile, "")][1], "" if percent is None else signed(percent) + " %",
                    q[("head", tile, "")][0]]
        for r in rates:
            delta = quality.rate_db(tile, r)
            row.append("%.2f dB" % db(q[("rate", tile, r)][1]) if delta is None
                       else signed(delta) + " dB")
        for d in divisors:
            p = q[("prefix", tile, d)]
            delta = quality.prefix_db(tile, d)
            row.append("%.2f" % db(p[1]) + ("" if delta is None else " (%s)" % signed(delta)))
        rows.append(row)
    return markdown_table(headings, rows, 1)


def budget_note(q):
    """How much of a rate's budget (rate x pixels / 8 bytes, head included)
    each tile side's file leaves unused."""
    rates = params_of(q, "rate")
    rows = []
    for tile in tiles_of(q):
        row = [str(tile)]
        for r in rates:
            used = int(q[("rate", tile, r)][0])
            single = int(q[("rate", 0, r)][0]) if ("rate", 0, r) in q else used
            row.append("%.2f %%" % (100 * (1 - used / single)))
        rows.append(row)
    return ("Bytes of each rate's file short of the single stream's (which fills the "
            "budget):\n\n" + markdown_table(["tile"] + ["%s bpp" % r for r in rates], rows, 1))


def timed_jobs(work_dir, name):
    """The jobs of one timed set, each with its figures: a list of dicts."""
    meta = os.path.join(work_dir, "jobs_%s.meta" % name)
    figures = os.path.join(work_dir, "figures_%s.txt" % name)
    if not os.path.exists(meta) or not os.path.exists(figures):
        return []
    measured = {}
    with open(figures) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 5:
                measured[fields[0]] = [float(x) for x in fields[1:]]
    jobs = []
    with open(meta) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            job = dict(zip(["name", "label", "lines", "pixels", "codec", "tile", "rate",
                            "threads", "step", "coded"], fields))
            if job["name"] not in measured:
                continue
            job["wall"], job["cpu"], job["peak_kib"], job["best"] = measured[job["name"]]
            job["pixels_count"] = int(job["lines"]) * int(job["pixels"])
            jobs.append(job)
    return jobs


def find_job(jobs, **wanted):
    for job in jobs:
        if all(job.get(k) == str(v) for k, v in wanted.items()):
            return job
    return None


def mode_label(rate):
    return "lossless" if rate == "0" else rate + " bpp"


def b_per_px(job):
    return job["peak_kib"] * 1024 / job["pixels_count"]


def scaling(jobs, figure="wall", **key):
    """Wall time on one thread over two: of the medians, or with figure
    "best" of the shortest runs (the least touched by other loads)."""
    one = find_job(jobs, threads=1, **key)
    two = find_job(jobs, threads=2, **key)
    return one[figure] / two[figure] if one and two else None


def tile_timing_table(jobs):
    headings = ["tile", "mode", "enc 1T ms", "enc 2T ms", "enc 2T/1T", "dec 1T ms", "dec 2T ms",
                "dec 2T/1T", "B/px enc / dec (2T)"]
    rows = []
    tiles = sorted({int(j["tile"]) for j in jobs if j["codec"] == "pyra"})
    for tile in tiles:
        for rate in sorted({j["rate"] for j in jobs if j["codec"] == "pyra"}, key=float):
            row = [str(tile), mode_label(rate)]
            for step in ("enc", "dec"):
                one = find_job(jobs, codec="pyra", tile=tile, rate=rate, threads=1, step=step)
                two = find_job(jobs, codec="pyra", tile=tile, rate=rate, threads=2, step=step)
                row += [ms(one["wall"]) if one else "", ms(two["wall"]) if two else "",
                        "%.2f" % (one["wall"] / two["wall"]) if one and two else ""]
            enc = find_job(jobs, codec="pyra", tile=tile, rate=rate, threads=2, step="enc")
            dec = find_job(jobs, codec="pyra", tile=tile, rate=rate, threads=2, step="dec")
            row.append("%.2f / %.2f" % (b_per_px(enc), b_per_px(dec)) if enc and dec else "")
            rows.append(row)
    return markdown_table(headings, rows, 2)


def run_rows_table(jobs, codecs):
    headings = ["image", "codec", "tile", "mode", "threads", "enc ms", "enc CPU ms", "enc MP/s",
                "dec ms", "dec CPU ms", "dec MP/s", "B/px enc / dec", "bytes"]
    rows = []
    keys = []
    for j in jobs:
        key = (j["label"], j["codec"], j["tile"], j["rate"], j["threads"])
        if j["codec"] in codecs and key not in keys:
            keys.append(key)
    for label, codec, tile, rate, threads in keys:
        enc = find_job(jobs, label=label, codec=codec, tile=tile, rate=rate, threads=threads,
                       step="enc")
        dec = find_job(jobs, label=label, codec=codec, tile=tile, rate=rate, threads=threads,
                       step="dec")
        if not enc or not dec:
            continue
        mp = enc["pixels_count"] / 1e6
        size = os.path.getsize(enc["coded"]) if os.path.exists(enc["coded"]) else ""
        rows.append([label, codec, tile if tile != "0" else "", mode_label(rate), threads,
                     ms(enc["wall"]), ms(enc["cpu"]), "%.1f" % (mp / enc["wall"]),
                     ms(dec["wall"]), ms(dec["cpu"]), "%.1f" % (mp / dec["wall"]),
                     "%.2f / %.2f" % (b_per_px(enc), b_per_px(dec)), str(size)])
    return markdown_table(headings, rows, 5)


def library_table(path):
    """file_bench --time lines: the library's own encode and decode, one
    thread against several."""
    if not os.path.exists(path):
        return None
    times = {}
    counts = set()
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields[0] == "time":
                tile, rate, threads, step = fields[1:5]
                times[(tile, rate, int(threads), step)] = (float(fields[5]), float(fields[6]))
                counts.add(int(threads))
    many = max(counts)
    rows = []
    for tile, rate in sorted({(k[0], k[1]) for k in times}, key=lambda k: (int(k[0]), float(k[1]))):
        row = ["single stream" if tile == "0" else tile, mode_label(rate)]
        for step in ("encode", "decode"):
            one, n = times.get((tile, rate, 1, step)), times.get((tile, rate, many, step))
            if not one or not n:
                row += ["", "", ""]
                continue
            row += [ms(one[0]), ms(n[0]), "%.2f / %.2f" % (one[0] / n[0], one[1] / n[1])]
        rows.append(row)
    return markdown_table(["tile", "mode", "enc 1T ms", "enc %dT ms" % many,
                           "enc 1T/%dT (medians / shortest)" % many, "dec 1T ms",
                           "dec %dT ms" % many, "dec 1T/%dT (medians / shortest)" % many],
                          rows, 2)


def verdict(met):
    return "**met**" if met else "**not met**"


def worst_scaling(timing, tile, figure):
    scalings = [scaling(timing, figure, codec="pyra", tile=tile, rate=r, step=s)
                for r in ("0", "1") for s in ("enc", "dec")]
    scalings = [x for x in scalings if x is not None]
    return min(scalings) if scalings else None


def tile_goals(q4096, timing, tile):
    """(lossless %, 1 bpp dB, worst prefix dB, worst scaling of the medians,
    worst scaling of the shortest runs) of a tile side."""
    quality = Quality(q4096)
    prefixes = [quality.prefix_db(tile, d) for d in params_of(q4096, "prefix")]
    return (quality.lossless_percent(tile), quality.rate_db(tile, "1"),
            min(p for p in prefixes if p is not None),
            worst_scaling(timing, tile, "wall"), worst_scaling(timing, tile, "best"))


# Thread scalings closer than this are one: the quality decides.
SCALING_TIE = 0.05


def recommend(q4096, timing):
    """The tile side that meets the quality goals with the best worst-case
    thread scaling (of the shortest runs, the least touched by other loads),
    the better quality deciding between scalings within SCALING_TIE; with
    none meeting the goals, the one that misses them least."""
    candidates = []
    for tile in tiles_of(q4096):
        lossless, one_bpp, prefix, _, scale = tile_goals(q4096, timing, tile)
        misses = (max(0.0, lossless - LOSSLESS_GOAL_PERCENT) / LOSSLESS_GOAL_PERCENT
                  + max(0.0, -ONE_BPP_GOAL_DB - one_bpp) / ONE_BPP_GOAL_DB
                  + max(0.0, -PREFIX_GOAL_DB - prefix) / PREFIX_GOAL_DB)
        margin = (-lossless / LOSSLESS_GOAL_PERCENT + one_bpp / ONE_BPP_GOAL_DB
                  + prefix / PREFIX_GOAL_DB)
        candidates.append((misses, scale or 0.0, margin, tile))
    fewest = min(c[0] for c in candidates)
    candidates = [c for c in candidates if c[0] == fewest]
    top = max(c[1] for c in candidates)
    return max((c for c in candidates if c[1] >= top - SCALING_TIE), key=lambda c: c[2])[3]


def tile_goal_lines(q4096, tiles, tile, cores):
    """Each goal of the 4096 x 4096 image at one tile side, with its figure."""
    goals = []
    for rate in ("0", "1"):
        for step in ("enc", "dec"):
            x = scaling(tiles, codec="pyra", tile=tile, rate=rate, step=step)
            best = scaling(tiles, "best", codec="pyra", tile=tile, rate=rate, step=step)
            if x:
                goals.append("Two cores over one thread, %s %s: %.2f× of the medians, "
                             "%.2f× of the shortest runs (goal 1.8× or more): %s"
                             % (mode_label(rate), "encode" if step == "enc" else "decode",
                                x, best, verdict(x >= SCALING_GOAL)))
    for step, word in (("enc", "encode"), ("dec", "decode")):
        ours = find_job(tiles, codec="pyra", tile=tile, rate="0", threads=cores, step=step)
        for peer, goal in (("grok", GROK_GOAL), ("openjpeg", OPENJPEG_GOAL)):
            theirs = find_job(tiles, codec=peer, rate="0", step=step)
            if ours and theirs:
                x = ours["wall"] / theirs["wall"]
                goals.append("Lossless %s on every core over %s%s: %.3f (goal at most %g): %s"
                             % (word, peer, " on one thread" if peer == "openjpeg"
                                else " on every core", x, goal, verdict(x <= goal)))
        ours = find_job(tiles, codec="pyra", tile=tile, rate="1", threads=cores, step=step)
        theirs = find_job(tiles, codec="openjph", rate="1", step=step)
        if ours and theirs:
            x = ours["wall"] / theirs["wall"]
            goals.append("1 bpp %s on every core over OpenJPH: %.3f (goal at most %g): %s"
                         % (word, x, OPENJPH_GOAL, verdict(x <= OPENJPH_GOAL)))
    if q4096:
        lossless, one_bpp, prefix, _, _ = tile_goals(q4096, tiles, tile)
        goals.append("Tiling's cost, lossless size: %s %% (goal within %g %%): %s"
                     % (signed(lossless), LOSSLESS_GOAL_PERCENT,
                        verdict(lossless <= LOSSLESS_GOAL_PERCENT)))
        goals.append("Tiling's cost, PSNR at 1 bpp: %s dB (goal within %g dB): %s"
                     % (signed(one_bpp), ONE_BPP_GOAL_DB, verdict(one_bpp >= -ONE_BPP_GOAL_DB)))
        goals.append("Tiling's cost, worst prefix: %s dB (goal within %g dB): %s"
                     % (signed(prefix), PREFIX_GOAL_DB, verdict(prefix >= -PREFIX_GOAL_DB)))
    return goals


def file_report(work_dir):
    out = []
    say = out.append
    with open(os.path.join(work_dir, "context.txt")) as f:
        context = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    q = {label: quality_lines(os.path.join(work_dir, "q_%s.tsv" % label))
         for label in ("grey4096", "deep2048", "colour4096", "crop8192", "large")}
    tiles = timed_jobs(work_dir, "tiles")
    large = timed_jobs(work_dir, "large")
    memory = timed_jobs(work_dir, "memory")
    default_tile = int(context["default_tile"])
    cores = int(context["cores"])

    say("# The pyra file: what tiling costs, and how fast it codes")
    say("")
    say("Made by `scripts/bench_file.sh` (`make bench`) on %s from source %s, %s, %d cores. %s"
        % (context["date"], context.get("source", "?"), context["cpu"], cores,
           context.get("load", "")))
    say("")
    say(context["images"])
    say("")
    say("Quality: `file_bench` (bench/file_bench.cpp) codes each image in process through "
        "the C API, as a pyra file (`pyra_file_encode`) at each tile side and as a single "
        "stream (`pyra_encode_grey`, `pyra_encode_colour`), and decodes with `pyra_decode` "
        "at its default options (a prefix is decoded as a whole buffer, not `partial`). "
        "*Δ size*: the lossless file's size over the single lossless stream's. *PSNR r bpp*: "
        "both coded at rate r (the file's rate counts its head), decoded whole; the file's "
        "figure is its difference from the single stream's. *Prefix 1/n*: PSNR of the "
        "first 1/n of the lossless file, and in brackets its difference from the single "
        "lossless stream cut at the same byte count. *Head bytes*: the file's signature, "
        "header and table of segments.")
    say("")
    say("Time: whole `pyra` processes (`pyra encode in.pgm out.pyra --tile T --threads N "
        "[--rate 1]`, `pyra decode out.pyra out.pgm --threads N`) run by "
        "`bench_helper.py measure` in rounds with the peers, so that a change of load "
        "touches all alike: median wall and CPU time of %s timed runs after a warm-up "
        "(%s for the large image), peak resident memory of the warm-up in bytes per pixel. "
        "Timed at niceness %s%s."
        % (context["runs"], context["runs_large"], context.get("niceness", "0"),
           ", in a session group of that niceness, so that the other sessions' work (other "
           "developers' builds) yields the cores while a run goes"
           if context.get("priority") == "1" else
           ": ahead of this session's other work, but sharing the cores with other "
           "sessions' work (other developers' builds), so that a run on two threads gets "
           "about one core while another session is busy"))
    say("")

    if q["grey4096"]:
        say("## Tile side")
        say("")
        say("### 4096 × 4096, 8-bit grey")
        say("")
        say(quality_table(q["grey4096"]))
        say("")
        say(budget_note(q["grey4096"]))
        say("")
    if q["deep2048"]:
        say("### 2048 × 2048, 12 bits in 2-byte samples")
        say("")
        say(quality_table(q["deep2048"]))
        say("")
    if q["colour4096"]:
        say("### 4096 × 4096 colour at 1 bpp")
        say("")
        say(quality_table(q["colour4096"]))
        say("")
    if tiles:
        say("### Time by tile side, 4096 × 4096 8-bit grey, 1 and 2 threads")
        say("")
        say(tile_timing_table(tiles))
        say("")
        say("The writer codes, and the reader decodes, one row of tiles at a time on the "
            "threads and waits for the whole row before the next: with few tiles a row "
            "(4096 / tile of them) a row lasts as long as its slowest thread's share, so "
            "tiles of unequal cost in a row cost scaling. A file at a rate codes each tile "
            "at 4 times the rate and cuts the layers afterwards, so its encode does the work "
            "of one at 4 times the rate (here nearly the lossless one).")
        say("")
    library = library_table(os.path.join(work_dir, "time_library.tsv"))
    if library:
        say("### The library alone, 4096 × 4096 8-bit grey")
        say("")
        say("`file_bench --time`: `pyra_file_encode` and `pyra_decode` in process, no image "
            "file read or written, one thread and every core taking turns; median wall time "
            "of %s calls (load %s)." % (context["runs"], context.get("load_library", "?")))
        say("")
        say(library)
        say("")
    if q["grey4096"] and tiles:
        say("### The goals of the tile side, 4096 × 4096 8-bit grey")
        say("")
        say("Lossless size within %g %% of the single stream, PSNR at 1 bpp within %g dB, every "
            "prefix within %g dB, and the best thread scaling (the worst of encode and decode, "
            "lossless and 1 bpp, 2 threads over 1)."
            % (LOSSLESS_GOAL_PERCENT, ONE_BPP_GOAL_DB, PREFIX_GOAL_DB))
        say("")
        rows = []
        for tile in tiles_of(q["grey4096"]):
            lossless, one_bpp, prefix, scale, best = tile_goals(q["grey4096"], tiles, tile)
            rows.append([str(tile), signed(lossless) + " %", signed(one_bpp) + " dB",
                         signed(prefix) + " dB", "%.2f" % scale if scale else "",
                         "%.2f" % best if best else "",
                         "yes" if (lossless <= LOSSLESS_GOAL_PERCENT and one_bpp >= -ONE_BPP_GOAL_DB
                                   and prefix >= -PREFIX_GOAL_DB) else "no"])
        say(markdown_table(["tile", "Δ lossless size", "Δ PSNR 1 bpp", "worst Δ prefix",
                            "worst 1T/2T (medians)", "worst 1T/2T (shortest runs)",
                            "quality goals met"], rows, 1))
        say("")
        say("By these figures the tile side to take is **%d** (the library's default: %d): "
            "of the sides that meet the quality goals, the best worst-case scaling of the "
            "shortest runs, the better quality deciding between scalings within %.2f."
            % (recommend(q["grey4096"], tiles), default_tile, SCALING_TIE))
        say("")

    if tiles or large:
        say("## The pyra file at tile %d, one thread and every core" % default_tile)
        say("")
        rows_jobs = [j for j in tiles + large
                     if j["codec"] in ("pyra", "pyr") and j["tile"] in (str(default_tile), "0")
                     and j["threads"] in ("1", str(cores))]
        say(run_rows_table(rows_jobs, ("pyra", "pyr")))
        say("")
        say("`pyr`: the same image as one classic stream through the same command "
            "(`pyra encode in.pgm out.pyr`), for reference.")
        say("")
        scale_rows = []
        for label, jobs in (("4096×4096", tiles), ("large", large)):
            for rate in ("0", "1"):
                for step in ("enc", "dec"):
                    x = scaling(jobs, codec="pyra", tile=default_tile, rate=rate, step=step)
                    best = scaling(jobs, "best", codec="pyra", tile=default_tile, rate=rate,
                                   step=step)
                    if x:
                        scale_rows.append([label, mode_label(rate), step, "%.2f" % x,
                                           "%.2f" % best])
        if scale_rows:
            say("Thread scaling (wall time on 1 thread over 2), of the median runs and of "
                "the shortest:")
            say("")
            say(markdown_table(["image", "mode", "step", "medians", "shortest"], scale_rows, 3))
            say("")
    peers = [j for j in tiles if j["codec"] in ("grok", "openjpeg", "openjph")]
    if peers:
        say("## Against the peers, 4096 × 4096 8-bit grey")
        say("")
        say(context.get("peers", ""))
        say("")
        say(run_rows_table(peers, ("grok", "openjpeg", "openjph")))
        say("")
        rows = []
        for rate in ("0", "1"):
            ours_enc = find_job(tiles, codec="pyra", tile=default_tile, rate=rate,
                                threads=cores, step="enc")
            ours_dec = find_job(tiles, codec="pyra", tile=default_tile, rate=rate,
                                threads=cores, step="dec")
            for peer in ("grok", "openjpeg", "openjph"):
                e = find_job(peers, codec=peer, rate=rate, step="enc")
                d = find_job(peers, codec=peer, rate=rate, step="dec")
                if ours_enc and ours_dec and e and d:
                    rows.append([mode_label(rate), peer, e["threads"],
                                 "%.2f" % (ours_enc["wall"] / e["wall"]),
                                 "%.2f" % (ours_dec["wall"] / d["wall"])])
        say("Our wall time (tile %d, %d threads) over the peer's:" % (default_tile, cores))
        say("")
        say(markdown_table(["mode", "peer", "peer threads", "encode", "decode"], rows, 3))
        say("")

    if q["crop8192"] or q["large"]:
        say("## What tiling costs at %s" % context.get("large_size", "the large image"))
        say("")
        say(context.get("large_quality", ""))
        say("")
        if q["crop8192"]:
            say("The 8192 × 8192 crop, file at tile %d against its single stream:" % default_tile)
            say("")
            say(quality_table(q["crop8192"]))
            say("")
        if q["large"]:
            say("The whole image as a file (no single stream can hold it):")
            say("")
            say(quality_table(q["large"]))
            say("")

    if memory:
        say("## Peak memory, %s" % context.get("memory_size", ""))
        say("")
        say(context.get("memory_how", ""))
        say("")
        rows = []
        for j in memory:
            rows.append([j["label"].upper(), j["step"], j["threads"], "%.1f" % j["wall"],
                         "%.1f" % j["cpu"], "%.0f" % (j["peak_kib"] / 1024),
                         "%.3f" % b_per_px(j)])
        say(markdown_table(["file", "step", "threads", "wall s", "CPU s", "peak MiB", "B/px"],
                           rows, 3))
        from_tiff = find_job(memory, label="tiff", step="enc")
        from_pgm = find_job(memory, label="pgm", step="enc")
        if from_tiff and from_pgm and from_tiff["peak_kib"] > 2 * from_pgm["peak_kib"]:
            say("")
            say("The encode from TIFF holds %.0f MiB more than the same encode from PGM, which "
                "gives the same file: the pyra command opens TIFF input with libtiff's mode "
                "\"r\", which maps the whole file into memory, and the mapped pages it reads "
                "count in the resident set (mode \"rm\" reads without mapping). The writer "
                "itself holds what the PGM row shows."
                % ((from_tiff["peak_kib"] - from_pgm["peak_kib"]) / 1024))
        say("")

    say("## The goals")
    say("")
    chosen = [default_tile]
    if q["grey4096"] and tiles:
        best = recommend(q["grey4096"], tiles)
        if best != default_tile:
            chosen.append(best)
    for tile in chosen:
        say("At tile %d%s:" % (tile, " (the default)" if tile == default_tile
                               else " (the side these figures recommend)"))
        say("")
        for goal in tile_goal_lines(q["grey4096"], tiles, tile, cores):
            say("- " + goal)
        say("")
    for j in memory:
        x = b_per_px(j)
        say("- Peak memory, %s, %s %s: %.3f B/px (goal at most %g): %s"
            % (context.get("memory_size", ""), "encode from" if j["step"] == "enc"
               else "decode to", j["label"].upper(), x, MEMORY_GOAL,
               verdict(x <= MEMORY_GOAL)))
    notes = context.get("notes", "")
    if notes:
        say("")
        say(notes)
    print("\n".join(out))


def main(argv):
    if len(argv) == 6 and argv[1] == "measure":
        measure(int(argv[2]), float(argv[3]), argv[4], argv[5])
    elif len(argv) >= 6 and argv[1] == "psnr":
        psnr(argv[2], int(argv[3]), int(argv[4]), argv[5:])
    elif len(argv) == 4 and argv[1] == "bits":
        print(significant_bits(argv[2], int(argv[3])))
    elif len(argv) >= 7 and argv[1] == "search":
        search(int(argv[2]), argv[3], argv[4], argv[5], argv[6:])
    elif len(argv) == 4 and argv[1] == "qtables":
        qtables(float(argv[2]), argv[3])
    elif len(argv) == 3 and argv[1] == "quality-of-scale":
        print("%.1f" % quality_of_scale(float(argv[2])))
    elif len(argv) == 5 and argv[1] == "report":
        report(argv[2], argv[3], argv[4])
    elif len(argv) == 6 and argv[1] == "tiff":
        tiff(argv[2], int(argv[3]), int(argv[4]), argv[5])
    elif len(argv) == 11 and argv[1] == "crop":
        crop_raw(argv[2], *[int(a) for a in argv[3:10]], argv[10])
    elif len(argv) >= 7 and len(argv) % 2 == 1 and argv[1] == "beside":
        beside(int(argv[2]), int(argv[3]), argv[4], list(zip(argv[5::2], argv[6::2])))
    elif len(argv) == 3 and argv[1] == "file-report":
        file_report(argv[2])
    elif len(argv) == 8 and argv[1] == "enlarge":
        enlarge(argv[2], int(argv[3]), int(argv[4]), argv[5], int(argv[6]), int(argv[7]))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv)
