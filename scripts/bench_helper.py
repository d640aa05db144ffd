#!/usr/bin/env python3
"""Helper of bench.sh: times whole processes, computes PSNR, writes the table
and the rate-distortion plot. Standard library only.

  bench_helper.py measure RUNS LOG_DIR JOBS
      runs the jobs of the file JOBS (lines of NAME, then the command and its
      arguments, separated by tabs) in rounds: one warm-up round, RUNS timed
      rounds, one round under GNU time; prints per job "NAME wall_s cpu_s
      peak_kib" (median wall and CPU time, user + system) or "NAME failed".
      Each job's output goes to LOG_DIR/NAME.log.
  bench_helper.py psnr ORIGINAL_RAW SAMPLE_BYTES DECODED
      PSNR in dB of DECODED (raw, or PGM/PPM when named .pgm/.ppm) against the
      raw original, peak 255 for 1-byte samples and 65535 for 2-byte ones;
      "inf" when the two are identical.
  bench_helper.py report CSV OUT_DIR WORK_DIR
      prints the comparison table (Markdown) and draws
      OUT_DIR/rate_distortion.png with gnuplot, its data files in WORK_DIR.
  bench_helper.py enlarge RAW LINES PIXELS OUT LINES PIXELS
      writes OUT, a colour raw image of the second size made from the colour
      raw image RAW: doubled by bilinear interpolation, the middle part kept
      (the output at most twice the input each way).
"""
import csv
import math
import os
import statistics
import subprocess
import sys
import time

OURS = ("pyrapak", "pyrachrom", "pyrabinpak")
PEERS = ("openjpeg", "jpegxl")


def fail(message):
    sys.stderr.write("bench_helper: %s\n" % message)
    sys.exit(1)


# ---------------------------------------------------------------- measure

class Failed(Exception):
    pass


def run_once(command, log):
    """Runs command with no input and its output in log; returns wall seconds
    and the child's resource usage, as the kernel accounted it."""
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


def peak_kib(command, log):
    """Peak resident set of one run, taken by GNU time: a child started by
    this interpreter would report at least the interpreter's own size, since
    the kernel carries the high-water mark of the starting process across exec."""
    report = log + ".peak"
    run_once(["/usr/bin/time", "-f", "%M", "-o", report] + command, log)
    with open(report) as f:
        return int(f.read().split()[-1])


def measure(runs, log_dir, jobs_file):
    """Runs the jobs round by round, each job once per round in the listed
    order (so a decoder follows the encoder that feeds it), so that a change
    of the machine's load touches every job alike: a warm-up round, the timed
    rounds, then one round for peak memory. A job that fails is reported and
    dropped."""
    with open(jobs_file) as f:
        jobs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    walls = {job[0]: [] for job in jobs}
    cpus = {job[0]: [] for job in jobs}
    peaks = {}
    failed = set()

    def each_job(action):
        for name, *command in jobs:
            if name in failed:
                continue
            try:
                action(name, command, os.path.join(log_dir, name + ".log"))
            except Failed as error:
                sys.stderr.write("%s failed: %s\n" % (name, error))
                failed.add(name)

    def timed(name, command, log):
        wall, usage = run_once(command, log)
        walls[name].append(wall)
        cpus[name].append(usage.ru_utime + usage.ru_stime)

    def peak(name, command, log):
        peaks[name] = peak_kib(command, log)

    each_job(lambda name, command, log: run_once(command, log))
    for _ in range(runs):
        each_job(timed)
    each_job(peak)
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


def read_samples(path, sample_bytes):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith((".pgm", ".ppm")):
        data = pnm_samples(data)
    if sample_bytes == 1:
        return data
    return [(data[i] << 8) | data[i + 1] for i in range(0, len(data) - 1, 2)]


def psnr(original, sample_bytes, decoded):
    a = read_samples(original, sample_bytes)
    b = read_samples(decoded, sample_bytes)
    if len(a) != len(b):
        fail("%s has %d samples, %s has %d" % (original, len(a), decoded, len(b)))
    squared = sum((x - y) * (x - y) for x, y in zip(a, b))
    if squared == 0:
        print("inf")
        return
    peak = 255 if sample_bytes == 1 else 65535
    print("%.2f" % (10 * math.log10(peak * peak * len(a) / squared)))


# ---------------------------------------------------------------- report

def rate_label(rate):
    return "lossless" if rate == "0" else rate


def ms(seconds):
    return "%.1f" % (1000 * float(seconds))


def mib(kib):
    return "%.1f" % (int(kib) / 1024)


def ratio(ours, theirs):
    return "%.2f" % (float(ours) / float(theirs)) if float(theirs) > 0 else "-"


def ratios(ours, peer, step):
    """Our time over the peer's, wall then CPU."""
    return "%s / %s" % (ratio(ours[step + "_wall_s"], peer[step + "_wall_s"]),
                        ratio(ours[step + "_cpu_s"], peer[step + "_cpu_s"]))


def shown_psnr(value):
    return "exact" if value == "inf" else value


def table_rows(rows):
    """One row per program of ours and peer run on the same image at the same
    rate: our figures, theirs, and our time over theirs."""
    peers = {(r["image"], r["rate"], r["codec"]): r for r in rows if r["codec"] in PEERS}
    for ours in rows:
        if ours["codec"] not in OURS:
            continue
        for peer_name in PEERS:
            peer = peers.get((ours["image"], ours["rate"], peer_name))
            if peer is None:
                continue
            yield [
                ours["image"], ours["codec"], rate_label(ours["rate"]), peer_name,
                ms(ours["enc_wall_s"]), ms(peer["enc_wall_s"]), ratios(ours, peer, "enc"),
                ms(ours["dec_wall_s"]), ms(peer["dec_wall_s"]), ratios(ours, peer, "dec"),
                mib(ours["enc_peak_kib"]) + " / " + mib(ours["dec_peak_kib"]),
                mib(peer["enc_peak_kib"]) + " / " + mib(peer["dec_peak_kib"]),
                ours["bpp"], peer["bpp"], shown_psnr(ours["psnr_db"]), shown_psnr(peer["psnr_db"]),
            ]


HEADINGS = ["image", "ours", "rate", "peer",
            "enc ms ours", "enc ms peer", "enc ours/peer wall / CPU",
            "dec ms ours", "dec ms peer", "dec ours/peer wall / CPU",
            "MiB enc/dec ours", "MiB enc/dec peer",
            "bpp ours", "bpp peer", "PSNR ours", "PSNR peer"]
TEXT_COLUMNS = 4  # left-aligned; the figures are right-aligned


def markdown_table(rows):
    widths = [max(len(str(row[i])) for row in [HEADINGS] + rows) for i in range(len(HEADINGS))]

    def line(cells):
        return "| " + " | ".join(
            str(c).ljust(w) if i < TEXT_COLUMNS else str(c).rjust(w)
            for i, (c, w) in enumerate(zip(cells, widths))) + " |"

    rule = "|" + "|".join(
        "-" * (w + 1) + (":" if i >= TEXT_COLUMNS else "-") for i, w in enumerate(widths)) + "|"
    return "\n".join([line(HEADINGS), rule] + [line(r) for r in rows])


def write_series(rows, out_dir, kind):
    """One data file per lossy (image, codec) curve of the given image kind;
    returns (file, title) pairs for gnuplot."""
    series = {}
    for r in rows:
        if r["kind"] != kind or r["rate"] == "0" or r["psnr_db"] == "inf":
            continue
        series.setdefault((r["image"], r["codec"]), []).append((float(r["bpp"]), float(r["psnr_db"])))
    files = []
    for (image, codec), points in sorted(series.items()):
        name = os.path.join(out_dir, "rd_%s_%s.dat" % (image, codec))
        with open(name, "w") as f:
            for bpp, db in sorted(points):
                f.write("%s %s\n" % (bpp, db))
        files.append((name, "%s %s" % (image, codec), codec))
    return files


STYLE = {"pyrapak": "lw 2 pt 7", "pyrachrom": "lw 2 pt 7", "pyrabinpak": "lw 2 dt 2 pt 5",
         "openjpeg": "lw 1 dt 3 pt 4", "jpegxl": "lw 1 dt 4 pt 6"}


def plot_panel(files, title):
    if not files:
        return ("set title '%s (no data)'\nunset key\nplot [0:1] [0:1] NaN notitle\n" % title)
    colours = {}
    clauses = []
    for name, label, codec in files:
        image = label.split()[0]
        colours.setdefault(image, len(colours) + 1)
        clauses.append("'%s' using 1:2 with linespoints lc %d %s title '%s'"
                       % (name, colours[image], STYLE.get(codec, ""), label))
    return "set title '%s'\nset key bottom right\nplot " % title + ", \\\n  ".join(clauses) + "\n"


def plot(rows, out_dir, work_dir):
    grey = write_series(rows, work_dir, "grey")
    colour = write_series(rows, work_dir, "colour")
    script = "\n".join([
        "set terminal pngcairo size 1400,560 font ',10'" if has_cairo() else "set terminal png size 1400,560",
        "set output '%s'" % os.path.join(out_dir, "rate_distortion.png"),
        "set grid",
        "set xlabel 'bits per pixel (coded file size)'",
        "set ylabel 'PSNR (dB)'",
        "set multiplot layout 1,2",
        plot_panel(grey, "Greyscale: ours (solid: arithmetic coding, dashed: plain bits) vs OpenJPEG 9/7 (dotted)"),
        plot_panel(colour, "Colour: ours (solid) vs OpenJPEG 9/7 (dotted)"),
        "unset multiplot",
    ])
    result = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    if result.returncode != 0:
        fail("gnuplot failed:\n" + result.stderr)


def has_cairo():
    result = subprocess.run(["gnuplot", "-e", "set terminal"], text=True, capture_output=True)
    return "pngcairo" in result.stdout + result.stderr


def report(csv_path, out_dir, work_dir):
    with open(csv_path, newline="") as f:
        rows = list(csv.DictReader(f))
    print(markdown_table(list(table_rows(rows))))
    plot(rows, out_dir, work_dir)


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
    if len(argv) == 5 and argv[1] == "measure":
        measure(int(argv[2]), argv[3], argv[4])
    elif len(argv) == 5 and argv[1] == "psnr":
        psnr(argv[2], int(argv[3]), argv[4])
    elif len(argv) == 5 and argv[1] == "report":
        report(argv[2], argv[3], argv[4])
    elif len(argv) == 8 and argv[1] == "enlarge":
        enlarge(argv[2], int(argv[3]), int(argv[4]), argv[5], int(argv[6]), int(argv[7]))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv)
