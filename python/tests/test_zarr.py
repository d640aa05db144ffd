"""The numcodecs codec: its configuration, the chunks it refuses at array
creation, Zarr arrays written and read back, here and in a new process."""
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
from conftest import astronaut, camera, camera_12bit, psnr  # noqa: E402


def test_configuration_round_trips_through_the_registry():
    codec = Pyra(rate=1.5, smoothing=2, codec="plain")
    config = codec.get_config()
    assert config == {"id": "pyra", "rate": 1.5, "smoothing": 2,
                      "codec": "plain"}
    found = numcodecs.get_codec(dict(config))
    assert isinstance(found, Pyra) and found.get_config() == config


@pytest.mark.parametrize("arguments", [
    {"rate": float("nan")}, {"rate": -1}, {"smoothing": 8},
    {"codec": "jpeg"}, {"codec": "colour"}, {"codec": "plain", "rate": 0},
])
def test_codec_refuses_bad_parameters(arguments):
    with pytest.raises(ValueError, match="pyra|rate|codec"):
        Pyra(**arguments)


# shape, chunks, dtype, codec, what the message names
REFUSED = [
    ((4096, 4096), (32, 1024), "uint16", Pyra(), "below"),
    ((20000, 200), (10000, 200), "uint8", Pyra(), "above"),
    ((1024, 1024), (256, 256), "float32", Pyra(), "float32"),
    ((1024, 1024), (256, 256), "int16", Pyra(), "int16"),
    ((4096,), (1024,), "uint8", Pyra(), "2-D"),
    ((8, 512, 512), (1, 512, 512), "uint16", Pyra(codec="grey"), "2-D"),
    ((512, 512, 4), (256, 256, 4), "uint8", Pyra(1.0), "(lines, pixels, 3)"),
    ((512, 512, 3), (256, 256, 3), "uint16", Pyra(1.0), "uint8"),
    ((512, 512, 3), (256, 256, 3), "uint8", Pyra(), "lossy"),
    ((512, 512, 3), (16, 256, 3), "uint8", Pyra(1.0), "below"),
]


@pytest.mark.parametrize("shape,chunks,dtype,codec,message", REFUSED)
def test_chunks_the_codec_cannot_take_are_refused_at_creation(
        tmp_path, shape, chunks, dtype, codec, message):
    store = zarr.DirectoryStore(str(tmp_path / "array.zarr"))
    with pytest.raises(ValueError, match="pyra: .*" + re.escape(message)):
        create_array(shape, chunks, dtype, compressor=codec, store=store)
    assert not list(store.keys())


def test_codec_refuses_a_chunk_it_cannot_code_when_called_directly():
    with pytest.raises(ValueError, match="pyra: .*2-D"):
        Pyra().encode(np.zeros(100_000, np.uint8))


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
