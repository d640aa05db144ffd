"""The numcodecs codec: its configuration, the chunks it refuses at array
creation, Zarr arrays written and read back, here and in a new process."""
import array as array_module
import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

numcodecs = pytest.importorskip("numcodecs")
zarr = pytest.importorskip("zarr")

import pyra  # noqa: E402
from pyra.numcodecs import Pyra, create_array, read_chunk  # noqa: E402
from conftest import (astronaut, camera, camera_12bit, forged_file,  # noqa
                      psnr)


@pytest.mark.parametrize("arguments,config", [
    ({"rate": 1.5, "smoothing": 2, "codec": "plain"},
     {"id": "pyra", "rate": 1.5, "smoothing": 2, "codec": "plain"}),
    # A chunk shape as JSON keeps it in an array's metadata.
    ({"chunks": (256, 128)},
     {"id": "pyra", "rate": 0.0, "smoothing": 0, "codec": None,
      "chunks": [256, 128]}),
])
def test_configuration_round_trips_through_the_registry(arguments, config):
    codec = Pyra(**arguments)
    assert codec.get_config() == config
    found = numcodecs.get_codec(dict(config))
    assert isinstance(found, Pyra) and found.get_config() == config
    assert found.chunks == codec.chunks


@pytest.mark.parametrize("arguments", [
    {"rate": float("nan")}, {"rate": -1}, {"smoothing": 8},
    {"codec": "jpeg"}, {"codec": "colour"}, {"codec": "plain", "rate": 0},
])
def test_codec_refuses_bad_parameters(arguments):
    with pytest.raises(ValueError, match="pyra|rate|codec"):
        Pyra(**arguments)


# shape, chunks, dtype, codec, what the message names
REFUSED = [
    ((2**21, 4), (2**20 + 1, 4), "uint16", Pyra(),
     "chunks of 4 x 1048577 pixels (width x height): the codec takes "
     "sides of 1 to 1048576"),
    ((1024, 1024), (256, 256), "float32", Pyra(), "float32"),
    ((1024, 1024), (256, 256), "int16", Pyra(), "int16"),
    ((4096,), (1024,), "uint8", Pyra(), "2-D"),
    ((8, 512, 512), (1, 512, 512), "uint16", Pyra(codec="grey"), "2-D"),
    ((512, 512, 4), (256, 256, 4), "uint8", Pyra(1.0), "(height, width, 3)"),
    ((512, 512, 3), (256, 256, 3), "uint16", Pyra(1.0), "uint8"),
    ((512, 512, 3), (256, 256, 3), "uint8", Pyra(), "lossy"),
    ((512, 512), (0, 64), "uint8", Pyra(),
     "chunks of 64 x 0 pixels (width x height): the codec takes sides of 1 "
     "to 1048576"),
]


@pytest.mark.parametrize("shape,chunks,dtype,codec,message", REFUSED)
def test_chunks_the_codec_cannot_take_are_refused_at_creation(
        tmp_path, shape, chunks, dtype, codec, message):
    store = zarr.DirectoryStore(str(tmp_path / "array.zarr"))
    with pytest.raises(ValueError, match="pyra: .*" + re.escape(message)):
        create_array(shape, chunks, dtype, compressor=codec, store=store)
    assert not list(store.keys())


# image, chunks, codec: chunks below each stream's smallest side, one of a
# single pixel, one taller than a stream (two tiles of the largest side).
ANY_CHUNK = {
    "grey 32x1024": (lambda: camera_12bit()[:100, :], (32, 1024), Pyra()),
    "grey 1x1": (lambda: camera()[:3, :2], (1, 1), Pyra()),
    "grey 10000x200": (lambda: np.vstack([camera()] * 20)[:, :200],
                       (10000, 200), Pyra()),
    "colour 16x256": (lambda: astronaut()[:40, :300], (16, 256, 3),
                      Pyra(rate=4.0)),
    "plain 256x63": (lambda: camera()[:300, :100], (256, 63),
                     Pyra(2.0, codec="plain")),
}


@pytest.mark.parametrize("make,chunks,codec", ANY_CHUNK.values(),
                         ids=ANY_CHUNK)
def test_chunks_no_stream_takes_are_stored_as_pyra_files(tmp_path, make,
                                                         chunks, codec):
    image = np.ascontiguousarray(make())
    path = str(tmp_path / "array.zarr")
    z = create_array(image.shape, chunks, image.dtype, compressor=codec,
                     store=path)
    z[:] = image
    reopened = zarr.open_array(path, mode="r")
    stored = reopened.store["0.0" + (".0" if image.ndim == 3 else "")]
    assert pyra.is_file(stored)
    decoded = reopened[:]
    if codec.rate == 0:
        np.testing.assert_array_equal(decoded, image)
    else:
        assert pyra.psnr(image, decoded) > 25
    # A chunk at a rate is the file's prefix, as a stream's is.
    preview = read_chunk(reopened, (0,) * image.ndim, rate=0.5)
    assert preview.shape == tuple(min(c, s) for c, s in
                                  zip(chunks, image.shape))
    np.testing.assert_array_equal(
        preview, pyra.decode(stored, 0.5)[tuple(slice(0, n)
                                                for n in preview.shape)])


def test_chunks_a_stream_takes_are_stored_as_that_stream():
    """Today's chunk bytes: the stream pyra.encode gives, no pyra file."""
    chunk = camera_12bit()[:256, :300]
    for codec, rate, kind in [(Pyra(), 0, "grey"),
                              (Pyra(1.5, codec="plain"), 1.5, "plain")]:
        coded = codec.encode(chunk)
        assert coded == pyra.encode(chunk, rate, codec=kind)
        assert not pyra.is_file(coded)
    colour = astronaut()[:32, :32]
    assert Pyra(2.0).encode(colour) == pyra.encode(colour, 2.0)


def test_codec_refuses_a_chunk_it_cannot_code_when_called_directly():
    with pytest.raises(ValueError, match="pyra: .*2-D"):
        Pyra().encode(np.zeros(100_000, np.uint8))
    with pytest.raises(ValueError, match=re.escape(
            "pyra: a chunk of shape (100, 100), not of the array's chunks "
            "(256, 256)")):
        Pyra(chunks=(256, 256)).encode(np.zeros((100, 100), np.uint8))


@pytest.mark.parametrize("image,chunks", [
    (camera(), (256, 200)),                  # edge chunks padded
    (camera_12bit(), (512, 512)),
    (camera_12bit()[:300, :450], (128, 256)),
])
def test_lossless_array_reads_back_exact(image, chunks):
    z = create_array(image.shape, chunks, image.dtype)
    z[:] = image
    np.testing.assert_array_equal(z[:], image)
    np.testing.assert_array_equal(z[100:200, 50:350], image[100:200, 50:350])
    assert z.nbytes_stored < z.nbytes


def test_colour_array_holds_what_the_colour_codec_gives():
    image = astronaut()
    z = create_array(image.shape, (256, 512, 3), image.dtype,
                     compressor=Pyra(rate=2.0))
    z[:] = image
    top = pyra.decode(pyra.encode(image[:256], 2.0))
    np.testing.assert_array_equal(z[:256], top)


def test_lower_rate_chunk_reads_are_previews_of_the_stored_chunk(tmp_path):
    image = camera_12bit()
    z = create_array(image.shape, (256, 256), image.dtype,
                     store=zarr.DirectoryStore(str(tmp_path / "a.zarr")))
    z[:] = image
    exact = read_chunk(z, (1, 0))
    np.testing.assert_array_equal(exact, image[256:, :256])
    preview = read_chunk(z, (1, 0), rate=0.5)
    stored = z.store["1.0"]
    np.testing.assert_array_equal(preview, pyra.decode(stored, 0.5))
    assert 20 < psnr(preview, exact, 4095) < 60
    with pytest.raises(IndexError):
        read_chunk(z, (2, 0))


def test_array_reopens_exact_in_a_new_interpreter(tmp_path):
    """The new interpreter imports nothing of pyra: numcodecs finds the codec
    through the package's entry point."""
    image = camera_12bit()[:400, :300]
    path = str(tmp_path / "array.zarr")
    z = create_array(image.shape, (128, 128), image.dtype, store=path,
                     compressor=Pyra(smoothing=1))
    z[:] = image
    script = textwrap.dedent(f"""
        import sys, numpy, zarr
        assert "pyra" not in sys.modules
        z = zarr.open_array({path!r}, mode="r")
        numpy.save({str(tmp_path / 'read.npy')!r}, z[:])
        print(z.compressor)
    """)
    result = subprocess.run([sys.executable, "-c", script], check=True,
                            capture_output=True, text=True, env=os.environ)
    assert "Pyra(rate=0.0, smoothing=1" in result.stdout
    np.testing.assert_array_equal(np.load(tmp_path / "read.npy"), image)


# A codec parameter that is not an exact value in its range: the exception
# and its message, naming the parameter, the range and the value.
BAD_CODEC_PARAMETER = {
    "smoothing 2**40": ({"smoothing": 2**40}, ValueError,
                        "pyra: smoothing must be 0 to 7, not 1099511627776"),
    "smoothing True": ({"smoothing": True}, TypeError,
                       "pyra: smoothing must be an integer from 0 to 7, "
                       "not True"),
    "smoothing 1.0": ({"smoothing": 1.0}, TypeError,
                      "pyra: smoothing must be an integer from 0 to 7, "
                      "not 1.0"),
    "rate True": ({"rate": True}, TypeError,
                  "pyra: rate must be a number of bits per pixel, not True"),
    "rate -inf": ({"rate": float("-inf")}, ValueError,
                  "pyra: rate must be a finite number of bits per pixel, "
                  "0 or more, not -inf"),
    "codec 1": ({"codec": 1}, TypeError,
                "pyra: codec must be None, 'grey', 'colour' or 'plain', "
                "not 1"),
    "chunks 5": ({"chunks": 5}, TypeError,
                 "pyra: chunks must be a tuple of sides, not 5"),
    "chunks of 4 sides": ({"chunks": (8, 8, 3, 1)}, ValueError,
                          "pyra: chunks must have 2 or 3 sides, not "
                          "(8, 8, 3, 1)"),
    "chunk side 0": ({"chunks": (0, 8)}, ValueError,
                     "pyra: a chunk side must be 1 to 1048576, not 0"),
}


@pytest.mark.parametrize("arguments,error,message",
                         BAD_CODEC_PARAMETER.values(), ids=BAD_CODEC_PARAMETER)
def test_codec_parameters_are_exact_values_in_range(arguments, error,
                                                     message):
    with pytest.raises(error) as raised:
        Pyra(**arguments)
    assert str(raised.value) == message


def test_a_huge_rate_is_all_there_is_and_keeps_its_configuration():
    codec = Pyra(rate=10**400, codec="colour")
    assert codec.rate == sys.float_info.max
    assert Pyra.from_config(codec.get_config()).rate == codec.rate


NATIVE_WIDE = np.dtype("=u2").str
FOREIGN_WIDE = np.dtype("=u2").newbyteorder().str


def _chunk(dtype, order):
    """A 12-bit (or 8-bit) chunk in the given byte order and memory order."""
    image = camera_12bit()[:200, :300]
    if np.dtype(dtype).itemsize == 1:
        image = image >> 4
    return np.array(image, dtype=dtype, order=order)


# dtype, order: what numcodecs' own checks and Zarr see. Chunks in another
# byte order are refused: a decoded chunk cannot know it was asked for them,
# and Zarr would read its bytes as such. Chunks column after column (order
# 'F') are coded as they lie in memory, the image transposed.
LAYOUTS = [(dtype, order) for dtype in ("u1", NATIVE_WIDE, FOREIGN_WIDE)
           for order in "CF"]
REFUSAL = {FOREIGN_WIDE: "machine's byte order"}


def _refusal(dtype, order):
    return REFUSAL.get(dtype)


@pytest.mark.parametrize("dtype,order", LAYOUTS)
def test_numcodecs_checks(monkeypatch, dtype, order):
    from numcodecs.tests import common

    codec = Pyra()
    common.check_config(codec)
    monkeypatch.setattr(common, "Pyra", Pyra, raising=False)
    common.check_repr("Pyra(rate=0.0, smoothing=0, codec=None)")
    common.check_repr("Pyra(rate=1.5, smoothing=3, codec='plain')")
    array = _chunk(dtype, order)
    if _refusal(dtype, order):
        with pytest.raises(ValueError, match=re.escape(_refusal(dtype,
                                                                order))):
            codec.encode(array)
        return
    common.check_encode_decode_array(array, codec)
    # check_encode_decode, but for encoding flat bytes: a chunk's shape is
    # what makes it an image. Decoded samples compared in memory order, as
    # numcodecs' check of arrays compares them.
    coded = codec.encode(array)
    for data in [coded, bytearray(coded), array_module.array("b", coded),
                 np.frombuffer(coded, np.uint8)]:
        common.assert_array_items_equal(array, codec.decode(data))
    for out in [np.empty_like(array), bytearray(array.nbytes)]:
        codec.decode(coded, out=out)
        common.compare_arrays(array, out)


def _in_memory_order(array):
    return array.reshape(-1, order="A")


@pytest.mark.parametrize("dtype,order", LAYOUTS)
def test_decoding_into_an_out_fills_its_memory_in_its_byte_order(dtype,
                                                                  order):
    """Samples go into out as they lay in the memory of the chunk coded,
    whatever out's order; each in out's byte order."""
    image = _chunk(np.dtype(dtype).newbyteorder("="), "C")
    coded = Pyra().encode(image)
    out = np.zeros(image.shape, dtype=dtype, order=order)
    assert Pyra().decode(coded, out=out) is out
    np.testing.assert_array_equal(_in_memory_order(out), image.reshape(-1))
    flat = np.zeros(image.size, dtype=dtype)
    Pyra().decode(coded, out=flat)
    np.testing.assert_array_equal(flat.reshape(image.shape), image)


def _read_only(shape, dtype):
    out = np.full(shape, 7, dtype)
    out.flags.writeable = False
    return out


BAD_CODEC_OUT = {
    "too small": lambda: np.full((200, 299), 7, NATIVE_WIDE),
    "too few bytes": lambda: bytearray(200 * 300),
    "strided": lambda: np.full((200, 600), 7, NATIVE_WIDE)[:, ::2],
    "read-only": lambda: _read_only((200, 300), NATIVE_WIDE),
    "read-only bytes": lambda: bytes(200 * 300 * 2),
}


@pytest.mark.parametrize("make_out", BAD_CODEC_OUT.values(),
                         ids=BAD_CODEC_OUT)
def test_codec_refuses_an_out_it_cannot_fill_untouched(make_out):
    coded = Pyra().encode(_chunk(NATIVE_WIDE, "C"))
    out = make_out()
    before = bytes(np.ascontiguousarray(out)) if isinstance(
        out, np.ndarray) else bytes(out)
    with pytest.raises(ValueError, match="pyra: out must be"):
        Pyra().decode(coded, out=out)
    after = bytes(np.ascontiguousarray(out)) if isinstance(
        out, np.ndarray) else bytes(out)
    assert after == before


@pytest.mark.parametrize("dtype,order", LAYOUTS)
def test_zarr_arrays_read_back_exactly_or_refuse_to_be_written(
        tmp_path, dtype, order):
    image = _chunk(dtype, order)
    store = zarr.DirectoryStore(str(tmp_path / "array.zarr"))
    z = zarr.create(shape=image.shape, chunks=(128, 128), dtype=dtype,
                    order=order, compressor=Pyra(), store=store)
    refusal = _refusal(dtype, order)
    if refusal:
        with pytest.raises(ValueError, match=re.escape(refusal)):
            z[:] = image
        assert [key for key in store.keys() if key != ".zarray"] == []
        with pytest.raises(ValueError, match=re.escape(refusal)):
            create_array(image.shape, (128, 128), dtype, order=order,
                         store=str(tmp_path / "created.zarr"))
        return
    z[:] = image
    reopened = zarr.open_array(str(tmp_path / "array.zarr"), mode="r")
    np.testing.assert_array_equal(reopened[:], image)
    np.testing.assert_array_equal(reopened[:128, :128], image[:128, :128])
    np.testing.assert_array_equal(reopened[50:180, 100:290],
                                  image[50:180, 100:290])


@pytest.mark.parametrize("dtype,order", [("u1", "C"), (NATIVE_WIDE, "F")])
def test_a_small_chunk_decodes_into_an_out_of_any_order(dtype, order):
    image = np.array(_chunk(np.dtype(dtype).newbyteorder("="), "C")[:7, :9],
                     order=order)
    coded = Pyra().encode(image)
    assert pyra.is_file(coded)
    out = np.zeros(image.shape, dtype=dtype, order=order)
    assert Pyra().decode(coded, out=out) is out
    np.testing.assert_array_equal(out, image)


# --- Arrays of order 'F' -----------------------------------------------------

@pytest.mark.parametrize("chunks", [(128, 128), (128, 96), (7, 300)])
def test_arrays_of_order_f_read_back_exactly_by_any_path(tmp_path, chunks):
    """Chunks are coded as they lie in memory: square ones too, which Zarr
    may decode straight into the array it returns."""
    image = _chunk(NATIVE_WIDE, "F")
    path = str(tmp_path / "array.zarr")
    z = create_array(image.shape, chunks, image.dtype, order="F", store=path)
    z[:] = image
    reopened = zarr.open_array(path, mode="r")
    assert reopened.order == "F"
    np.testing.assert_array_equal(reopened[:], image)
    np.testing.assert_array_equal(reopened[:chunks[0], :chunks[1]],
                                  image[:chunks[0], :chunks[1]])
    np.testing.assert_array_equal(reopened[50:180, 100:290],
                                  image[50:180, 100:290])
    np.testing.assert_array_equal(read_chunk(reopened, (1, 0)),
                                  image[chunks[0]:2 * chunks[0], :chunks[1]])


def test_colour_chunks_of_order_f_are_refused_saying_why(tmp_path):
    """A colour chunk of order 'F' holds each channel apart in memory: no
    image the colour codec codes."""
    image = np.asfortranarray(astronaut()[:64, :64])
    with pytest.raises(ValueError, match="colour arrays of order 'C' only"):
        Pyra(2.0).encode(image)
    with pytest.raises(ValueError, match="colour arrays of order 'C' only"):
        create_array(image.shape, (32, 32, 3), "uint8", order="F",
                     compressor=Pyra(2.0),
                     store=str(tmp_path / "array.zarr"))
    assert not (tmp_path / "array.zarr").exists()


# --- Chunks checked before they are decoded ----------------------------------

HUGE = forged_file(65536, 65536)   # 308 bytes that ask for 4 gigapixels


def _array_holding(tmp_path, chunk, **codec):
    """A lossless 512 x 512 array of chunks (256, 256) whose chunk (0, 0)
    is replaced by ``chunk``; with ``codec`` its compressor is a plain
    Pyra(**codec), which knows no chunk shape."""
    path = str(tmp_path / "array.zarr")
    if codec:
        z = zarr.create(shape=(512, 512), chunks=(256, 256), dtype="u1",
                        compressor=Pyra(**codec), store=path)
    else:
        z = create_array((512, 512), (256, 256), "u1", store=path)
    z[:] = camera()
    z.store["0.0"] = chunk
    return zarr.open_array(path, mode="r")


# what reads the forged chunk, the message that refuses it
FORGED_CHUNK_READS = {
    "codec alone": (lambda tmp: Pyra().decode(HUGE),
                    r"pyra: the chunk's header declares an image of 65536 x "
                    r"65536 pixels \(width x height\), 4294967296 in all: "
                    r"above the default limit of 268435456 pixels for 308 "
                    r"coded bytes; a codec that knows the array's chunks "
                    r"\(create_array gives it them\) checks a chunk against "
                    r"those instead"),
    "codec given chunks": (lambda tmp: Pyra(chunks=(256, 256)).decode(HUGE),
                           r"pyra: the chunk's header declares an image of "
                           r"65536 x 65536 pixels \(width x height\): not a "
                           r"chunk of the array's chunks \(256, 256\)"),
    "codec with out": (lambda tmp: Pyra().decode(
                           HUGE, out=np.zeros((256, 256), np.uint8)),
                       r"pyra: out must be a writeable contiguous buffer of "
                       r"4294967296 bytes or 4294967296 uint8 samples, not "
                       r"65536 samples"),
    "array of create_array": (lambda tmp: _array_holding(tmp, HUGE)[:],
                              r"pyra: .*not a chunk of the array's chunks "
                              r"\(256, 256\)"),
    "read_chunk": (lambda tmp: read_chunk(_array_holding(tmp, HUGE), (0, 0)),
                   r".*not a chunk of the array's chunks \(256, 256\)"),
    "array of a codec without chunks": (
        lambda tmp: _array_holding(tmp, HUGE, rate=0)[:],
        r"pyra: .*above the default limit of 268435456 pixels.*"),
    "a smaller chunk": (
        lambda tmp: _array_holding(
            tmp, pyra.encode(camera()[:200, :256], container=True))[:],
        r"pyra: the chunk's header declares an image of 256 x 200 pixels "
        r"\(width x height\): not a chunk of the array's chunks "
        r"\(256, 256\)"),
}


@pytest.mark.parametrize("read,message", FORGED_CHUNK_READS.values(),
                         ids=FORGED_CHUNK_READS)
def test_a_chunk_declaring_more_than_its_array_holds_is_refused_first(
        tmp_path, read, message):
    with pytest.raises(ValueError) as raised:
        read(tmp_path)
    assert re.fullmatch(message, str(raised.value))
