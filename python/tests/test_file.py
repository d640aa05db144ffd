"""Pyra files from Python: pyra.encode(container=True), pyra.decode of
files whole, cut, at a rate, reduced and by region, pyra.read and
pyra.write on disk, pyra.info; and what each refuses."""
import errno
import os
import random
import re
import stat
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import pyra
from conftest import (astronaut, camera, camera_12bit, coins, forged_file,
                      psnr)


def tall_camera(lines, pixels):
    """The camera repeated down and across, cut to lines x pixels."""
    repeats = (-(-lines // 512), -(-pixels // 512))
    return np.tile(camera(), repeats)[:lines, :pixels].copy()


def noise(shape, dtype=np.uint8, seed=3):
    top = np.iinfo(dtype).max + 1
    return np.random.default_rng(seed).integers(0, top, shape).astype(dtype)


# name: image, kind, rate. Sides below each stream's smallest, 1 x 1, a
# thin strip, one taller than a tile is wide; 16 bits; colour and plain
# bits, which are lossy only.
ROUND_TRIPS = {
    "1x1": (lambda: camera()[:1, :1], "grey", 0),
    "100x100": (lambda: camera()[200:300, 200:300], "grey", 0),
    "7x300": (lambda: camera()[250:257, :300], "grey", 0),
    "1000x130": (lambda: tall_camera(1000, 130), "grey", 0),
    "uint16 noise 45x70": (lambda: noise((45, 70), np.uint16), "grey", 0),
    "uint16 12-bit 300x211": (lambda: camera_12bit()[:300, :211], "grey", 0),
    "colour 20x333": (lambda: astronaut()[100:120, :333], "colour", 3.0),
    "colour 1x1": (lambda: astronaut()[300:301, 300:301], "colour", 24.0),
    "plain 50x61": (lambda: coins()[:50, :61], "plain", 4.0),
}


@pytest.mark.parametrize("make,kind,rate", ROUND_TRIPS.values(),
                         ids=ROUND_TRIPS)
def test_any_size_round_trips_through_a_pyra_file(make, kind, rate):
    image = make()
    coded = pyra.encode(image, rate, codec=kind, container=True)
    assert pyra.is_file(coded) and coded.startswith(pyra.FILE_SIGNATURE)
    about = pyra.info(coded)
    height, width = image.shape[:2]
    assert (about["kind"], about["width"], about["height"]) == \
        (kind, width, height)
    assert about["container"] and about["complete"]
    assert about["file_bytes"] == len(coded)
    decoded = pyra.decode(coded, details=True)
    assert decoded.image.shape == image.shape
    assert decoded.image.dtype == image.dtype
    assert decoded.complete
    if rate == 0:
        np.testing.assert_array_equal(decoded.image, image)
    else:
        assert pyra.psnr(image, decoded.image) > 25


def test_tiles_cover_the_image_on_their_grid_and_bytes_never_depend_on_threads():
    image = tall_camera(1000, 600)
    coded = pyra.encode(image, container=True, tile=256)
    about = pyra.info(coded)
    assert about["tile"] == 256
    assert (about["tiles_down"], about["tiles_across"]) == (4, 3)
    np.testing.assert_array_equal(pyra.decode(coded, threads=None), image)
    for threads in (None, 2, 3):
        assert pyra.encode(image, container=True, tile=256,
                           threads=threads) == coded
    assert pyra.info(pyra.encode(image, container=True))["tile"] == \
        pyra.DEFAULT_TILE


def test_a_stream_is_coded_as_before_without_container():
    image = camera()
    assert pyra.encode(image, 1.0) == pyra.encode(image, 1.0,
                                                  container=False)
    assert not pyra.is_file(pyra.encode(image, 1.0))
    assert pyra.info(pyra.encode(image))["container"] is False


@pytest.fixture(scope="module")
def tiled():
    """Images in pyra files of tiles of 256: grey lossless, colour lossy;
    sides not multiples of the tile."""
    grey = tall_camera(600, 300)
    colour = np.vstack([astronaut(), astronaut()])[:600, :300].copy()
    return {
        "grey": pyra.encode(grey, container=True, tile=256),
        "colour": pyra.encode(colour, 2.0, container=True, tile=256),
    }


# x, y, width, height: inside one tile, across four, on the last pixel, a
# strip across the whole width, the whole image, odd corners.
REGIONS = [(10, 20, 30, 40), (200, 230, 90, 70), (299, 599, 1, 1),
           (0, 300, 300, 1), (0, 0, 300, 600), (13, 255, 257, 3),
           (255, 255, 2, 2), (1, 3, 1, 1)]


@pytest.mark.parametrize("kind", ["grey", "colour"])
@pytest.mark.parametrize("reduce", [0, 1, 2])
def test_a_region_is_the_crop_of_the_whole_decode(tiled, kind, reduce):
    coded = tiled[kind]
    whole = pyra.decode(coded, reduce=reduce)
    step = 2**reduce
    for x, y, width, height in REGIONS:
        part = pyra.decode(coded, region=(x, y, width, height), reduce=reduce)
        # The reduced samples the region covers, its ends rounded up.
        crop = whole[y // step:-(-(y + height) // step),
                     x // step:-(-(x + width) // step)]
        assert part.shape == crop.shape, (x, y, width, height)
        np.testing.assert_array_equal(part, crop)


@pytest.mark.parametrize("lines,pixels", [(700, 530), (1, 1), (3, 1000),
                                          (257, 255)])
def test_reduce_gives_sides_rounded_up_down_to_the_tiles_levels(lines, pixels):
    coded = pyra.encode(noise((lines, pixels)), container=True, tile=256)
    most = pyra.info(coded)["max_reduce"]
    assert 1 <= most <= pyra._pyra.MAX_REDUCE
    for reduce in range(most + 1):
        side = 2**reduce
        shape = (-(-lines // side), -(-pixels // side))
        assert pyra.decode(coded, reduce=reduce).shape == shape
    if most < pyra._pyra.MAX_REDUCE:
        with pytest.raises(pyra.PyraError,
                           match=f"reduce must be 0 to {most} "):
            pyra.decode(coded, reduce=most + 1)


def test_a_cut_file_decodes_what_it_holds_and_says_it_was_cut():
    image = tall_camera(600, 520)
    coded = pyra.encode(image, container=True, tile=256)
    about = pyra.info(coded)
    start = about["header_bytes"]
    assert 0 < start < len(coded)
    # Cut inside the header and table: refused, naming what was given.
    for length in (1, 8, start - 1):
        with pytest.raises(pyra.PyraError,
                           match=rf"\({length} bytes? given\)"):
            pyra.decode(coded[:length])
    quality = []
    for share in (0.1, 0.3, 0.6, 0.9):
        cut = coded[:start + int(share * (len(coded) - start))]
        decoded = pyra.decode(cut, details=True)
        assert not decoded.complete
        assert decoded.image.shape == image.shape
        assert not pyra.info(cut)["complete"]
        assert pyra.info(cut)["bytes_given"] == len(cut)
        quality.append(pyra.psnr(image, decoded.image))
    assert quality == sorted(quality) and quality[0] > 15
    assert pyra.decode(coded, details=True).complete


def test_a_rate_reads_that_prefix_of_the_file():
    image = tall_camera(520, 600)
    coded = pyra.encode(image, container=True, tile=256)
    for rate in (0.5, 1.0, 2.0):
        prefix = coded[:int(rate * image.size / 8)]
        np.testing.assert_array_equal(pyra.decode(coded, rate),
                                      pyra.decode(prefix))


def test_a_rate_codes_a_file_of_about_that_size():
    image = tall_camera(600, 520)
    for rate in (0.25, 1.0):
        coded = pyra.encode(image, rate, container=True, tile=256)
        assert 0.5 * rate * image.size / 8 < len(coded) <= \
            rate * image.size / 8 + 1
        assert pyra.info(coded)["rate"] == pytest.approx(rate)


def test_metadata_blocks_are_kept_in_order(tmp_path):
    blocks = [("icc", b"\x00profile\xff"), ("exif", b"Exif\0\0MM"),
              ("text", "caf\u00e9"), ("xmp", b"<x/>"), ("text", b"second")]
    coded = pyra.encode(camera()[:50, :60], container=True, metadata=blocks)
    assert pyra.info(coded)["metadata"] == [
        ("icc ", b"\x00profile\xff"), ("exif", b"Exif\0\0MM"),
        ("text", "caf\u00e9".encode()), ("xmp ", b"<x/>"),
        ("text", b"second")]
    path = tmp_path / "tagged.pyra"
    pyra.write(path, camera()[:50, :60], metadata=dict(blocks[:2]))
    assert pyra.info(path)["metadata"] == pyra.info(coded)["metadata"][:2]


# A file's metadata blocks, as a forger may write them: what info gives of
# them, or the refusal. Types of four known names are text; a type the
# format lets a reader skip (its first character lower case, bit 5 set) is
# skipped whatever its bytes; an unknown upper-case one refuses the file.
FORGED_METADATA = {
    "text not UTF-8": ([(b"text", b"caf\xe9\x00\xff")],
                       [("text", b"caf\xe9\x00\xff")]),
    "type not UTF-8": ([(b"\xe9xif", b"x"), (b"icc ", b"profile")],
                       [("icc ", b"profile")]),
    "type with a NUL": ([(b"ab\x00c", b"x")], []),
    "type of control bytes": ([(b"\x7f\x1b[H", b"x")], []),
    "type unknown, lower case": ([(b"zTXt", b"x"), (b"exif", b"MM")],
                                 [("exif", b"MM")]),
    "type unknown, upper case": ([(b"ZTXT", b"x")],
                                 ".*metadata this library must know"),
}


@pytest.mark.parametrize("blocks,outcome", FORGED_METADATA.values(),
                         ids=FORGED_METADATA)
def test_metadata_of_any_bytes_is_read_or_refused_never_misread(
        tmp_path, blocks, outcome):
    data = forged_file(300, 200, 256, blocks=blocks)
    path = tmp_path / "forged.pyra"
    path.write_bytes(data)
    for source in (data, path):
        if isinstance(outcome, str):
            with pytest.raises(pyra.PyraError, match=outcome):
                pyra.info(source)
            continue
        assert pyra.info(source)["metadata"] == outcome
    if not isinstance(outcome, str):
        assert pyra.read(path).shape == pyra.decode(data).shape == (200, 300)


def test_damaged_files_decode_or_raise_but_never_misread():
    coded = bytearray(pyra.encode(noise((300, 280)), 2.0, container=True,
                                  tile=256))
    rng = random.Random(17)
    for trial in range(200):
        damaged = bytearray(coded[:rng.randrange(1, len(coded))]
                            if trial % 3 == 0 else coded)
        for _ in range(rng.randrange(1, 4)):
            position = rng.randrange(len(damaged))
            damaged[position] ^= 1 << rng.randrange(8)
        try:
            image = pyra.decode(bytes(damaged))
        except pyra.PyraError:
            continue
        assert image.shape == (300, 280) and image.dtype == np.uint8


# --- On disk ---------------------------------------------------------------


def test_write_then_read_gives_the_encoded_file(tmp_path):
    image = tall_camera(900, 700)
    path = tmp_path / "camera.pyra"
    written = pyra.write(path, image, 1.5, tile=256, smoothing=2)
    coded = path.read_bytes()
    assert written == len(coded)
    assert coded == pyra.encode(image, 1.5, container=True, tile=256,
                                smoothing=2)
    np.testing.assert_array_equal(pyra.read(path), pyra.decode(coded))
    np.testing.assert_array_equal(pyra.read(str(path), reduce=2, rate=0.5),
                                  pyra.decode(coded, 0.5, reduce=2))
    assert [p.name for p in tmp_path.iterdir()] == ["camera.pyra"]


def test_read_takes_only_the_tiles_a_region_needs(tmp_path):
    image = tall_camera(1024, 1024)
    path = tmp_path / "big.pyra"
    pyra.write(path, image, tile=256)
    size = path.stat().st_size
    region = (300, 520, 100, 60)   # inside one of 16 tiles
    part = pyra.read(path, region=region, details=True)
    np.testing.assert_array_equal(part.image, image[520:580, 300:400])
    assert part.complete
    assert part.bytes_read < size / 4
    assert pyra.read(path, details=True).bytes_read >= size


def test_read_of_a_cut_file_says_it_was_cut(tmp_path):
    image = tall_camera(600, 600)
    coded = pyra.encode(image, container=True, tile=256)
    path = tmp_path / "cut.pyra"
    path.write_bytes(coded[:len(coded) // 2])
    decoded = pyra.read(path, details=True)
    assert not decoded.complete
    np.testing.assert_array_equal(decoded.image,
                                  pyra.decode(coded[:len(coded) // 2]))
    assert not pyra.info(path)["complete"]


def test_read_and_info_take_a_stream_s_file_whole(tmp_path):
    coded = pyra.encode(camera(), 1.0)
    path = tmp_path / "camera.pyr"
    path.write_bytes(coded)
    np.testing.assert_array_equal(pyra.read(path, reduce=1),
                                  pyra.decode(coded, reduce=1))
    assert pyra.info(path) == pyra.info(coded)
    assert pyra.info(path)["container"] is False
    with pytest.raises(pyra.PyraError, match="pyra files only"):
        pyra.read(path, region=(0, 0, 10, 10))


def test_write_replaces_a_file_keeping_its_mode_and_a_new_one_gets_the_umask(
        tmp_path):
    path = tmp_path / "image.pyra"
    path.write_bytes(b"old")
    path.chmod(0o640)
    pyra.write(path, camera()[:10, :10])
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert pyra.is_file(path.read_bytes())
    mask = os.umask(0o027)
    try:
        pyra.write(tmp_path / "new.pyra", camera()[:10, :10])
    finally:
        os.umask(mask)
    assert stat.S_IMODE((tmp_path / "new.pyra").stat().st_mode) == 0o640


# What write refuses before it creates anything: the old file stays.
REFUSED_WRITES = {
    "lossless colour": (lambda: astronaut()[:10, :10], {}, pyra.PyraError,
                        "the colour codec is lossy only"),
    "float samples": (lambda: np.zeros((5, 5), np.float32), {}, TypeError,
                      "float32"),
    "tile not a multiple": (lambda: camera(), {"tile": 300}, pyra.PyraError,
                            "tile must be a multiple of 256"),
    "metadata type too long": (lambda: camera(),
                               {"metadata": {"icc_p": b"x"}}, pyra.PyraError,
                               "a metadata type is a name of 1 to 4"),
}


@pytest.mark.parametrize("make,options,error,message",
                         REFUSED_WRITES.values(), ids=REFUSED_WRITES)
def test_a_refused_write_leaves_the_folder_as_it_was(tmp_path, make, options,
                                                     error, message):
    path = tmp_path / "image.pyra"
    path.write_bytes(b"old")
    with pytest.raises(error, match=message):
        pyra.write(path, make(), **options)
    assert [p.name for p in tmp_path.iterdir()] == ["image.pyra"]
    assert path.read_bytes() == b"old"


def test_a_write_that_fails_on_disk_leaves_no_file(tmp_path):
    """The file size limit stops the write half way: OSError, no
    temporary file, the old file as it was."""
    path = tmp_path / "image.pyra"
    path.write_bytes(b"old")
    script = textwrap.dedent(f"""
        import resource, signal, numpy, pyra
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
        image = numpy.random.default_rng(1).integers(0, 256, (400, 400))
        try:
            pyra.write({str(path)!r}, image.astype(numpy.uint8), tile=256)
        except OSError as error:
            print("refused", error.errno, error.filename)
    """)
    result = subprocess.run([sys.executable, "-c", script], check=True,
                            capture_output=True, text=True, env=os.environ)
    # The error names the file asked for, not a temporary one.
    assert result.stdout.split() == ["refused", str(errno.EFBIG), str(path)]
    assert [p.name for p in tmp_path.iterdir()] == ["image.pyra"]
    assert path.read_bytes() == b"old"


def test_write_never_overwrites_the_file_the_array_is_mapped_from(tmp_path):
    source = tmp_path / "source.raw"
    camera()[:64, :64].tofile(source)
    mapped = np.memmap(source, np.uint8, "r", shape=(64, 64))
    for array in (mapped, mapped[8:, 8:], np.asarray(mapped)):
        with pytest.raises(pyra.PyraError, match="mapped from"):
            pyra.write(source, array)
    assert source.read_bytes() == camera()[:64, :64].tobytes()
    assert [p.name for p in tmp_path.iterdir()] == ["source.raw"]


def test_write_into_a_missing_folder_raises_and_makes_nothing(tmp_path):
    path = tmp_path / "missing" / "image.pyra"
    with pytest.raises(FileNotFoundError) as raised:
        pyra.write(path, camera())
    assert raised.value.filename == str(path)
    assert list(tmp_path.iterdir()) == []


def _device(folder, name="null", minor=3):
    """A device of our own where one may be made (as root): a write that
    replaced it would not replace the system's. Else the system's, which a
    user who cannot make one cannot replace either."""
    path = folder / f"{name}.pyra"
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
    except OSError:
        return f"/dev/{name}"
    return path


def _fifo(folder):
    path = folder / "fifo.pyra"
    os.mkfifo(path)
    return path


def _link(folder):
    (folder / "target.pyra").write_bytes(b"old")
    (folder / "link.pyra").symlink_to("target.pyra")
    return folder / "link.pyra"


# name: makes the output in a folder, what it must stay (os.lstat), the
# file that holds the bytes written. As the pyra command writes outputs.
SPECIAL_OUTPUTS = {
    "device": (_device, stat.S_ISCHR, None),
    "named pipe": (_fifo, stat.S_ISFIFO, "read"),
    "symbolic link": (_link, stat.S_ISLNK, "target.pyra"),
}


@pytest.mark.parametrize("make,stays,holder", SPECIAL_OUTPUTS.values(),
                         ids=SPECIAL_OUTPUTS)
def test_write_puts_bytes_in_devices_pipes_and_what_links_lead_to(
        tmp_path, make, stays, holder):
    path = make(tmp_path)
    names = sorted(os.listdir(tmp_path))
    image = camera()[:60, :70]
    read = []

    def read_pipe():
        with open(path, "rb") as pipe:
            read.append(pipe.read())

    if holder == "read":
        # A pipe's writer waits for its reader; a daemon, in case the pipe
        # is replaced and it waits for ever.
        reader = threading.Thread(target=read_pipe, daemon=True)
        reader.start()
    written = pyra.write(path, image)
    if holder == "read":
        reader.join(timeout=60)
    assert stays(os.lstat(path).st_mode)
    assert sorted(os.listdir(tmp_path)) == names
    coded = pyra.encode(image, container=True)
    assert written == len(coded)
    if holder == "read":
        assert read == [coded]
    elif holder:
        assert (tmp_path / holder).read_bytes() == coded


def test_write_errors_name_the_file_given_and_the_system_s_reason(tmp_path):
    full = _device(tmp_path, "full", 7)
    with pytest.raises(OSError) as raised:
        pyra.write(full, camera())
    assert raised.value.errno == errno.ENOSPC
    assert raised.value.filename == str(full)
    assert str(raised.value) == \
        f"[Errno 28] No space left on device: '{full}'"
    assert stat.S_ISCHR(os.stat(full).st_mode)


def test_a_file_named_dash_is_a_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    written = pyra.write("-", camera()[:8, :8])
    assert (tmp_path / "-").stat().st_size == written


# --- Refusals ---------------------------------------------------------------

GREY = camera()[:40, :50]


def _file():
    return pyra.encode(GREY, container=True)


BAD_FILE_INPUT = {
    "tile 100": (lambda: pyra.encode(GREY, container=True, tile=100),
                 pyra.PyraError, "tile must be 256 to 8192, not 100"),
    "tile 1000": (lambda: pyra.encode(GREY, container=True, tile=1000),
                  pyra.PyraError,
                  "tile must be a multiple of 256 up to 8192, not 1000"),
    "tile 8448": (lambda: pyra.encode(GREY, container=True, tile=8448),
                  pyra.PyraError, "tile must be 256 to 8192, not 8448"),
    "tile True": (lambda: pyra.encode(GREY, container=True, tile=True),
                  TypeError,
                  "tile must be an integer from 256 to 8192, not True"),
    "tile without container": (lambda: pyra.encode(camera(), tile=256),
                               pyra.PyraError,
                               "tile and metadata belong to pyra files: "
                               "give container=True"),
    "psnr of a file": (lambda: pyra.encode(GREY, container=True, psnr=40),
                       pyra.PyraError,
                       r"a pyra file is coded at a rate \(or losslessly\): "
                       "psnr and bytes targets cut streams"),
    "container not a flag": (lambda: pyra.encode(GREY, container=1),
                             TypeError,
                             "container must be True or False, not 1"),
    "lossless plain file": (lambda: pyra.encode(GREY, codec="plain",
                                                container=True),
                            pyra.PyraError,
                            r"the plain codec is lossy only: give a rate "
                            r"above 0 \(the grey codec codes losslessly\)"),
    "side above": (lambda: pyra.encode(np.zeros((1, 2**20 + 1), np.uint8),
                                       container=True),
                   pyra.PyraError,
                   r"image of 1048577 x 1 pixels \(width x height\): a pyra "
                   "file takes sides of 1 to 1048576"),
    "no lines": (lambda: pyra.encode(np.zeros((0, 5), np.uint8),
                                     container=True),
                 pyra.PyraError,
                 r"image of 5 x 0 pixels \(width x height\): a pyra file "
                 "takes sides of 1 to 1048576"),
    "metadata a number": (lambda: pyra.encode(GREY, container=True,
                                              metadata={"text": 5}),
                          TypeError, "data must be a contiguous bytes-like "
                          "object .*, not int"),
    "metadata not pairs": (lambda: pyra.encode(GREY, container=True,
                                               metadata=["exif"]),
                           TypeError,
                           "metadata must be a dict or \\(type, bytes\\) "
                           "pairs, not 'exif'"),
    "region of a stream": (lambda: pyra.decode(pyra.encode(camera()),
                                               region=(0, 0, 8, 8)),
                           pyra.PyraError,
                           "a region decodes from pyra files only, not from "
                           "a stream: decode the whole image and slice it"),
    "region outside": (lambda: pyra.decode(_file(), region=(40, 0, 11, 5)),
                       pyra.PyraError,
                       r"region \(x, y, width, height\) \(40, 0, 11, 5\) "
                       r"reaches outside the image of 50 x 40 pixels "
                       r"\(width x height\)"),
    "region of three": (lambda: pyra.decode(_file(), region=(0, 0, 5)),
                        TypeError,
                        r"region must be \(x, y, width, height\), not "
                        r"\(0, 0, 5\)"),
    "region width 0": (lambda: pyra.decode(_file(), region=(0, 0, 0, 5)),
                       pyra.PyraError,
                       "region width must be 1 to 1048576, not 0"),
    "region x negative": (lambda: pyra.decode(_file(), region=(-1, 0, 5, 5)),
                          pyra.PyraError,
                          "region x must be 0 to 1048575, not -1"),
    "region float": (lambda: pyra.decode(_file(), region=(0, 0, 5.0, 5)),
                     TypeError,
                     "region width must be an integer from 1 to 1048576, "
                     "not 5.0"),
    "file read as colour": (lambda: pyra.decode(_file(), kind="colour"),
                            pyra.PyraError, "a grey pyra file, not colour"),
    "pixel limit": (lambda: pyra.decode(_file(), max_pixels=1999),
                    pyra.PyraError,
                    r"image of 50 x 40 pixels \(width x height\), 2000 in "
                    r"all: above max_pixels 1999"),
    "signature and noise": (lambda: pyra.decode(pyra.FILE_SIGNATURE +
                                                bytes(range(256)) * 4),
                            pyra.PyraError, ".+"),
    "info of noise": (lambda: pyra.info(b"\x01\x02" * 100), pyra.PyraError,
                      ".+"),
    "threads 257": (lambda: pyra.decode(_file(), threads=257),
                    pyra.PyraError, "threads must be 0 to 256, not 257"),
    "details not a flag": (lambda: pyra.decode(_file(), details="yes"),
                           TypeError,
                           "details must be True or False, not 'yes'"),
}


@pytest.mark.parametrize("attempt,error,message", BAD_FILE_INPUT.values(),
                         ids=BAD_FILE_INPUT)
def test_bad_file_input_is_refused_on_one_line(attempt, error, message):
    with pytest.raises(error) as raised:
        attempt()
    assert type(raised.value) in (error, pyra.PyraError)
    assert re.fullmatch(message, str(raised.value))


# A head of a few hundred bytes that asks for 4 gigapixels, and one just
# above the default limit of 2^28 pixels.
HUGE = forged_file(65536, 65536)
ABOVE = forged_file(16385, 16384)
DEFAULT_REFUSAL = (r"image of {} x {} pixels \(width x height\), {} in all: "
                   r"above the default limit of 268435456 pixels for {} "
                   r"coded bytes \(2\^28, or 4096 per coded byte beyond\); "
                   r"max_pixels=None lifts it")


def _read_from_disk(tmp_path, data, **options):
    path = tmp_path / "forged.pyra"
    path.write_bytes(data)
    return pyra.read(path, **options)


# what decodes, what it must give (an exception's message, or the image's
# shape). By default, the limit for the bytes at hand.
PIXEL_LIMITS = {
    "decode, 4 gigapixels": (
        lambda tmp: pyra.decode(HUGE),
        DEFAULT_REFUSAL.format(65536, 65536, 4294967296, 308)),
    "read, 4 gigapixels": (
        lambda tmp: _read_from_disk(tmp, HUGE),
        DEFAULT_REFUSAL.format(65536, 65536, 4294967296, 308)),
    "decode, one line above": (
        lambda tmp: pyra.decode(ABOVE),
        DEFAULT_REFUSAL.format(16385, 16384, 268451840, 76)),
    # Lifted, the decode goes on to check the out it was given, the last
    # check before it takes the image's memory.
    "decode, lifted": (
        lambda tmp: pyra.decode(ABOVE, max_pixels=None,
                                out=np.zeros((1, 1), np.uint8)),
        r"out must be a uint8 array of shape \(16384, 16385\), not uint8 "
        r"\(1, 1\)"),
    "decode, lifted by 0": (
        lambda tmp: pyra.decode(ABOVE, max_pixels=0,
                                out=np.zeros((1, 1), np.uint8)),
        r"out must be a uint8 array of shape \(16384, 16385\), not uint8 "
        r"\(1, 1\)"),
    "a region of 4 gigapixels": (
        lambda tmp: _read_from_disk(tmp, HUGE, region=(100, 200, 30, 20),
                                    threads=1),
        (20, 30)),
    "4 gigapixels reduced 8 times": (
        lambda tmp: pyra.decode(HUGE, reduce=8), (256, 256)),
}


@pytest.mark.parametrize("decode,outcome", PIXEL_LIMITS.values(),
                         ids=PIXEL_LIMITS)
def test_a_head_asking_for_more_pixels_than_its_bytes_justify_is_refused(
        tmp_path, decode, outcome):
    if isinstance(outcome, tuple):
        assert decode(tmp_path).shape == outcome
        return
    with pytest.raises(pyra.PyraError) as raised:
        decode(tmp_path)
    assert re.fullmatch(outcome, str(raised.value))


def test_the_default_limit_grows_with_the_coded_bytes():
    assert pyra.default_max_pixels(0) == 2**28
    assert pyra.default_max_pixels(2**16) == 2**28
    assert pyra.default_max_pixels(2**16 + 1) == 2**28 + 4096
    with pytest.raises(pyra.PyraError, match="coded_bytes must be 0 to"):
        pyra.default_max_pixels(-1)


def test_a_pixel_limit_above_the_region_decodes_it():
    coded = pyra.encode(tall_camera(600, 600), container=True, tile=256)
    part = pyra.decode(coded, region=(0, 0, 20, 10), max_pixels=2**20)
    assert part.shape == (10, 20)
    with pytest.raises(pyra.PyraError, match="max_pixels"):
        pyra.decode(coded, region=(0, 0, 20, 10), max_pixels=199)


def test_a_file_decodes_into_an_out_of_the_region_s_shape():
    coded = pyra.encode(camera_12bit()[:300, :300], container=True, tile=256)
    out = np.zeros((30, 20), np.uint16)
    assert pyra.decode(coded, region=(250, 240, 20, 30), out=out) is out
    np.testing.assert_array_equal(out, camera_12bit()[240:270, 250:270])
    wrong = np.full((300, 300), 7, np.uint16)
    with pytest.raises(pyra.PyraError, match=r"out must be a uint16 array "
                       r"of shape \(30, 20\)"):
        pyra.decode(coded, region=(250, 240, 20, 30), out=wrong)
    assert (wrong == 7).all()
