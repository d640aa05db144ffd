"""pyra.encode, pyra.decode and pyra.header against the C programs and
against themselves: same bytes, exact round trips, embedded prefixes, bad
input refused, threads."""
import concurrent.futures
import fractions
import random
import re
import warnings

import numpy as np
import pytest

import pyra
from conftest import (SAMPLES, astronaut, camera, camera_12bit, coins,
                      gradient_16bit, psnr)

# kind, sample, rate, smoothing: each kind at 8 and (grey, plain) 16 bits,
# lossless and lossy, a side not a multiple of 8, a smoothing value.
SAME_AS_PROGRAM = [
    ("grey", "camera", 0, 0),
    ("grey", "camera", 0.5, 0),
    ("grey", "coins", 1.0, 0),
    ("grey", "camera_12bit", 0, 0),
    ("grey", "gradient_16bit", 2.0, 3),
    ("colour", "astronaut", 1.0, 0),
    ("colour", "coffee", 0.25, 0),
    ("plain", "camera", 0.5, 0),
    ("plain", "camera_12bit", 1.0, 2),
]


@pytest.mark.parametrize("kind,sample,rate,smoothing", SAME_AS_PROGRAM)
def test_encode_gives_the_programs_bytes(run_program, kind, sample, rate,
                                          smoothing):
    image = SAMPLES[sample]()
    expected = run_program(kind, image, rate, smoothing)
    coded = pyra.encode(image, rate, codec=kind, smoothing=smoothing)
    assert coded == expected
    info = pyra.header(coded)
    height, width = image.shape[:2]
    assert (info["kind"], info["width"], info["height"]) == \
        (kind, width, height)
    # The library's names, kept for callers that use them.
    assert (info["lines"], info["pixels"]) == (height, width)
    assert info["bytes_per_sample"] == image.dtype.itemsize
    assert info["smoothing"] == smoothing


@pytest.mark.parametrize("sample", ["camera", "coins", "camera_12bit",
                                    "gradient_16bit"])
def test_lossless_round_trip_is_exact(sample):
    image = SAMPLES[sample]()
    decoded = pyra.decode(pyra.encode(image))
    assert decoded.dtype == image.dtype and decoded.shape == image.shape
    np.testing.assert_array_equal(decoded, image)


def test_noise_at_the_smallest_and_a_long_thin_size_round_trips():
    rng = np.random.default_rng(5)
    low = pyra.MIN_SIDE["grey"]
    for shape in [(low, low), (low, 1000)]:
        image = rng.integers(0, 65536, shape).astype(np.uint16)
        np.testing.assert_array_equal(pyra.decode(pyra.encode(image)), image)


@pytest.mark.parametrize("kind,image,peak", [
    ("grey", camera(), 255),
    ("grey", camera_12bit(), 4095),
    ("colour", astronaut(), 255),
    ("plain", coins(), 255),
])
def test_psnr_rises_with_rate(kind, image, peak):
    coded = pyra.encode(image, 4.0, codec=kind)
    quality = [psnr(pyra.decode(coded, rate), image, peak)
               for rate in (0.125, 0.5, 1.0, 2.0, 4.0)]
    assert quality == sorted(quality) and len(set(quality)) == len(quality)
    assert quality[0] > 15


def byte_budget(rate, lines, pixels):
    """The documented rule: rate over 8 / (lines x pixels) as a float,
    truncated, less one."""
    bits_per_byte = np.float32(8.0 / (lines * pixels))
    return int(float(np.float32(rate)) / float(bits_per_byte)) - 1


# A prefix of N bytes decoded as partial data gives the whole stream at a
# budget of N less this margin, within which the decoder's look-ahead stays.
PREFIX_MARGIN = 32


@pytest.mark.parametrize("kind,image", [
    ("grey", camera()), ("grey", coins()), ("grey", camera_12bit()),
    ("colour", astronaut()), ("plain", camera()),
])
def test_a_prefix_decodes_as_the_whole_stream_at_that_budget(kind, image):
    coded = pyra.encode(image, 2.0, codec=kind)
    for rate in (0.25, 1.0):
        end = byte_budget(rate, *image.shape[:2]) + PREFIX_MARGIN
        whole = pyra.decode(coded, rate)
        assert np.array_equal(pyra.decode(coded[:end], partial=True), whole)
        assert not np.array_equal(pyra.decode(coded[:end - 8], partial=True),
                                  whole)
        # Read as a whole stream, a prefix still decodes.
        assert pyra.decode(coded[:end]).shape == whole.shape
        # The bytes beyond are never read.
        tail = bytes(255 - b for b in coded[end:])
        assert np.array_equal(pyra.decode(coded[:end] + tail, rate), whole)


def test_every_buffer_type_and_out_decode_alike():
    image = camera_12bit()
    coded = pyra.encode(image, 1.0)
    expected = pyra.decode(coded)
    sources = [bytearray(coded), memoryview(coded),
               np.frombuffer(coded, np.uint8),
               memoryview(b"xx" + coded)[2:]]
    for source in sources:
        assert np.array_equal(pyra.decode(source), expected)
    out = np.full(image.shape, 7, np.uint16)
    assert pyra.decode(coded, out=out) is out
    assert np.array_equal(out, expected)


LAYOUTS = {
    "strided view": lambda a: a[::2, 1::2],
    "Fortran order": np.asfortranarray,
    "negative strides": lambda a: a[::-1, ::-1],
    "big-endian": lambda a: a.astype(a.dtype.newbyteorder(">")),
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS)
def test_any_layout_codes_as_its_contiguous_copy(layout):
    for image in (camera_12bit(), astronaut()):
        view = layout(image)
        plain = np.ascontiguousarray(view, view.dtype.newbyteorder("="))
        rate = 0 if image.ndim == 2 else 1.0
        assert pyra.encode(view, rate) == pyra.encode(plain, rate)


def _stream():
    return pyra.encode(camera(), 1.0)


GREY = np.zeros((128, 128), np.uint8)
LOW, HIGH = pyra.MIN_SIDE["grey"], pyra.MAX_SIDE

# What is tried and the exception it raises: always one of the two, with a
# message; never a crash or a misread image.
BAD_INPUT = {
    "float32":
        (lambda: pyra.encode(GREY.astype(np.float32)), TypeError),
    "int16":
        (lambda: pyra.encode(GREY.astype(np.int16)), TypeError),
    "uint32":
        (lambda: pyra.encode(GREY.astype(np.uint32)), TypeError),
    "bool":
        (lambda: pyra.encode(GREY.astype(bool)), TypeError),
    "colour uint16":
        (lambda: pyra.encode(np.zeros((128, 128, 3), np.uint16), 1),
         TypeError),
    "1-D":
        (lambda: pyra.encode(np.zeros(4096, np.uint8)), pyra.PyraError),
    "4-D":
        (lambda: pyra.encode(np.zeros((2, 64, 64, 3), np.uint8), 1),
         pyra.PyraError),
    "4 channels":
        (lambda: pyra.encode(np.zeros((128, 128, 4), np.uint8), 1),
         pyra.PyraError),
    "2-D as colour":
        (lambda: pyra.encode(GREY, 1, codec="colour"), pyra.PyraError),
    "unknown codec":
        (lambda: pyra.encode(GREY, codec="jpeg"), pyra.PyraError),
    "codec not a string":
        (lambda: pyra.encode(GREY, codec=3), TypeError),
    "lines below":
        (lambda: pyra.encode(np.zeros((LOW - 1, 200), np.uint8)),
         pyra.PyraError),
    "pixels below":
        (lambda: pyra.encode(np.zeros((200, LOW - 1), np.uint16)),
         pyra.PyraError),
    "lines above":
        (lambda: pyra.encode(np.zeros((HIGH + 1, LOW), np.uint8)),
         pyra.PyraError),
    "colour lines below":
        (lambda: pyra.encode(np.zeros((31, 100, 3), np.uint8), 1),
         pyra.PyraError),
    "nan rate":
        (lambda: pyra.encode(GREY, float("nan")), pyra.PyraError),
    "inf rate":
        (lambda: pyra.encode(GREY, float("inf")), pyra.PyraError),
    "negative rate":
        (lambda: pyra.encode(GREY, -1), pyra.PyraError),
    "rate a string":
        (lambda: pyra.encode(GREY, "1"), TypeError),
    "smoothing 8":
        (lambda: pyra.encode(GREY, smoothing=8), pyra.PyraError),
    "smoothing -1":
        (lambda: pyra.encode(GREY, smoothing=-1), pyra.PyraError),
    "smoothing not an integer":
        (lambda: pyra.encode(GREY, smoothing=1.5), TypeError),
    "lossless colour":
        (lambda: pyra.encode(np.zeros((64, 64, 3), np.uint8), 0),
         pyra.PyraError),
    "lossless plain":
        (lambda: pyra.encode(GREY, 0, codec="plain"), pyra.PyraError),
    "empty stream":
        (lambda: pyra.decode(b""), pyra.PyraError),
    "cut header":
        (lambda: pyra.decode(_stream()[:3]), pyra.PyraError),
    "random bytes":
        (lambda: pyra.decode(bytes(random.Random(1).getrandbits(8)
                               for _ in range(2000))), pyra.PyraError),
    "all ones":
        (lambda: pyra.decode(b"\xff" * 64), pyra.PyraError),
    "an integer":
        (lambda: pyra.decode(12345), TypeError),
    "a list":
        (lambda: pyra.decode([1, 2, 3]), TypeError),
    "strided memoryview":
        (lambda: pyra.decode(memoryview(_stream())[::2]), TypeError),
    "decode nan rate":
        (lambda: pyra.decode(_stream(), float("nan")), pyra.PyraError),
    "decode negative rate":
        (lambda: pyra.decode(_stream(), -0.5), pyra.PyraError),
    "grey read as colour":
        (lambda: pyra.decode(_stream(), kind="colour"), pyra.PyraError),
    "unknown kind":
        (lambda: pyra.decode(_stream(), kind="png"), pyra.PyraError),
    "out wrong shape":
        (lambda: pyra.decode(_stream(), out=np.empty((512, 511), np.uint8)),
         pyra.PyraError),
    "out wrong dtype":
        (lambda: pyra.decode(_stream(), out=np.empty((512, 512), np.uint16)),
         pyra.PyraError),
    "out extra axis":
        (lambda: pyra.decode(_stream(), out=np.empty((512, 512, 1), np.uint8)),
         pyra.PyraError),
    "out strided":
        (lambda: pyra.decode(_stream(),
                             out=np.empty((512, 1024), np.uint8)[:, ::2]),
         pyra.PyraError),
    "out read-only":
        (lambda: pyra.decode(_stream(), out=_read_only()), pyra.PyraError),
    "out a bytearray":
        (lambda: pyra.decode(_stream(), out=bytearray(512 * 512)), TypeError),
    "header of zeros":
        (lambda: pyra.header(b"\x00" * 10), pyra.PyraError),
}


def _read_only():
    out = np.empty((512, 512), np.uint8)
    out.flags.writeable = False
    return out


@pytest.mark.parametrize("attempt,error", BAD_INPUT.values(), ids=BAD_INPUT)
def test_bad_input_raises_a_clear_error(attempt, error):
    with pytest.raises(error) as raised:
        attempt()
    assert str(raised.value)


def test_pyra_error_is_a_value_error_with_the_library_message():
    assert issubclass(pyra.PyraError, ValueError)
    with pytest.raises(ValueError, match=r"\S"):
        pyra.encode(np.zeros((LOW - 1, LOW), np.uint8))


def test_damaged_streams_decode_or_raise_but_never_misread():
    """Cut and flipped streams: an image of the header's shape or PyraError;
    the interpreter survives every one."""
    coded = bytearray(pyra.encode(camera_12bit()[:128, :160]))
    rng = random.Random(13)
    for trial in range(300):
        damaged = bytearray(coded[:rng.randrange(1, len(coded))]
                            if trial % 3 == 0 else coded)
        for _ in range(rng.randrange(1, 4)):
            position = rng.randrange(len(damaged))
            damaged[position] ^= 1 << rng.randrange(8)
        try:
            image = pyra.decode(bytes(damaged))
        except pyra.PyraError:
            continue
        info = pyra.header(bytes(damaged))
        assert image.shape[:2] == (info["lines"], info["pixels"])


def test_threads_give_the_bytes_of_one_call_at_a_time():
    jobs = [(image, rate, kind) for image, kind in
            [(camera(), "grey"), (camera_12bit(), "grey"),
             (astronaut(), "colour"), (coins(), "plain")]
            for rate in ((0, 0.5) if kind == "grey" else (0.5, 2.0))]
    alone = [pyra.encode(image, rate, codec=kind)
             for image, rate, kind in jobs]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda job: pyra.encode(job[0], job[1],
                                                         codec=job[2]),
                                 jobs * 3))
        decoded = list(pool.map(pyra.decode, alone * 2))
    assert together == alone * 3
    for image, first, second in zip(jobs, decoded, decoded[len(alone):]):
        assert np.array_equal(first, second)
        assert first.shape == image[0].shape


@pytest.mark.parametrize("kind, image, rate", [
    ("grey", lambda: camera(), 0), ("grey", lambda: camera_12bit(), 1.0),
    ("colour", lambda: astronaut(), 1.0), ("plain", lambda: coins(), 1.0)])
def test_threads_inside_a_call_move_no_byte(kind, image, rate):
    pixels = image()
    coded = pyra.encode(pixels, rate, codec=kind, threads=1)
    for threads in (2, 7):
        assert pyra.encode(pixels, rate, codec=kind, threads=threads) == coded
        assert np.array_equal(pyra.decode(coded, threads=threads),
                              pyra.decode(coded, threads=1))


@pytest.mark.parametrize("threads", [-1, 257])
def test_thread_counts_out_of_range_are_refused(threads):
    with pytest.raises(pyra.PyraError, match="threads"):
        pyra.encode(camera(), 1.0, threads=threads)
    with pytest.raises(pyra.PyraError, match="threads"):
        pyra.decode(pyra.encode(camera(), 1.0), threads=threads)


# One rule for every kind: a rate beyond what the image can use codes (and
# reads) all there is, a tiny positive one the smallest stream. Rates reach
# the library as doubles: 3.5e38 and 1e-46 have no float32 of their own.
HUGE_RATES = [1e6, 3.4e38, 3.5e38, 1e300, 2**1000, 10**400]
TINY_RATES = [1e-6, 1e-30, 1e-46, 5e-324]
KINDS_OF_IMAGE = {"grey": camera, "colour": astronaut, "plain": camera}


@pytest.mark.parametrize("kind", KINDS_OF_IMAGE)
def test_huge_rates_code_and_read_all_there_is(kind):
    image = KINDS_OF_IMAGE[kind]()
    everything = pyra.encode(image, 1e4, codec=kind)
    assert psnr(pyra.decode(everything), image, 255) > 45
    for rate in HUGE_RATES:
        assert pyra.encode(image, rate, codec=kind) == everything, rate
        assert np.array_equal(pyra.decode(everything, rate),
                              pyra.decode(everything)), rate


@pytest.mark.parametrize("kind", KINDS_OF_IMAGE)
def test_tiny_rates_give_the_smallest_stream(kind):
    image = KINDS_OF_IMAGE[kind]()
    smallest = [pyra.encode(image, rate, codec=kind) for rate in TINY_RATES]
    assert smallest == smallest[:1] * len(smallest)
    assert len(smallest[0]) < len(pyra.encode(image, 0.01, codec=kind))
    coded = pyra.encode(image, 1.0, codec=kind)
    previews = [pyra.decode(coded, rate) for rate in TINY_RATES]
    for preview in previews:
        assert np.array_equal(preview, previews[0])
        assert preview.shape == image.shape


@pytest.mark.parametrize("kind,image", [("colour", astronaut()),
                                        ("plain", camera())])
def test_rate_zero_on_a_lossy_codec_points_to_lossless(kind, image):
    with pytest.raises(pyra.PyraError,
                       match=f"{kind} codec is lossy only.*grey codec codes "
                             "losslessly"):
        pyra.encode(image, 0, codec=kind)


def test_rate_zero_on_grey_is_lossless():
    image = camera_12bit()
    assert np.array_equal(pyra.decode(pyra.encode(image, 0)), image)


# kind, sample, the pyra command's target option: each kind, 8 and 16 bits,
# a PSNR and a byte count, one beyond the whole stream.
SAME_AS_COMMAND = [
    ("grey", "camera", ["--psnr", "38"]),
    ("grey", "camera_12bit", ["--psnr", "45.25"]),
    ("grey", "gradient_16bit", ["--bytes", "5000"]),
    ("colour", "astronaut", ["--psnr", "33.5"]),
    ("colour", "coffee", ["--bytes", "20000"]),
    ("plain", "coins", ["--psnr", "36"]),
    ("plain", "camera_12bit", ["--bytes", "99999999"]),
]

# The whole stream a target is cut from: lossless grey, the lossy codecs at
# twice the original's bits per pixel.
WHOLE_RATE = {("grey", 1): 0, ("grey", 2): 0, ("colour", 1): 48,
              ("plain", 1): 16, ("plain", 2): 32}


def _target_of(option):
    name, value = option
    return {"psnr": float(value)} if name == "--psnr" else \
        {"bytes": int(value)}


def _library_target(kind, image, target):
    """What the library gives for a target, cut from its whole stream."""
    whole = pyra.encode(image, WHOLE_RATE[kind, image.dtype.itemsize],
                        codec=kind)
    if "bytes" in target:
        return whole[:target["bytes"]]
    prefix, _ = pyra._pyra.prefix_for_psnr(whole, image, target["psnr"], 1)
    return whole[:prefix]


@pytest.mark.parametrize("kind,sample,option", SAME_AS_COMMAND)
def test_targets_give_the_pyra_command_s_bytes(pyra_command, kind, sample,
                                               option):
    image = SAMPLES[sample]()
    coded = pyra.encode(image, codec=kind, **_target_of(option))
    expected = pyra_command(kind, image, option)
    if expected is None:  # the command is not built
        expected = _library_target(kind, image, _target_of(option))
    assert coded == expected


# kind, image, target dB, the peak PSNR is measured against: 8 bits, 12 in
# 16 and all 16, each kind.
PSNR_TARGETS = [
    ("grey", camera(), 38, 255),
    ("grey", camera_12bit(), 45.25, 4095),
    ("grey", gradient_16bit(), 60, 65535),
    ("colour", astronaut(), 33.5, 255),
    ("plain", coins(), 36, 255),
]


@pytest.mark.parametrize("kind,image,target,peak", PSNR_TARGETS)
def test_a_psnr_target_is_met_and_one_byte_less_misses_it(kind, image,
                                                          target, peak):
    coded = pyra.encode(image, codec=kind, psnr=target)
    decoded = pyra.decode(coded)
    reached = pyra.psnr(image, decoded)
    assert reached >= target
    assert reached == pytest.approx(psnr(image, decoded, peak), rel=1e-9)
    assert pyra.psnr(image, pyra.decode(coded[:-1])) < target


def test_the_highest_target_on_grey_is_the_image_exactly():
    image = camera_12bit()
    coded = pyra.encode(image, psnr=1000)
    assert np.array_equal(pyra.decode(coded), image)
    assert pyra.psnr(image, pyra.decode(coded)) == float("inf")
    assert not np.array_equal(pyra.decode(coded[:-1]), image)


@pytest.mark.parametrize("kind,image", [("grey", camera_12bit()),
                                        ("colour", astronaut()),
                                        ("plain", coins())])
def test_bytes_gives_exactly_that_many_bytes_of_the_whole_stream(kind, image):
    whole = pyra.encode(image, codec=kind, bytes=2**64 - 1)
    if kind == "grey":
        assert whole == pyra.encode(image)  # the lossless stream
    for size in (1, 31, 5000, len(whole) - 1):
        coded = pyra.encode(image, codec=kind, bytes=size)
        assert len(coded) == size and whole.startswith(coded)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # all there is: no warning
        assert pyra.encode(image, codec=kind, bytes=len(whole) + 1) == whole


@pytest.mark.parametrize("layout,image", [
    (LAYOUTS["big-endian"], camera_12bit()),
    (LAYOUTS["Fortran order"], astronaut()),
    (LAYOUTS["negative strides"], coins()),
])
def test_a_target_codes_any_layout_as_its_contiguous_copy(layout, image):
    expected = pyra.encode(np.ascontiguousarray(layout(image)), psnr=40)
    assert pyra.encode(layout(image), psnr=40) == expected


def test_a_target_out_of_reach_warns_and_gives_the_whole_stream(monkeypatch):
    """Every codec's whole stream of these samples is exact; a stream at a
    low rate stands in for a whole one that cannot reach the target."""
    image = astronaut()
    low = pyra.encode(image, 0.5)
    monkeypatch.setattr(pyra._pyra, "encode", lambda *arguments: low)
    reached = pyra.psnr(image, pyra.decode(low))
    with pytest.warns(UserWarning) as caught:
        coded = pyra.encode(image, psnr=60)
    assert coded == low
    assert [str(warning.message) for warning in caught] == [
        f"psnr 60.00 dB is out of reach of the colour codec on this image: "
        f"the whole stream, its best, reaches {reached:.2f} dB"]
    assert caught[0].filename == __file__  # the caller's line


def test_psnr_is_infinite_for_equal_images_and_measured_from_the_original():
    image = camera_12bit()
    assert pyra.psnr(image, image.copy()) == float("inf")
    brighter = image + np.uint16(16)  # its peak 8191, not the original's 4095
    assert pyra.psnr(image, brighter) == pytest.approx(20 * np.log10(4095 / 16))
    assert pyra.psnr(brighter, image) == pytest.approx(20 * np.log10(8191 / 16))


# A call, the exception and what its one-line message must say: the
# parameter, its range and the value given.
BAD_PARAMETER = {
    "smoothing 2**40": (lambda: pyra.encode(GREY, smoothing=2**40),
                        pyra.PyraError,
                        "smoothing must be 0 to 7, not 1099511627776"),
    "smoothing 10**400": (lambda: pyra.encode(GREY, smoothing=10**400),
                          pyra.PyraError,
                          "smoothing must be 0 to 7, not an integer of 401 "
                          "digits"),
    "smoothing True": (lambda: pyra.encode(GREY, smoothing=True), TypeError,
                       "smoothing must be an integer from 0 to 7, not True"),
    "smoothing 2.0": (lambda: pyra.encode(GREY, smoothing=2.0), TypeError,
                      "smoothing must be an integer from 0 to 7, not 2.0"),
    "smoothing numpy -3": (lambda: pyra.encode(GREY, smoothing=np.int64(-3)),
                           pyra.PyraError, "smoothing must be 0 to 7, not -3"),
    "threads 2**63": (lambda: pyra.encode(GREY, threads=2**63),
                      pyra.PyraError,
                      "threads must be 0 to 256, not 9223372036854775808"),
    "threads False": (lambda: pyra.encode(GREY, threads=False), TypeError,
                      "threads must be an integer from 0 to 256, not False"),
    "threads nan": (lambda: pyra.decode(_stream(), threads=float("nan")),
                    TypeError,
                    "threads must be an integer from 0 to 256, not nan"),
    "decode threads -1": (lambda: pyra.decode(_stream(), threads=-1),
                          pyra.PyraError, "threads must be 0 to 256, not -1"),
    "reduce 9": (lambda: pyra.decode(_stream(), reduce=9), pyra.PyraError,
                 "reduce must be 0 to 8, not 9"),
    "reduce 2**64": (lambda: pyra.decode(_stream(), reduce=2**64),
                     pyra.PyraError,
                     "reduce must be 0 to 8, not 18446744073709551616"),
    "reduce 1.0": (lambda: pyra.decode(_stream(), reduce=1.0), TypeError,
                   "reduce must be an integer from 0 to 8, not 1.0"),
    "reduce True": (lambda: pyra.decode(_stream(), reduce=True), TypeError,
                    "reduce must be an integer from 0 to 8, not True"),
    "reduce beyond the levels": (lambda: pyra.decode(_stream(), reduce=8),
                                 pyra.PyraError,
                                 r"reduce must be 0 to \d \(the stream's "
                                 r"levels\), not 8"),
    "max_pixels -1": (lambda: pyra.decode(_stream(), max_pixels=-1),
                      pyra.PyraError,
                      "max_pixels must be 0 to 18446744073709551615, not -1"),
    "max_pixels 2**64": (lambda: pyra.decode(_stream(), max_pixels=2**64),
                         pyra.PyraError,
                         "max_pixels must be 0 to 18446744073709551615, not "
                         "18446744073709551616"),
    "max_pixels 1e6": (lambda: pyra.decode(_stream(), max_pixels=1e6),
                       TypeError,
                       "max_pixels must be an integer from 0 to "
                       "18446744073709551615, not 1000000.0"),
    "rate True": (lambda: pyra.encode(GREY, True), TypeError,
                  "rate must be a number of bits per pixel, not True"),
    "rate numpy bool": (lambda: pyra.decode(_stream(), np.bool_(True)),
                        TypeError,
                        "rate must be a number of bits per pixel, not "
                        "(np.)?True"),
    "rate nan": (lambda: pyra.encode(GREY, float("nan")), pyra.PyraError,
                 "rate must be a finite number of bits per pixel, 0 or more, "
                 "not nan"),
    "rate -inf": (lambda: pyra.decode(_stream(), float("-inf")),
                  pyra.PyraError,
                  "rate must be a finite number of bits per pixel, 0 or more, "
                  "not -inf"),
    "rate -10**400": (lambda: pyra.encode(GREY, -10**400), pyra.PyraError,
                      "rate must be a finite .*, not an integer of 402 "
                      "digits"),
    "partial a string": (lambda: pyra.decode(_stream(), partial="no"),
                         TypeError, "partial must be True or False, not 'no'"),
    "kind a number": (lambda: pyra.decode(_stream(), kind=1), TypeError,
                      "kind must be None, 'grey', 'colour' or 'plain', not 1"),
    "psnr 0": (lambda: pyra.encode(GREY, psnr=0), pyra.PyraError,
               "psnr must be a number of dB above 0, up to 1000, not 0"),
    "psnr 1000.5": (lambda: pyra.encode(GREY, psnr=1000.5), pyra.PyraError,
                    "psnr must be a number of dB above 0, up to 1000, not "
                    "1000.5"),
    "psnr just above 1000 as a fraction":
        (lambda: pyra.encode(GREY, psnr=1000 + fractions.Fraction(1, 10**30)),
         pyra.PyraError,
         r"psnr must be a number of dB above 0, up to 1000, not "
         r"Fraction\(.*\.\.\."),
    "psnr nan": (lambda: pyra.encode(GREY, psnr=float("nan")),
                 pyra.PyraError,
                 "psnr must be a number of dB above 0, up to 1000, not nan"),
    "psnr 10**400": (lambda: pyra.encode(GREY, psnr=10**400), pyra.PyraError,
                     "psnr must be a number of dB above 0, up to 1000, not "
                     "an integer of 401 digits"),
    "psnr True": (lambda: pyra.encode(GREY, psnr=True), TypeError,
                  "psnr must be a number of dB, not True"),
    "psnr a string": (lambda: pyra.encode(GREY, psnr="40"), TypeError,
                      "psnr must be a number of dB, not '40'"),
    "bytes 0": (lambda: pyra.encode(GREY, bytes=0), pyra.PyraError,
                "bytes must be 1 to 18446744073709551615, not 0"),
    "bytes 2**64": (lambda: pyra.encode(GREY, bytes=2**64), pyra.PyraError,
                    "bytes must be 1 to 18446744073709551615, not "
                    "18446744073709551616"),
    "bytes 100.0": (lambda: pyra.encode(GREY, bytes=100.0), TypeError,
                    "bytes must be an integer from 1 to "
                    "18446744073709551615, not 100.0"),
    "bytes True": (lambda: pyra.encode(GREY, bytes=True), TypeError,
                   "bytes must be an integer from 1 to "
                   "18446744073709551615, not True"),
    "rate and psnr": (lambda: pyra.encode(GREY, 1.0, psnr=40),
                      pyra.PyraError,
                      "give one of rate, psnr and bytes, not rate and psnr"),
    "rate 0 and bytes": (lambda: pyra.encode(GREY, 0, bytes=100),
                         pyra.PyraError,
                         "give one of rate, psnr and bytes, not rate and "
                         "bytes"),
    "psnr and bytes": (lambda: pyra.encode(GREY, psnr=40, bytes=100),
                       pyra.PyraError,
                       "give one of rate, psnr and bytes, not psnr and "
                       "bytes"),
    "psnr of int64 images": (lambda: pyra.psnr(np.zeros((9, 9), np.int64),
                                               np.zeros((9, 9), np.int64)),
                             TypeError,
                             "images are uint8 or uint16 arrays, not int64"),
    "psnr of images of two shapes":
        (lambda: pyra.psnr(np.zeros((9, 9), np.uint8),
                           np.zeros((9, 8), np.uint8)),
         pyra.PyraError,
         r"the images differ: uint8 \(9, 9\) against uint8 \(9, 8\)"),
    "psnr of 4 channels": (lambda: pyra.psnr(np.zeros((9, 9, 4), np.uint8),
                                             np.zeros((9, 9, 4), np.uint8)),
                           pyra.PyraError,
                           r"images are 2-D arrays or \(height, width, 3\), "
                           r"not of shape \(9, 9, 4\)"),
}


@pytest.mark.parametrize("attempt,error,message", BAD_PARAMETER.values(),
                         ids=BAD_PARAMETER)
def test_parameters_are_exact_values_in_range(attempt, error, message):
    with pytest.raises(error) as raised:
        attempt()
    assert type(raised.value) in (error, pyra.PyraError)
    assert re.fullmatch(message, str(raised.value))


# Sides, limits and kinds: the message names the limit (or what was asked)
# and the value given.
LIMIT_MESSAGES = {
    "grey height below": (lambda: pyra.encode(np.zeros((120, 200), np.uint8)),
                          r"image of 200 x 120 pixels \(width x height\): "
                          "the grey codec takes sides of 121 to 8192"),
    "plain width above":
        (lambda: pyra.encode(np.zeros((64, 8193), np.uint16), 1,
                             codec="plain"),
         r"image of 8193 x 64 pixels \(width x height\): the plain codec "
         "takes sides of 64 to 8192"),
    "colour width below":
        (lambda: pyra.encode(np.zeros((40, 31, 3), np.uint8), 1),
         r"image of 31 x 40 pixels \(width x height\): the colour codec "
         "takes sides of 32 to 8192"),
    "pixel limit":
        (lambda: pyra.decode(pyra.encode(camera()[:300, :400], 1.0),
                             max_pixels=400 * 300 - 1),
         r"image of 400 x 300 pixels \(width x height\), 120000 in all: "
         "above max_pixels 119999"),
    "out of another shape":
        (lambda: pyra.decode(_stream(), out=np.empty((512, 511), np.uint8)),
         r"out must be a uint8 array of shape \(512, 512\), not uint8 "
         r"\(512, 511\)"),
    "header cut short": (lambda: pyra.decode(_stream()[:3]),
                         r"coded stream ends inside its header "
                         r"\(3 bytes given\)"),
    "grey read as colour": (lambda: pyra.header(_stream(), kind="colour"),
                            "a grey stream, not colour"),
    "zeros read as plain": (lambda: pyra.decode(b"\0" * 64, kind="plain"),
                            r"not a plain stream \(nor one of another "
                            r"kind\)"),
    "colour read as plain":
        (lambda: pyra.decode(pyra.encode(astronaut(), 0.1), kind="plain"),
         "a colour stream, not plain"),
}


@pytest.mark.parametrize("attempt,message", LIMIT_MESSAGES.values(),
                         ids=LIMIT_MESSAGES)
def test_limit_messages_name_the_limit_and_the_value(attempt, message):
    with pytest.raises(pyra.PyraError) as raised:
        attempt()
    assert re.fullmatch(message, str(raised.value))


def test_reduce_and_pixel_limit_decode_what_the_library_gives():
    image = camera_12bit()
    coded = pyra.encode(image, 2.0)
    levels = pyra.header(coded)["levels"]
    assert levels >= 2
    for reduce in range(levels + 1):
        side = -(-512 // 2**reduce)
        small = pyra.decode(coded, reduce=reduce, max_pixels=512 * 512)
        assert small.shape == (side, side) and small.dtype == np.uint16
        out = np.full((side, side), 1, np.uint16)
        assert pyra.decode(coded, reduce=reduce, out=out) is out
        assert np.array_equal(out, small)
    # A 2 x 2 average of the full image's samples keeps their range.
    assert abs(int(pyra.decode(coded, reduce=1).mean()) -
               int(image.mean())) < 64


def _filled(shape, dtype=np.uint8, value=77):
    return np.full(shape, value, dtype)


# Outs refused before a sample is written: each is left as it was.
BAD_OUT = {
    "too small": lambda: _filled((512, 511)),
    "too large": lambda: _filled((513, 512)),
    "flat": lambda: _filled(512 * 512),
    "wide samples": lambda: _filled((512, 512), np.uint16),
    "big-endian": lambda: _filled((512, 512), ">u2"),
    "signed": lambda: _filled((512, 512), np.int8),
    "Fortran order": lambda: np.asfortranarray(_filled((512, 512))),
    "strided": lambda: _filled((512, 1024))[:, ::2],
    "reversed": lambda: _filled((512, 512))[::-1],
    "read-only": lambda: _read_only_filled(),
    "a reduced shape at full size": lambda: _filled((256, 256)),
}


def _read_only_filled():
    out = _filled((512, 512))
    out.flags.writeable = False
    return out


@pytest.mark.parametrize("make_out", BAD_OUT.values(), ids=BAD_OUT)
def test_an_out_that_cannot_take_the_image_is_refused_untouched(make_out):
    out = make_out()
    before = out.copy()
    with pytest.raises(pyra.PyraError, match="out must be"):
        pyra.decode(_stream(), out=out)
    assert np.array_equal(out, before) and out.dtype == before.dtype


def test_an_out_over_the_coded_bytes_is_refused_untouched():
    coded = _stream()
    buffer = np.zeros(512 * 512 + len(coded), np.uint8)
    buffer[:len(coded)] = np.frombuffer(coded, np.uint8)
    before = buffer.copy()
    out = buffer[:512 * 512].reshape(512, 512)
    with pytest.raises(pyra.PyraError, match="share memory"):
        pyra.decode(buffer[:len(coded)], out=out)
    assert np.array_equal(buffer, before)


def test_an_out_is_untouched_when_the_stream_is_refused():
    out = _filled((512, 512))
    coded = _stream()
    for attempt in [lambda: pyra.decode(coded[:3], out=out),
                    lambda: pyra.decode(coded, out=out, kind="colour"),
                    lambda: pyra.decode(coded, out=out, max_pixels=1000),
                    lambda: pyra.decode(coded, out=out, reduce=8)]:
        with pytest.raises(pyra.PyraError):
            attempt()
        assert (out == 77).all()


# The binding checks again what the package checked, for callers of
# pyra._pyra; what the library refuses it passes on. Every message gives
# the numbers: sizes width x height, the limits, the value given.
_b = pyra._pyra
BINDING_REFUSALS = {
    "grey side below, by the library":
        (lambda: _b.encode(_b.GREY, np.zeros((50, 100), np.uint8), 1.0, 0, 1),
         r"image of 100 x 50 pixels: the greyscale codec takes sides of 121 "
         r"to 8192"),
    "colour side below, by the library":
        (lambda: _b.encode(_b.COLOUR, np.zeros((20, 100, 3), np.uint8), 1.0,
                           0, 1),
         r"image of 100 x 20 pixels: the colour codec takes sides of 32 to "
         r"8192"),
    "side above":
        (lambda: _b.encode(_b.PLAIN, np.zeros((9000, 100), np.uint8), 1.0, 0,
                           1),
         r"image of 100 x 9000 pixels \(width x height\): sides must be 1 "
         r"to 8192"),
    "no lines":
        (lambda: _b.encode(_b.GREY, np.zeros((0, 100), np.uint8), 1.0, 0, 1),
         r"image of 100 x 0 pixels \(width x height\): sides must be 1 to "
         r"8192"),
    "3-D as grey":
        (lambda: _b.encode(_b.GREY, np.zeros((200, 200, 3), np.uint8), 1.0, 0,
                           1),
         r"greyscale images are 2-D arrays, not of shape \(200, 200, 3\)"),
    "2-D as colour":
        (lambda: _b.encode(_b.COLOUR, np.zeros((200, 200), np.uint8), 1.0, 0,
                           1),
         r"colour images are arrays of shape \(height, width, 3\), not of "
         r"shape \(200, 200\)"),
    "nan rate":
        (lambda: _b.encode(_b.GREY, GREY, float("nan"), 0, 1),
         "rate must be a finite number of bits per pixel, 0 or more, not nan"),
    "smoothing 9":
        (lambda: _b.encode(_b.GREY, GREY, 1.0, 9, 1),
         "smoothing must be 0 to 7, not 9"),
    "threads 300":
        (lambda: _b.decode(_stream(), 0, _b.ANY, None, False, 300, 0, 0),
         "threads must be 0 to 256, not 300"),
    "reduce 9":
        (lambda: _b.decode(_stream(), 0, _b.ANY, None, False, 1, 9, 0),
         "reduce must be 0 to 8, not 9"),
    "empty header":
        (lambda: _b.header(b"", _b.ANY),
         r"coded stream ends inside its header \(0 bytes given\)"),
    "original of another shape":
        (lambda: _b.prefix_for_psnr(_stream(), np.zeros((512, 511), np.uint8),
                                    40.0, 1),
         r"the original must be the stream's image: 512 x 512 pixels "
         r"\(width x height\), 1 channel\(s\) of 1 byte\(s\), not a uint8 "
         r"array of shape \(512, 511\)"),
    "original of another byte order":
        (lambda: _b.prefix_for_psnr(pyra.encode(camera_12bit()),
                                    camera_12bit().astype(">u2"), 40.0, 1),
         r"the original must be the stream's image: .*, not a >u2 array of "
         r"shape \(512, 512\)"),
    "target nan":
        (lambda: _b.prefix_for_psnr(_stream(), camera(), float("nan"), 1),
         "psnr must be a number of dB above 0, up to 1000, not nan"),
}


@pytest.mark.parametrize("attempt,message", BINDING_REFUSALS.values(),
                         ids=BINDING_REFUSALS)
def test_the_binding_refuses_with_the_numbers(attempt, message):
    with pytest.raises(pyra.PyraError) as raised:
        attempt()
    assert re.fullmatch(message, str(raised.value))


@pytest.mark.parametrize("attempt,message", [
    (lambda: _b.encode(_b.GREY, GREY.astype(np.float32), 1.0, 0, 1),
     "greyscale images are uint8 or uint16 arrays, not float32"),
    (lambda: _b.decode(3, 0, _b.ANY, None, False, 1, 0, 0),
     r"data must be a contiguous bytes-like object .*, not int"),
    (lambda: _b.decode(_stream(), 0, _b.ANY, [0], False, 1, 0, 0),
     "out must be a numpy array, not list"),
])
def test_the_binding_names_the_type_it_refuses(attempt, message):
    with pytest.raises(TypeError) as raised:
        attempt()
    assert re.fullmatch(message, str(raised.value))


def test_the_version_is_the_library_s_and_the_package_metadata_s():
    """pip reads the version from pyproject.toml, the build from the C
    header: all say the same."""
    import importlib.metadata
    import pathlib

    project = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"
    declared = re.search(r'^version = "([^"]+)"$', project.read_text(),
                         re.MULTILINE).group(1)
    assert pyra.__version__ == pyra.version() == declared
    assert importlib.metadata.version("pyra") == declared
    assert re.fullmatch(r"\d+\.\d+\.\d+", pyra.__version__)
