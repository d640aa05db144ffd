"""Embedded wavelet image codecs for numpy arrays.

Three kinds of coded stream, each embedded: any prefix of a stream decodes
to the whole image at the quality those bytes allow.

- ``"grey"``: 2-D ``uint8`` or ``uint16`` images, lossy at any rate or
  lossless (rate 0);
- ``"colour"``: ``(height, width, 3)`` ``uint8`` images, lossy only;
- ``"plain"``: 2-D ``uint8`` or ``uint16`` images coded with plain bits,
  fast to decode, lossy only.

Arrays hold images as numpy does, ``(height, width)``: one row of the
array per line of the image. Messages give sizes width x height.

A stream takes sides of ``MIN_SIDE[kind]`` to ``MAX_SIDE``. A pyra file
(``encode(..., container=True)``, :func:`write`) takes any size from 1 x 1
to ``FILE_MAX_SIDE``: tiles of one kind coded side by side and interleaved
in layers, so that every prefix of the file decodes to the whole image and
a region decodes alone (:func:`decode` with ``region``, :func:`read` from
disk reading only the tiles it needs, :func:`info`).

Rates are in bits per pixel; instead of a rate, ``encode`` takes a target,
a PSNR (``psnr=``, measured as :func:`psnr` does) or a size (``bytes=``),
and keeps a prefix of the whole stream: the shortest that reaches the PSNR,
or the first ``bytes`` bytes. Coding releases the interpreter lock, so
threads code in parallel; the library itself uses one thread inside a call
unless asked (``threads``).

>>> import numpy as np, pyra
>>> image = (np.arange(256 * 256, dtype=np.uint16) % 4099).reshape(256, 256)
>>> coded = pyra.encode(image)                 # lossless
>>> bool((pyra.decode(coded) == image).all())
True
>>> preview = pyra.decode(coded, rate=0.5)     # the first 0.5 bit per pixel
>>> preview.shape, preview.dtype
((256, 256), dtype('uint16'))
>>> pyra.header(coded)["kind"]
'grey'
>>> tiled = pyra.encode(image[:5, :7], container=True)
>>> bool((pyra.decode(tiled) == image[:5, :7]).all())
True
>>> pyra.__version__
'2.2.0'
"""
import math
import numbers
import operator
import os
import sys
import typing
import warnings

import numpy as np

from . import _pyra

__all__ = ["encode", "decode", "header", "psnr", "version", "PyraError",
           "read", "write", "info", "is_file", "Decoded", "default_max_pixels",
           "MAX_SIDE",
           "MIN_SIDE", "FILE_MAX_SIDE", "FILE_SIGNATURE", "TILE_STEP",
           "DEFAULT_TILE", "__version__"]

__version__ = _pyra.version()
"""The C library's version the package is built with, as the package's."""

PyraError = _pyra.PyraError
PyraError.__doc__ = ("A coding error: bad arguments or a stream the library "
                     "refuses, with the library's message. A ValueError.")

MAX_SIDE = _pyra.MAX_SIDE
"""The largest width or height of any kind."""

MIN_SIDE = {"grey": _pyra.MIN_SIDE_GREY, "colour": _pyra.MIN_SIDE_COLOUR,
            "plain": _pyra.MIN_SIDE_PLAIN}
"""The smallest width or height, by kind."""

FILE_MAX_SIDE = _pyra.FILE_MAX_SIDE
"""The largest width or height of a pyra file (any kind; the smallest is
1)."""

FILE_SIGNATURE = _pyra.FILE_SIGNATURE
"""The bytes a pyra file begins with."""

TILE_STEP = _pyra.TILE_STEP
"""Tile sides of a pyra file are multiples of this, up to MAX_SIDE."""

DEFAULT_TILE = _pyra.DEFAULT_TILE
"""The tile side of a pyra file when none is given."""

_KINDS = {None: _pyra.ANY, "grey": _pyra.GREY, "colour": _pyra.COLOUR,
          "plain": _pyra.PLAIN}


def version():
    """The library's version, for example ``"2.2.0"``."""
    return _pyra.version()


def _kind_number(kind, name):
    if kind is not None and not isinstance(kind, str):
        raise TypeError(f"{name} must be None, 'grey', 'colour' or 'plain', "
                        f"not {_shown(kind)}")
    try:
        return _KINDS[kind]
    except KeyError:
        raise PyraError(f"unknown {name} {kind!r}: "
                        "use None, 'grey', 'colour' or 'plain'") from None


def _shown(value):
    """A value as a message shows it: on one line, and short."""
    text = repr(value)
    if isinstance(value, numbers.Integral) and len(text) > 24:
        return f"an integer of {len(text)} digits"
    return text if len(text) <= 60 else text[:57] + "..."


def _rate(rate):
    """Bits per pixel as a double, passed on unrounded: any finite number
    from 0 up; beyond what an image holds, all there is."""
    if isinstance(rate, (bool, np.bool_)) or not isinstance(rate,
                                                            numbers.Real):
        raise TypeError(f"rate must be a number of bits per pixel, "
                        f"not {_shown(rate)}")
    try:
        value = float(rate)
    except OverflowError:
        # An exact number (an int, a fraction) beyond any double: more than
        # any image holds, so all there is, as for the largest double.
        value = math.inf if rate < 0 else sys.float_info.max
    if not math.isfinite(value) or value < 0:
        raise PyraError(f"rate must be a finite number of bits per pixel, "
                        f"0 or more, not {_shown(rate)}")
    return value


def _count(value, name, low, high):
    """An integer from low to high, exactly: no bool, no float."""
    if isinstance(value, (bool, np.bool_)):
        value_ok = False
    else:
        try:
            value = operator.index(value)
            value_ok = True
        except TypeError:
            value_ok = False
    if not value_ok:
        raise TypeError(f"{name} must be an integer from {low} to {high}, "
                        f"not {_shown(value)}")
    if not low <= value <= high:
        raise PyraError(f"{name} must be {low} to {high}, not {_shown(value)}")
    return value


def _flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {_shown(value)}")
    return bool(value)


def _image_kind(array, codec, container=False, name="codec"):
    """The kind an array is coded as, or PyraError saying why it cannot be.
    A stream takes sides of MIN_SIDE[kind] to MAX_SIDE, a pyra file
    (``container``) any side from 1 to FILE_MAX_SIDE."""
    if codec is None:
        codec = "colour" if array.ndim == 3 else "grey"
    _kind_number(codec, name)
    if codec == "colour":
        if array.ndim != 3 or array.shape[2] != 3:
            raise PyraError(f"colour images are (height, width, 3) arrays, "
                            f"not of shape {array.shape}")
        if array.dtype != np.uint8:
            raise TypeError(f"colour images are uint8, not {array.dtype}")
    else:
        if array.ndim != 2:
            raise PyraError(f"{codec} images are 2-D arrays (or "
                            f"(height, width, 3) uint8 for colour), not of "
                            f"shape {array.shape}")
        if array.dtype.kind != "u" or array.dtype.itemsize > 2:
            raise TypeError(f"{codec} images are uint8 or uint16, "
                            f"not {array.dtype}")
    height, width = array.shape[:2]
    if container:
        if not (1 <= height <= FILE_MAX_SIDE and 1 <= width <= FILE_MAX_SIDE):
            raise PyraError(f"image of {_size_text(width, height)}: a pyra "
                            f"file takes sides of 1 to {FILE_MAX_SIDE}")
        return codec
    low = MIN_SIDE[codec]
    if not (low <= height <= MAX_SIDE and low <= width <= MAX_SIDE):
        raise PyraError(f"image of {_size_text(width, height)}: the {codec} "
                        f"codec takes sides of {low} to {MAX_SIDE}")
    return codec


def _threads(threads):
    """Threads for one call: 0 to MAX_THREADS, or None for every core."""
    if threads is None:
        return min(os.cpu_count() or 1, _pyra.MAX_THREADS)
    return _count(threads, "threads", 0, _pyra.MAX_THREADS)


def _tile(tile):
    """A tile side: None for the library's default, else a multiple of
    TILE_STEP up to MAX_SIDE."""
    if tile is None:
        return 0
    tile = _count(tile, "tile", TILE_STEP, MAX_SIDE)
    if tile % TILE_STEP:
        raise PyraError(f"tile must be a multiple of {TILE_STEP} up to "
                        f"{MAX_SIDE}, not {tile}")
    return tile


def _metadata(metadata):
    """Metadata blocks as (4-character type, bytes) pairs, from a dict or
    pairs of a type ("icc", "exif", "xmp", "text"; shorter types are
    padded with spaces, as the file stores them) and bytes (or str, coded
    as UTF-8)."""
    if metadata is None:
        return []
    pairs = metadata.items() if isinstance(metadata, dict) else metadata
    blocks = []
    for pair in pairs:
        try:
            kind, data = pair
        except (TypeError, ValueError):
            raise TypeError(f"metadata must be a dict or (type, bytes) "
                            f"pairs, not {_shown(pair)}") from None
        if not isinstance(kind, str) or not 1 <= len(kind) <= 4 or \
                not kind.isascii() or not kind.strip():
            raise PyraError(f"a metadata type is a name of 1 to 4 ASCII "
                            f"characters (icc, exif, xmp, text), not "
                            f"{_shown(kind)}")
        if isinstance(data, str):
            data = data.encode("utf-8")
        blocks.append((kind.ljust(4), data))
    return blocks


def default_max_pixels(coded_bytes):
    """The most pixels :func:`decode` and :func:`read` return from
    ``coded_bytes`` bytes of coded data unless told otherwise: 2**28 (a
    16384 x 16384 image), or 4096 per coded byte beyond that, so that a
    real image passes at any useful rate, and a forged header of a few
    bytes that asks for gigapixels is refused before its memory is taken.
    The ``pyra`` command applies the same limit.

    >>> import pyra
    >>> pyra.default_max_pixels(300) == 2**28
    True
    >>> pyra.default_max_pixels(10**6)
    4096000000
    """
    return _pyra.default_max_pixels(_count(coded_bytes, "coded_bytes", 0,
                                           2**64 - 1))


class _Default_Limit:
    """The default of ``max_pixels``: default_max_pixels() of the coded
    bytes at hand."""

    def __repr__(self):
        return "default_max_pixels(coded bytes)"


_BY_DEFAULT = _Default_Limit()


def _pixel_limit(max_pixels):
    """(the limit, whether it is the default) as the binding takes them:
    None lifts the limit, as 0 does."""
    if max_pixels is _BY_DEFAULT:
        return 0, True
    if max_pixels is None:
        return 0, False
    return _count(max_pixels, "max_pixels", 0, 2**64 - 1), False


def _region(region):
    """(x, y, width, height) of a region in the full image's pixels, or
    None for the whole image."""
    if region is None:
        return None
    try:
        x, y, width, height = region
    except (TypeError, ValueError):
        raise TypeError(f"region must be (x, y, width, height), "
                        f"not {_shown(region)}") from None
    return (_count(x, "region x", 0, FILE_MAX_SIDE - 1),
            _count(y, "region y", 0, FILE_MAX_SIDE - 1),
            _count(width, "region width", 1, FILE_MAX_SIDE),
            _count(height, "region height", 1, FILE_MAX_SIDE))


def _size_text(width, height):
    """A size as messages write it: "200 x 120 pixels (width x height)"."""
    return f"{width} x {height} pixels (width x height)"


def _lossless_check(kind, rate, targets=True):
    if rate == 0 and kind != "grey":
        raise PyraError(f"the {kind} codec is lossy only: give a rate above "
                        f"0{' or a target, psnr or bytes' if targets else ''} "
                        "(the grey codec codes losslessly)")


# The pyra command's range of PSNR targets.
_MOST_DB = 1000


def _target_db(psnr):
    """A PSNR target in dB, above 0 and up to 1000, compared exactly."""
    if isinstance(psnr, (bool, np.bool_)) or not isinstance(psnr,
                                                            numbers.Real):
        raise TypeError(f"psnr must be a number of dB, not {_shown(psnr)}")
    try:
        value = float(psnr)
    except OverflowError:
        value = math.inf
    if not (0 < psnr <= _MOST_DB and 0 <= value <= _MOST_DB):
        raise PyraError(f"psnr must be a number of dB above 0, up to "
                        f"{_MOST_DB}, not {_shown(psnr)}")
    # An exact target too small for a double is still above 0.
    return max(value, math.ulp(0))


def _one_target(rate, psnr, size):
    given = [name for name, value in
             (("rate", rate), ("psnr", psnr), ("bytes", size))
             if value is not None]
    if len(given) > 1:
        raise PyraError(f"give one of rate, psnr and bytes, not "
                        f"{' and '.join(given)}")


def _whole_stream_rate(kind, array):
    """The rate a target is cut from, as the pyra command codes it:
    lossless grey; for the lossy codecs twice the original's bits per
    pixel, beyond what they can use on any image."""
    if kind == "grey":
        return 0
    channels = 3 if array.ndim == 3 else 1
    return 16.0 * channels * array.dtype.itemsize


def _cut_to_psnr(coded, array, target_db, threads, kind):
    prefix, reached = _pyra.prefix_for_psnr(coded, array, target_db, threads)
    if reached < target_db:
        warnings.warn(f"psnr {target_db:.2f} dB is out of reach of the "
                      f"{kind} codec on this image: the whole stream, its "
                      f"best, reaches {reached:.2f} dB", stacklevel=3)
    return coded[:prefix]


def encode(array, rate=None, *, codec=None, smoothing=0, threads=1,
           psnr=None, bytes=None, container=False, tile=None,
           metadata=None):
    """Code an image; returns the coded stream (or pyra file) as bytes.

    Parameters
    ----------
    array : numpy.ndarray
        A 2-D ``uint8`` or ``uint16`` array ``(height, width)`` for the grey
        and plain codecs, or a ``(height, width, 3)`` ``uint8`` array for
        the colour codec; each side from ``MIN_SIDE[codec]`` to
        ``MAX_SIDE``. Any layout and byte order; a non-contiguous or
        byte-swapped array is copied first.
    rate : float
        Bits per pixel, any finite number from 0; 0 (or None, the default)
        codes losslessly (grey codec only). A rate beyond what the image
        can use codes all there is; a tiny one gives the smallest stream.
    codec : {None, "grey", "colour", "plain"}
        None takes "colour" for 3-D arrays, else "grey".
    smoothing : int
        0 to 7, stored in grey and plain streams.
    threads : int or None
        0 to 256: how many threads the library may use inside this one call
        (0 and 1 both mean one); None: one per core (``os.cpu_count()``).
        Its wavelet transforms and sample conversions split their lines
        between them, and a pyra file's tiles are coded side by side; the
        coder itself is sequential, and the bytes never depend on it. 1 by
        default: parallelism comes best from coding several images at
        once, in threads of your own (the interpreter lock is released).
    container : bool
        True codes a pyra file instead of a stream: any size from 1 x 1 to
        ``FILE_MAX_SIDE`` on each side, cut into tiles of the kind coded
        side by side and interleaved in layers, so that every prefix of the
        file still decodes to the whole image and a region decodes alone.
        A rate applies to the whole file, its header included. Takes no
        ``psnr`` or ``bytes`` target.
    tile : int
        The tile side of a pyra file: a multiple of ``TILE_STEP`` (256) up
        to ``MAX_SIDE``; None: ``DEFAULT_TILE`` (512).
    metadata : dict or pairs
        Blocks a pyra file carries: ``{"icc": profile, "exif": data,
        "xmp": packet, "text": "..."}`` (bytes, or str for UTF-8), or
        ``(type, bytes)`` pairs to keep an order or repeat a type.
    psnr : float
        A quality target instead of a rate, in dB, above 0 and up to 1000:
        the shortest stream whose decode reaches it. The whole stream is
        coded once (lossless grey; the lossy codecs beyond what the image
        can use) and its shortest prefix that reaches ``psnr`` kept: one
        byte less misses it. PSNR as :func:`psnr` measures it. A target out
        of reach gives the whole stream, the best there is, with a
        ``UserWarning`` saying what it reaches. The same bytes as
        ``pyra encode --psnr``.
    bytes : int
        A size target instead of a rate: the first ``bytes`` bytes (1 or
        more) of that whole stream, or all of it when it is shorter. The
        same bytes as ``pyra encode --bytes``.

    Raises
    ------
    PyraError
        An image the codec cannot take (its sides out of range, a lossless
        rate for a lossy codec, ...), a parameter out of its range, with a
        message naming the limit and the value, or more than one of
        ``rate``, ``psnr`` and ``bytes``.
    TypeError
        An array whose dtype the codec does not code, or a parameter of the
        wrong type (a bool or float where an integer is needed, ...).

    Examples
    --------
    >>> import numpy as np, pyra
    >>> image = np.zeros((128, 128), np.uint8)
    >>> coded = pyra.encode(image, 1.0)           # 1 bit per pixel
    >>> len(coded) <= 128 * 128 // 8 + 2
    True
    >>> rgb = np.zeros((128, 128, 3), np.uint8)
    >>> pyra.header(pyra.encode(rgb, 2.0))["kind"]
    'colour'
    >>> y, x = np.mgrid[0:128, 0:128]
    >>> photo = (x * y % 251).astype(np.uint8)
    >>> coded = pyra.encode(photo, psnr=40)        # the fewest bytes for 40 dB
    >>> pyra.psnr(photo, pyra.decode(coded)) >= 40
    True
    >>> len(pyra.encode(photo, bytes=1000))
    1000
    >>> tiny = pyra.encode(np.zeros((3, 5), np.uint8), container=True)
    >>> pyra.is_file(tiny), pyra.decode(tiny).shape
    (True, (3, 5))
    """
    array = np.asarray(array)
    container = _flag(container, "container")
    kind = _image_kind(array, codec, container)
    _one_target(rate, psnr, bytes)
    if container and (psnr is not None or bytes is not None):
        raise PyraError("a pyra file is coded at a rate (or losslessly): "
                        "psnr and bytes targets cut streams")
    if not container and (tile is not None or metadata is not None):
        raise PyraError("tile and metadata belong to pyra files: give "
                        "container=True")
    if psnr is not None:
        psnr = _target_db(psnr)
    elif bytes is not None:
        bytes = _count(bytes, "bytes", 1, 2**64 - 1)
    if psnr is None and bytes is None:
        rate = _rate(0 if rate is None else rate)
        _lossless_check(kind, rate, targets=not container)
    else:
        rate = _whole_stream_rate(kind, array)
    smoothing = _count(smoothing, "smoothing", 0, 7)
    threads = _threads(threads)
    if container:
        tile, metadata = _tile(tile), _metadata(metadata)
        return _pyra.encode_file(_KINDS[kind], _native_contiguous(array),
                                 rate, smoothing, tile, threads, metadata)
    array = _native_contiguous(array)
    coded = _pyra.encode(_KINDS[kind], array, rate, smoothing, threads)
    if psnr is not None:
        return _cut_to_psnr(coded, array, psnr, threads, kind)
    return coded if bytes is None else coded[:bytes]


def _native_contiguous(array):
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return np.ascontiguousarray(array)


def psnr(original, decoded):
    """PSNR in dB of a decoded image against its original, as
    ``encode(psnr=...)`` and the pyra command measure it.

    10 log10(peak**2 / MSE), the mean over every sample (all three channels
    of colour); ``math.inf`` when the two are equal. The peak is 255 for
    ``uint8``; for ``uint16`` it is 2**b - 1 with b the bit length of the
    original's largest sample, so that a 12-bit image is measured against
    4095, not 65535: the order of the arguments matters.

    Both are arrays of one shape and dtype, as :func:`encode` takes them.
    The PSNR a target reached is that of the stream's decode:

    >>> import numpy as np, pyra
    >>> image = (np.arange(128 * 128) % 4096).astype(np.uint16)
    >>> image = image.reshape(128, 128)
    >>> coded = pyra.encode(image, psnr=50)
    >>> pyra.psnr(image, pyra.decode(coded)) >= 50
    True
    >>> pyra.psnr(image, image)
    inf
    """
    return _pyra.psnr(_native_contiguous(np.asarray(original)),
                      _native_contiguous(np.asarray(decoded)))


class Decoded(typing.NamedTuple):
    """A decoded image with what the decode says of it (``details=True``).

    ``complete`` is False when the data ended before the decode's budget
    or last bit plane: a prefix of a stream or a file cut short (its tiles
    decode what their bytes hold, those with none mid-grey), and also a
    stream coded at a rate read at rate 0. ``bytes_used`` counts the coded
    bytes the decode read; :func:`read` also gives ``bytes_read``, the
    bytes it read from the file."""

    image: np.ndarray
    complete: bool
    bytes_used: int
    bytes_read: typing.Optional[int] = None


def decode(data, rate=0, *, kind=None, out=None, partial=False,
           threads=1, reduce=0, max_pixels=_BY_DEFAULT, region=None,
           details=False):
    """Decode a coded stream or pyra file, whole or up to a rate; returns
    the image.

    Parameters
    ----------
    data : bytes-like
        ``bytes``, ``bytearray``, ``memoryview`` or a contiguous numpy
        buffer: a stream, or a pyra file (known by its signature). A stream
        or file cut short decodes as far as it goes.
    rate : float
        Bits per pixel to read; 0 reads all the bytes given. Reading a
        lossless stream at rate 0 gives the image back exactly. Of a pyra
        file, the first ``rate * width * height / 8`` bytes are read.
    kind : {None, "grey", "colour", "plain"}
        None finds the kind from the stream.
    out : numpy.ndarray, optional
        A writeable C-contiguous array of the image's exact shape and native
        dtype to decode into (see :func:`header`); returned. Anything else
        is refused before a sample is written, and on an error during the
        decode it is left as it was.
    partial : bool
        True when ``data`` may be the start of a longer stream (a download
        in progress): it decodes exactly what those bytes determine, the
        image the whole stream gives at a budget of ``len(data) - 32``
        bytes. False reads ``data`` as the whole stream.
    threads : int or None
        0 to 256: how many threads the library may use inside this one call
        (0 and 1 both mean one), None one per core; the inverse transforms,
        sample conversions and a file's tiles are shared between them, and
        the image never depends on it. 1 by default, as for :func:`encode`.
    reduce : int
        0 (full size) up to the stream's ``levels`` (at most 8; for a pyra
        file ``info(data)["max_reduce"]``, the most its decode takes): the
        image 2**reduce times smaller on each side, rounded up.
    max_pixels : int or None
        The most pixels (width x height) the stream's header may give: a
        larger image is refused (PyraError, naming both numbers) before its
        memory is taken. Of a pyra file, the pixels returned (the region,
        reduced) plus a tile per thread. By default
        :func:`default_max_pixels` of ``len(data)``: 2**28, or 4096 per
        coded byte beyond, which no real image at a useful rate reaches (a
        prefix of a far larger file may: give that file's limit). None (or
        0) lifts the limit.
    region : (x, y, width, height), optional
        Pyra files only: decode this part of the full image alone (x from
        the left, y from the top, in pixels). With ``reduce``, the reduced
        image's samples it covers: from ``x >> reduce`` to
        ``ceil((x + width) / 2**reduce)`` across, and so down.
    details : bool
        True returns a :class:`Decoded` (image, complete, bytes_used)
        instead of the image alone: ``complete`` tells a file or stream
        cut short.

    Returns
    -------
    numpy.ndarray
        ``(height, width)`` ``uint8``/``uint16``, or ``(height, width, 3)``
        ``uint8`` for colour.

    Examples
    --------
    >>> import numpy as np, pyra
    >>> image = np.full((128, 128), 1000, np.uint16)
    >>> coded = pyra.encode(image)
    >>> bool((pyra.decode(coded) == image).all())
    True
    >>> out = np.empty((128, 128), np.uint16)
    >>> pyra.decode(coded[: len(coded) // 2], out=out, partial=True) is out
    True
    >>> big = pyra.encode(np.zeros((600, 700), np.uint8), container=True,
    ...                   tile=256)
    >>> pyra.decode(big, region=(300, 200, 100, 50)).shape
    (50, 100)
    >>> pyra.decode(big[:len(big) // 2], details=True).complete
    False
    """
    image, complete, used = _pyra.decode_any(
        data, _rate(rate), _kind_number(kind, "kind"), out,
        _flag(partial, "partial"), _threads(threads),
        _count(reduce, "reduce", 0, _pyra.MAX_REDUCE),
        *_pixel_limit(max_pixels), _region(region))
    if _flag(details, "details"):
        return Decoded(image, complete, used)
    return image


def is_file(data):
    """Whether ``data`` (bytes-like) begins with a pyra file's signature."""
    return _pyra.is_file(data)


def _open_for_reading(path):
    return os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))


def _read_all(fd, size):
    chunks, offset = [], 0
    while offset < size:
        chunk = os.pread(fd, min(size - offset, 1 << 24), offset)
        if not chunk:
            break
        chunks.append(chunk)
        offset += len(chunk)
    return b"".join(chunks)


def _read_descriptor(fd, region, reduce, rate, kind, threads, max_pixels):
    """Decodes the pyra file or stream open on ``fd`` (from its first
    byte, whatever its position) as a :class:`Decoded`; of a pyra file
    only the tiles the region needs are read."""
    size = os.fstat(fd).st_size
    if not _pyra.is_file(os.pread(fd, len(FILE_SIGNATURE), 0)):
        decoded = decode(_read_all(fd, size), rate, kind=kind,
                         threads=threads, reduce=reduce,
                         max_pixels=max_pixels, region=region, details=True)
        return decoded._replace(bytes_read=size)
    return Decoded(*_pyra.read_file(
        fd, size, _rate(rate), _kind_number(kind, "kind"), _threads(threads),
        _count(reduce, "reduce", 0, _pyra.MAX_REDUCE),
        *_pixel_limit(max_pixels), _region(region)))


def read(path, region=None, reduce=0, rate=0, *, kind=None, threads=None,
         max_pixels=_BY_DEFAULT, details=False):
    """Read a pyra file (or a stream's file) from disk; returns the image.

    Of a pyra file only its header, its table and the tiles ``region``
    needs are read, at ``rate`` and ``reduce`` as :func:`decode` takes
    them, on ``threads`` threads (None, the default: one per core) with
    the interpreter lock released. A file cut short decodes what it holds
    (``details=True`` returns a :class:`Decoded` whose ``complete`` is
    then False, and whose ``bytes_read`` counts the bytes read from the
    file). A stream's file (``.pyr``, ``.pyrc``, ``.pyrb``) is read whole
    and takes no region. ``max_pixels`` as :func:`decode` takes it, by
    default :func:`default_max_pixels` of the file's size.

    >>> import os, tempfile, numpy as np, pyra
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "ramp.pyra")
    >>> ramp = np.arange(300 * 200, dtype=np.uint16).reshape(300, 200)
    >>> pyra.write(path, ramp) > 0
    True
    >>> bool((pyra.read(path, region=(50, 100, 20, 10)) ==
    ...       ramp[100:110, 50:70]).all())
    True
    """
    details = _flag(details, "details")
    fd = _open_for_reading(path)
    try:
        decoded = _read_descriptor(fd, region, reduce, rate, kind, threads,
                                   max_pixels)
    finally:
        os.close(fd)
    return decoded if details else decoded.image


def _mapped_files(array):
    """The files an array's memory is mapped from (np.memmap), through
    its chain of bases."""
    while array is not None:
        name = getattr(array, "filename", None)
        if isinstance(array, np.memmap) and name:
            yield name
        array = getattr(array, "base", None)


def _refuse_own_source(array, path):
    for source in _mapped_files(array):
        try:
            same = os.path.samefile(source, path)
        except OSError:
            same = False
        if same:
            raise PyraError(f"{path} is the file the array is mapped from: "
                            "write the pyra file elsewhere")


def write(path, array, rate=0, *, tile=None, kind=None, metadata=None,
          smoothing=0, threads=None):
    """Write an image to ``path`` as a pyra file; returns its bytes.

    ``array``, ``rate``, ``tile``, ``metadata`` and ``smoothing`` as
    :func:`encode` takes them with ``container=True``; ``kind`` as its
    ``codec``. ``threads``: None (the default) codes tiles on every core.

    The file is written as the ``pyra`` command writes its outputs. A
    regular file (or a new name) is written to a temporary file in its
    folder, with no name of its own where the file system allows, and
    renamed into place once whole and flushed: a reader never sees half a
    file, and a failed write (a refused image, a full disk, an
    interruption, even a killed process) leaves no new file and the old
    one, if any, as it was, with its permissions. Through a symbolic link,
    the file it leads to is replaced and the link kept. A device
    (``/dev/null``) or a pipe is written in place. A file the array is
    mapped from (``np.memmap``) is never overwritten.

    Raises
    ------
    PyraError
        An image or a parameter the codec refuses; nothing is written.
    OSError
        The file could not be written, with the system's reason and
        ``filename`` the ``path`` given.
    """
    array = np.asarray(array)
    kind = _image_kind(array, kind, container=True, name="kind")
    rate = _rate(rate)
    _lossless_check(kind, rate, targets=False)
    smoothing = _count(smoothing, "smoothing", 0, 7)
    tile, metadata = _tile(tile), _metadata(metadata)
    threads = _threads(threads)
    _refuse_own_source(array, os.fspath(path))
    # "-" names a file here, not standard output as on the command line.
    if os.fspath(path) in ("-", b"-"):
        path = os.path.join(os.curdir, os.fspath(path))
    return _pyra.write_file(path, _KINDS[kind], _native_contiguous(array),
                            rate, smoothing, tile, threads, metadata)


# More than the header of a stream of any kind takes (the colour one is the
# longest).
_STREAM_HEADER_MOST = 256


def info(source):
    """What a pyra file or a stream says of itself, as a dict; ``source``
    is its bytes or the path of its file (of which only the header, and a
    pyra file's table, are read).

    A pyra file gives ``container`` True, ``kind``, ``width``, ``height``
    (also ``lines`` and ``pixels``), ``channels``, ``bytes_per_sample``,
    ``significant_bits``, ``tile``, ``tiles_down``, ``tiles_across``,
    ``layers``, ``rate`` (asked of the encoder; 0 lossless),
    ``max_reduce`` (the most ``reduce`` a decode of it takes),
    ``header_bytes``, ``file_bytes`` (its whole length),
    ``bytes_given`` and ``complete`` (whether they are all there), and
    ``metadata``: its blocks as (type, bytes) pairs, types as stored, four
    characters (``"icc "``, ``"exif"``, ``"xmp "``, ``"text"``, ``"geo "``); blocks of
    other types, which the format lets a reader that does not know them
    skip, are left out. A stream gives what :func:`header` does, with
    ``container`` False.

    >>> import numpy as np, pyra
    >>> coded = pyra.encode(np.zeros((500, 300), np.uint8), container=True,
    ...                     tile=256, metadata={"text": "a ramp"})
    >>> about = pyra.info(coded)
    >>> about["tiles_down"], about["tiles_across"], about["metadata"]
    (2, 2, [('text', b'a ramp')])
    """
    if isinstance(source, (str, os.PathLike)):
        fd = _open_for_reading(source)
        try:
            size = os.fstat(fd).st_size
            if _pyra.is_file(os.pread(fd, len(FILE_SIGNATURE), 0)):
                return _pyra.file_info_at(fd, size)
            start = os.pread(fd, _STREAM_HEADER_MOST, 0)
        finally:
            os.close(fd)
        return dict(header(start), container=False)
    if _pyra.is_file(source):
        return _pyra.file_info(source, False)
    return dict(header(source), container=False)


def header(data, *, kind=None):
    """What a coded stream's header says, as a dict.

    Keys: ``kind`` ("grey", "colour" or "plain"), ``width``, ``height``,
    ``lines`` and ``pixels`` (the same height and width under the names
    the library gives them: lines of pixels), ``bytes_per_sample``,
    ``channels``, ``levels``, ``threshold_bits``, ``smoothing``, ``mean``,
    ``mean_shift``, ``header_bytes``; for colour also ``colour_mean`` and
    ``colour_matrix``. Reading a header takes no threads: only its few
    bytes are read.

    Examples
    --------
    >>> import numpy as np, pyra
    >>> info = pyra.header(pyra.encode(np.zeros((128, 160), np.uint16)))
    >>> info["width"], info["height"], info["bytes_per_sample"]
    (160, 128, 2)
    """
    return _pyra.header(data, _kind_number(kind, "kind"))
