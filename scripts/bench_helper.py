#!/usr/bin/env python3
"""Helper of bench.sh: times whole processes, computes PSNR, searches a
peer's setting for a file size, writes the tables and the plots. Standard
library only; numpy, where it can be imported, makes PSNR faster.

  bench_helper.py measure RUNS SLOW_S LOG_DIR JOBS
      runs the jobs of the file JOBS (lines of NAME, then the command and its
      arguments, separated by tabs) in rounds: a first round under GNU time,
      which warms up and takes each job's peak memory, then RUNS timed
      rounds. A job whose first run took SLOW_S seconds or more is timed by
      that run alone. Prints per job "NAME wall_s cpu_s peak_kib" (median
      wall and CPU time, user + system) or "NAME failed". Each job's output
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
            print("%s %.6f %.6f %d" % (name, statistics.median(walls[name]),
                                       statistics.median(cpus[name]), peaks[name]))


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
    elif len(argv) == 8 and argv[1] == "enlarge":
        enlarge(argv[2], int(argv[3]), int(argv[4]), argv[5], int(argv[6]), int(argv[7]))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv)
