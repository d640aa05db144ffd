"""Embedded wavelet image codecs for numpy arrays.

Three kinds of coded stream, each embedded: any prefix of a stream decodes
to the whole image at the quality those bytes allow.

- ``"grey"``: 2-D ``uint8`` or ``uint16`` images, lossy at any rate or
  lossless (rate 0);
- ``"colour"``: ``(lines, pixels, 3)`` ``uint8`` images, lossy only;
- ``"plain"``: 2-D ``uint8`` or ``uint16`` images coded with plain bits,
  fast to decode, lossy only.

Rates are in bits per pixel. Coding releases the interpreter lock, so
threads code in parallel; the library itself uses one thread unless asked.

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
"""
import math
import numbers
import operator

import numpy as np

from . import _pyra

__all__ = ["encode", "decode", "header", "version", "PyraError",
           "MAX_SIDE", "MIN_SIDE"]

PyraError = _pyra.PyraError
PyraError.__doc__ = ("A coding error: bad arguments or a stream the library "
                     "refuses, with the library's message. A ValueError.")

MAX_SIDE = _pyra.MAX_SIDE
"""The largest number of lines or pixels per line of any kind."""

MIN_SIDE = {"grey": _pyra.MIN_SIDE_GREY, "colour": _pyra.MIN_SIDE_COLOUR,
            "plain": _pyra.MIN_SIDE_PLAIN}
"""The smallest number of lines or pixels per line, by kind."""

_KINDS = {None: _pyra.ANY, "grey": _pyra.GREY, "colour": _pyra.COLOUR,
          "plain": _pyra.PLAIN}


def version():
    """The library's version, for example ``"1.0.0"``."""
    return _pyra.version()


def _kind_number(kind, name):
    if kind is not None and not isinstance(kind, str):
        raise TypeError(f"{name} must be None, 'grey', 'colour' or 'plain'")
    try:
        return _KINDS[kind]
    except KeyError:
        raise PyraError(f"unknown {name} {kind!r}: "
                        "use None, 'grey', 'colour' or 'plain'") from None


def _rate(rate):
    if not isinstance(rate, numbers.Real):
        raise TypeError(f"rate must be a number, not {rate!r}")
    value = float(rate)
    if not math.isfinite(value) or value < 0:
        raise PyraError(f"rate must be a finite number of bits per pixel, "
                        f"0 or more, not {rate!r}")
    return value


def _count(value, name):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {value!r}") from None


def _image_kind(array, codec):
    """The kind an array is coded as, or PyraError saying why it cannot be."""
    if codec is None:
        codec = "colour" if array.ndim == 3 else "grey"
    _kind_number(codec, "codec")
    if codec == "colour":
        if array.ndim != 3 or array.shape[2] != 3:
            raise PyraError(f"colour images are (lines, pixels, 3) arrays, "
                            f"not of shape {array.shape}")
        if array.dtype != np.uint8:
            raise TypeError(f"colour images are uint8, not {array.dtype}")
    else:
        if array.ndim != 2:
            raise PyraError(f"{codec} images are 2-D arrays (or "
                            f"(lines, pixels, 3) uint8 for colour), not of "
                            f"shape {array.shape}")
        if array.dtype.kind != "u" or array.dtype.itemsize > 2:
            raise TypeError(f"{codec} images are uint8 or uint16, "
                            f"not {array.dtype}")
    return codec


def encode(array, rate=0, *, codec=None, smoothing=0, threads=1):
    """Code an image; returns the coded stream as bytes.

    Parameters
    ----------
    array : numpy.ndarray
        A 2-D ``uint8`` or ``uint16`` array (lines, pixels) for the grey and
        plain codecs, or a ``(lines, pixels, 3)`` ``uint8`` array for the
        colour codec. Any layout and byte order; a non-contiguous or
        byte-swapped array is copied first.
    rate : float
        Bits per pixel; 0 codes losslessly (grey codec only).
    codec : {None, "grey", "colour", "plain"}
        None takes "colour" for 3-D arrays, else "grey".
    smoothing : int
        0-7, stored in grey and plain streams.
    threads : int
        Threads the library may use inside this one call (1 by default:
        parallelism comes from coding several images at once).

    Raises
    ------
    PyraError
        An image the codec cannot take (its sides out of range, a lossless
        rate for a lossy codec, ...), with the library's message.
    TypeError
        An array whose dtype the codec does not code.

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
    """
    array = np.asarray(array)
    kind = _image_kind(array, codec)
    rate = _rate(rate)
    smoothing = _count(smoothing, "smoothing")
    threads = _count(threads, "threads")
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    array = np.ascontiguousarray(array)
    return _pyra.encode(_KINDS[kind], array, rate, smoothing, threads)


def decode(data, rate=0, *, kind=None, out=None, partial=False,
           threads=1):
    """Decode a coded stream, whole or up to a rate; returns the image.

    Parameters
    ----------
    data : bytes-like
        ``bytes``, ``bytearray``, ``memoryview`` or a contiguous numpy
        buffer. A stream cut short decodes as far as it goes.
    rate : float
        Bits per pixel to read; 0 reads all the bytes given. Reading a
        lossless stream at rate 0 gives the image back exactly.
    kind : {None, "grey", "colour", "plain"}
        None finds the kind from the stream.
    out : numpy.ndarray, optional
        A C-contiguous array of the image's exact shape and dtype to decode
        into (see :func:`header`); returned.
    partial : bool
        True when ``data`` may be the start of a longer stream (a download
        in progress): it decodes exactly what those bytes determine, the
        image the whole stream gives at a budget of ``len(data) - 32``
        bytes. False reads ``data`` as the whole stream.

    Returns
    -------
    numpy.ndarray
        ``(lines, pixels)`` ``uint8``/``uint16``, or ``(lines, pixels, 3)``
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
    """
    return _pyra.decode(data, _rate(rate), _kind_number(kind, "kind"), out,
                        bool(partial), _count(threads, "threads"))


def header(data, *, kind=None):
    """What a coded stream's header says, as a dict.

    Keys: ``kind`` ("grey", "colour" or "plain"), ``lines``, ``pixels``,
    ``bytes_per_sample``, ``channels``, ``levels``, ``threshold_bits``,
    ``smoothing``, ``mean``, ``mean_shift``, ``header_bytes``; for colour
    also ``colour_mean`` and ``colour_matrix``.

    Examples
    --------
    >>> import numpy as np, pyra
    >>> info = pyra.header(pyra.encode(np.zeros((128, 160), np.uint16)))
    >>> info["lines"], info["pixels"], info["bytes_per_sample"]
    (128, 160, 2)
    """
    return _pyra.header(data, _kind_number(kind, "kind"))
