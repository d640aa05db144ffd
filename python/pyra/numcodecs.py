"""The pyra codec for numcodecs and Zarr.

Zarr codes each chunk as one image: 2-D chunks ``(height, width)`` of
``uint8`` or ``uint16`` with the grey (or plain) codec, ``(height, width, 3)``
chunks of ``uint8`` with the colour codec. A chunk whose sides the kind's
stream takes (``pyra.MIN_SIDE[kind]`` to ``pyra.MAX_SIDE``) is stored as
that stream; any other, from 1 x 1 up to ``pyra.FILE_MAX_SIDE``, as a pyra
file of one tile (tiles of ``pyra.MAX_SIDE`` beyond it). Decoding tells
the two by the file's signature. The codec is found by its id ``"pyra"``
through the ``numcodecs.codecs`` entry point, so arrays written with it
open in any interpreter where the package is installed; :func:`register`
registers it by hand where entry points are not scanned.

Zarr tells a compressor nothing about the chunks when an array is created;
:func:`create_array` checks them first, so chunks the codec cannot take are
refused before anything is written, and gives the array a codec that knows
its chunk shape: a stored chunk whose header declares another size is then
refused before it is decoded. A codec that knows no chunk shape refuses a
chunk above :func:`pyra.default_max_pixels` of its bytes, as
:func:`pyra.decode` does.

A chunk is coded as it lies in memory, as numcodecs codecs take buffers: a
2-D chunk of an array of order 'F' is coded as the transposed image, and
decoded back the same way, into an ``out`` of either order in its own
memory order.

>>> import numpy as np, zarr
>>> from pyra.numcodecs import Pyra, create_array, read_chunk
>>> image = (np.arange(512 * 512, dtype=np.uint16) % 3001).reshape(512, 512)
>>> z = create_array(shape=image.shape, chunks=(256, 256), dtype="uint16",
...                  compressor=Pyra())          # lossless
>>> z[:] = image
>>> bool((z[:] == image).all())
True
>>> read_chunk(z, (1, 0), rate=0.25).shape       # a quick low-rate preview
(256, 256)
>>> small = create_array(shape=(100, 100), chunks=(10, 10), dtype="uint8")
>>> small[:] = image[:100, :100] % 256
>>> bool((small[:] == image[:100, :100] % 256).all())
True
"""
import math

import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ensure_ndarray
from numcodecs.registry import register_codec

import pyra

__all__ = ["Pyra", "register", "check_chunks", "create_array", "read_chunk"]


class Pyra(Codec):
    """Codes each chunk as one image with a pyra codec.

    Parameters
    ----------
    rate : float
        Bits per pixel of each chunk; 0 is lossless (grey codec only).
    smoothing : int
        0-7, stored in grey and plain streams.
    codec : {None, "grey", "colour", "plain"}
        None: "colour" for ``(height, width, 3)`` chunks, else "grey".
    chunks : tuple, optional
        The array's chunk shape (:func:`create_array` gives it): chunks of
        another shape are refused when coded, and a stored chunk whose
        header declares another size when decoded, before its memory is
        taken.

    Decoding reads the whole stream. Any prefix of a stored chunk is
    itself a lower-rate image: :func:`read_chunk` reads one at a rate.

    >>> Pyra(rate=2.0, smoothing=1).get_config()
    {'id': 'pyra', 'rate': 2.0, 'smoothing': 1, 'codec': None}
    >>> Pyra.from_config(Pyra(rate=2.0).get_config())
    Pyra(rate=2.0, smoothing=0, codec=None)
    >>> Pyra(chunks=(256, 256))
    Pyra(rate=0.0, smoothing=0, codec=None, chunks=(256, 256))
    """

    codec_id = "pyra"

    def __init__(self, rate=0, smoothing=0, codec=None, chunks=None):
        with _named():
            rate = pyra._rate(rate)
            pyra._kind_number(codec, "codec")
            smoothing = pyra._count(smoothing, "smoothing", 0, 7)
            chunks = _chunk_shape(chunks)
        if rate == 0 and codec in ("colour", "plain"):
            raise ValueError(f"pyra: the {codec} codec is lossy only: "
                             "give a rate above 0")
        self.rate = rate
        self.smoothing = smoothing
        self.codec = codec
        self.chunks = chunks

    def get_config(self):
        config = {"id": self.codec_id, "rate": self.rate,
                  "smoothing": self.smoothing, "codec": self.codec}
        if self.chunks is not None:
            config["chunks"] = list(self.chunks)
        return config

    @classmethod
    def from_config(cls, config):
        config = dict(config)
        config.pop("id", None)
        return cls(**config)

    def __repr__(self):
        chunks = "" if self.chunks is None else f", chunks={self.chunks!r}"
        return (f"Pyra(rate={self.rate!r}, smoothing={self.smoothing!r}, "
                f"codec={self.codec!r}{chunks})")

    def check_chunks(self, chunks, dtype):
        """Raise ValueError unless this codec can code chunks of this shape
        and dtype; :func:`check_chunks` for the rules."""
        check_chunks(chunks, dtype, self)

    def encode(self, buf):
        chunk = ensure_ndarray(buf)
        self.check_chunks(chunk.shape, chunk.dtype)
        if self.chunks is not None and chunk.shape != self.chunks:
            raise ValueError(f"pyra: a chunk of shape {chunk.shape}, not of "
                             f"the array's chunks {self.chunks}")
        image = _as_laid_out(chunk)
        kind = _kind_of(chunk.shape, chunk.dtype, self)
        if _stream_takes(kind, image.shape):
            return pyra.encode(image, self.rate, codec=self.codec,
                               smoothing=self.smoothing)
        return pyra.encode(image, self.rate, codec=kind,
                           smoothing=self.smoothing, container=True,
                           tile=_one_tile(image.shape))

    def decode(self, buf, out=None):
        """The chunk as a C-ordered array of native samples, as it lay in
        memory (a chunk of order 'F' transposed); with ``out``, written
        into it in its memory order: a numpy array of unsigned samples of
        the chunk's size, of either order and any byte order, or any
        writeable buffer of the chunk's bytes (then native samples). A
        chunk whose header declares more than ``out`` or the codec's
        ``chunks`` hold, or, knowing neither, more than
        :func:`pyra.default_max_pixels` of its bytes, is refused before
        its memory is taken, and so is an ``out`` it cannot fill."""
        data = ensure_contiguous_ndarray(buf)
        with _named():
            if out is None:
                return _decode_chunk(data, self.chunks)
            info = pyra.info(data)
            target = _out_view(out, _shape(info), _dtype(info))
            # The out holds the chunk: no other limit.
            if target.flags.c_contiguous and target.dtype.isnative:
                pyra.decode(data, out=target, max_pixels=None)
            else:
                np.copyto(target, pyra.decode(data, max_pixels=None))
        return out


def _chunk_shape(chunks):
    """A codec's chunk shape: None, or a tuple of 2 or 3 positive sides."""
    if chunks is None:
        return None
    try:
        shape = tuple(pyra._count(side, "a chunk side", 1,
                                  pyra.FILE_MAX_SIDE) for side in chunks)
    except TypeError:
        raise TypeError(f"chunks must be a tuple of sides, not "
                        f"{pyra._shown(chunks)}") from None
    if len(shape) not in (2, 3):
        raise ValueError(f"chunks must have 2 or 3 sides, not {shape}")
    return shape


def _as_laid_out(chunk):
    """The image a chunk's samples make as they lie in memory: a 2-D chunk
    of order 'F' is its transpose. A colour chunk of order 'F' holds each
    channel apart and is refused."""
    if chunk.flags.c_contiguous or not chunk.flags.f_contiguous:
        return chunk
    if chunk.ndim == 3:
        raise ValueError(_ORDER_REFUSED.format("'F'"))
    return chunk.T


def _fits_chunks(shape, chunks):
    """Whether a decoded image of ``shape`` is a chunk of ``chunks`` as it
    lay in memory: the chunk, or a 2-D one transposed (order 'F')."""
    return shape == tuple(chunks) or (len(shape) == 2 and
                                      shape == tuple(chunks)[::-1])


def _decode_chunk(data, chunks, rate=0):
    """A stored chunk decoded (at ``rate``): checked first against the
    array's ``chunks`` when known, else against the default pixel limit
    for its bytes."""
    info = pyra.info(data)
    declared = (f"the chunk's header declares an image of "
                f"{pyra._size_text(info['width'], info['height'])}")
    if chunks is not None:
        if not _fits_chunks(_shape(info), chunks):
            raise pyra.PyraError(
                f"{declared}{', colour' if info['channels'] == 3 else ''}: "
                f"not a chunk of the array's chunks {tuple(chunks)}")
        return pyra.decode(data, rate, max_pixels=None)
    pixels = info["width"] * info["height"]
    size = memoryview(data).nbytes
    limit = pyra.default_max_pixels(size)
    if pixels > limit:
        raise pyra.PyraError(
            f"{declared}, {pixels} in all: above the default limit of "
            f"{limit} pixels for {size} coded bytes; a codec that "
            f"knows the array's chunks (create_array gives it them) checks "
            f"a chunk against those instead")
    return pyra.decode(data, rate)


_ORDER_REFUSED = ("pyra: colour chunks are held pixel after pixel: colour "
                  "arrays of order 'C' only, not {}")


class _named:
    """Prefixes the messages of the package's checks with "pyra: ", as the
    codec's own are."""

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if isinstance(error, (TypeError, ValueError)) and \
                not str(error).startswith("pyra: "):
            raise type(error)(f"pyra: {error}") from None
        return False


def _dtype(info):
    return np.dtype(np.uint16 if info["bytes_per_sample"] == 2 else np.uint8)


def _shape(info):
    shape = (info["height"], info["width"])
    return shape + (3,) if info["channels"] == 3 else shape


def _out_view(out, shape, dtype):
    """A C-contiguous view of ``out``'s memory with the decoded image's
    shape, that np.copyto fills in the caller's byte order, or ValueError
    naming what is wrong. Samples go in memory order whatever the order of
    ``out``: a chunk is coded as it lies in memory."""
    size = int(np.prod(shape))
    wanted = (f"a writeable contiguous buffer of {size * dtype.itemsize} "
              f"bytes or {size} {dtype} samples")
    if isinstance(out, np.ndarray) and out.dtype.kind == "u" and \
            out.dtype.itemsize == dtype.itemsize:
        if out.size != size:
            raise ValueError(f"pyra: out must be {wanted}, not {out.size} "
                             f"samples")
        if not out.flags.writeable:
            raise ValueError("pyra: out must be writeable")
        if not (out.flags.c_contiguous or out.flags.f_contiguous):
            raise ValueError("pyra: out must be a contiguous array")
        return out.reshape(-1, order="A").reshape(shape)
    try:
        raw = ensure_contiguous_ndarray(out)
    except (TypeError, ValueError) as error:
        raise ValueError(f"pyra: out must be {wanted}: {error}") from None
    if raw.nbytes != size * dtype.itemsize or not raw.flags.writeable:
        raise ValueError(f"pyra: out must be {wanted}, not "
                         f"{'' if raw.flags.writeable else 'read-only '}"
                         f"{raw.nbytes} bytes")
    return raw.reshape(-1).view(np.uint8).view(dtype).reshape(shape)


def _kind_of(chunks, dtype, codec):
    if codec.codec is not None:
        return codec.codec
    return "colour" if len(chunks) == 3 else "grey"


def _stream_takes(kind, chunks):
    """Whether a stream of ``kind`` takes chunks of this shape (a pyra file
    takes the others)."""
    return all(pyra.MIN_SIDE[kind] <= side <= pyra.MAX_SIDE
               for side in chunks[:2])


def _one_tile(chunks):
    """The tile side that holds a whole chunk, as far as tiles go."""
    step = pyra.TILE_STEP
    side = -(-max(chunks[:2]) // step) * step
    return min(side, pyra.MAX_SIDE)


def check_chunks(chunks, dtype, codec=None):
    """Raise ValueError unless ``codec`` (default ``Pyra()``) can code
    chunks of shape ``chunks`` and dtype ``dtype``.

    Grey and plain chunks are 2-D, ``uint8`` or ``uint16`` in the machine's
    byte order (a decoded chunk cannot know it was asked for another one,
    and Zarr would read its bytes as that); colour chunks are
    ``(height, width, 3)`` ``uint8``. Each side is 1 to
    ``pyra.FILE_MAX_SIDE``; colour and plain need a rate above 0.

    >>> check_chunks((1024, 1024), "uint16")
    >>> check_chunks((1024, 1024), "float32")
    Traceback (most recent call last):
    ...
    ValueError: pyra: the grey codec codes uint8 or uint16 chunks, not float32
    """
    codec = Pyra() if codec is None else codec
    chunks = tuple(int(side) for side in chunks)
    dtype = np.dtype(dtype)
    kind = _kind_of(chunks, dtype, codec)
    if kind == "colour":
        if len(chunks) != 3 or chunks[2] != 3:
            raise ValueError(f"pyra: the colour codec codes chunks of shape "
                             f"(height, width, 3), not {chunks}")
        if dtype != np.uint8:
            raise ValueError(f"pyra: the colour codec codes uint8 chunks, "
                             f"not {dtype}")
    else:
        if len(chunks) != 2:
            raise ValueError(f"pyra: the {kind} codec codes 2-D chunks, "
                             f"not chunks of shape {chunks}")
        if dtype.kind != "u" or dtype.itemsize > 2:
            raise ValueError(f"pyra: the {kind} codec codes uint8 or uint16 "
                             f"chunks, not {dtype}")
        if not dtype.isnative:
            # Zarr reads a decoded chunk's bytes in the array's dtype; the
            # codec cannot know that it must give them byte-swapped.
            native = dtype.newbyteorder("=").str
            raise ValueError(f"pyra: the {kind} codec codes chunks in the "
                             f"machine's byte order ({native!r}), "
                             f"not {dtype.str!r}")
    height, width = chunks[0], chunks[1]
    if not (1 <= min(height, width) and
            max(height, width) <= pyra.FILE_MAX_SIDE):
        raise ValueError(f"pyra: chunks of {pyra._size_text(width, height)}: "
                         f"the codec takes sides of 1 to "
                         f"{pyra.FILE_MAX_SIDE}")
    if codec.rate == 0 and kind != "grey":
        raise ValueError(f"pyra: the {kind} codec is lossy only: give a "
                         "rate above 0")


def create_array(shape, chunks, dtype, compressor=None, **kwargs):
    """``zarr.create`` with a pyra compressor (default ``Pyra()``), after
    checking that it can code the chunks (ValueError if not), given the
    chunk shape. Other keyword arguments go to ``zarr.create``; ``chunks``
    must be given in full.

    >>> z = create_array((3000, 2000), chunks=(1024, 1024), dtype="uint16")
    >>> z.compressor
    Pyra(rate=0.0, smoothing=0, codec=None, chunks=(1024, 1024))
    """
    import zarr

    compressor = Pyra() if compressor is None else compressor
    if not isinstance(compressor, Pyra):
        raise TypeError("create_array takes a pyra.numcodecs.Pyra compressor")
    if isinstance(chunks, (int, bool)) or chunks is None:
        raise ValueError("pyra: give the chunk shape in full, for example "
                         "chunks=(1024, 1024)")
    if len(tuple(chunks)) != len(tuple(shape)):
        raise ValueError(f"pyra: chunks {tuple(chunks)} do not match the "
                         f"array's shape {tuple(shape)}")
    compressor.check_chunks(chunks, dtype)
    chunks = tuple(int(side) for side in chunks)
    if compressor.chunks is not None and compressor.chunks != chunks:
        raise ValueError(f"pyra: the compressor codes chunks "
                         f"{compressor.chunks}, not {chunks}")
    if kwargs.get("order", "C") != "C" and len(chunks) == 3:
        raise ValueError(_ORDER_REFUSED.format(repr(kwargs["order"])))
    if kwargs.get("filters"):
        raise ValueError("pyra: filters change what the codec sees; "
                         "none may be given")
    # A codec that knows the chunks refuses a stored chunk of another size
    # before decoding it.
    compressor = Pyra.from_config(dict(compressor.get_config(),
                                       chunks=chunks))
    return zarr.create(shape=shape, chunks=chunks, dtype=dtype,
                       compressor=compressor, **kwargs)


def read_chunk(array, index, rate=0):
    """Chunk ``index`` of a Zarr array written with the pyra codec, decoded
    at ``rate`` bits per pixel (0: all that is stored), cut to the array's
    bounds. A chunk never written is the fill value.

    Only the bytes the rate allows are decoded: a lossless array gives a
    quick preview at a low rate.
    """
    index = tuple(int(i) for i in index)
    if len(index) != array.ndim:
        raise ValueError(f"pyra: chunk index {index} for a "
                         f"{array.ndim}-D array")
    grid = tuple(math.ceil(s / c) for s, c in zip(array.shape, array.chunks))
    if any(not 0 <= i < n for i, n in zip(index, grid)):
        raise IndexError(f"pyra: chunk {index} outside the grid {grid}")
    bounds = tuple(slice(0, min(c, s - i * c))
                   for i, c, s in zip(index, array.chunks, array.shape))
    try:
        data = array.chunk_store[array._chunk_key(index)]
    except KeyError:
        fill = 0 if array.fill_value is None else array.fill_value
        return np.full(array.chunks, fill, array.dtype)[bounds]
    decoded = _decode_chunk(data, array.chunks, rate)
    # Laid out as it lay in memory, as Zarr lays out what a codec gives.
    chunk = decoded.reshape(-1).reshape(array.chunks, order=array.order)
    return chunk[bounds]


def register():
    """Register the codec with numcodecs under its id "pyra" (needed only
    where the package's entry point is not seen)."""
    register_codec(Pyra)
