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

Rates are in bits per pixel. Coding releases the interpreter lock, so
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
>>> pyra.__version__
'2.0.0'
"""
import math
import numbers
import operator
import sys

import numpy as np

from . import _pyra

__all__ = ["encode", "decode", "header", "version", "PyraError",
           "MAX_SIDE", "MIN_SIDE", "__version__"]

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

_KINDS = {None: _pyra.ANY, "grey": _pyra.GREY, "colour": _pyra.COLOUR,
          "plain": _pyra.PLAIN}


def version():
    """The library's version, for example ``"2.0.0"``."""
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


def _image_kind(array, codec):
    """The kind an array is coded as, or PyraError saying why it cannot be."""
    if codec is None:
        codec = "colour" if array.ndim == 3 else "grey"
    _kind_number(codec, "codec")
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
    low = MIN_SIDE[codec]
    if not (low <= height <= MAX_SIDE and low <= width <= MAX_SIDE):
        raise PyraError(f"image of {_size_text(width, height)}: the {codec} "
                        f"codec takes sides of {low} to {MAX_SIDE}")
    return codec


def _size_text(width, height):
    """A size as messages write it: "200 x 120 pixels (width x height)"."""
    return f"{width} x {height} pixels (width x height)"


def _lossless_check(kind, rate):
    if rate == 0 and kind != "grey":
        raise PyraError(f"the {kind} codec is lossy only: give a rate above "
                        "0 (the grey codec codes losslessly)")


def encode(array, rate=0, *, codec=None, smoothing=0, threads=1):
    """Code an image; returns the coded stream as bytes.

    Parameters
    ----------
    array : numpy.ndarray
        A 2-D ``uint8`` or ``uint16`` array ``(height, width)`` for the grey
        and plain codecs, or a ``(height, width, 3)`` ``uint8`` array for
        the colour codec; each side from ``MIN_SIDE[codec]`` to
        ``MAX_SIDE``. Any layout and byte order; a non-contiguous or
        byte-swapped array is copied first.
    rate : float
        Bits per pixel, any finite number from 0; 0 codes losslessly (grey
        codec only). A rate beyond what the image can use codes all there
        is; a tiny one gives the smallest stream.
    codec : {None, "grey", "colour", "plain"}
        None takes "colour" for 3-D arrays, else "grey".
    smoothing : int
        0 to 7, stored in grey and plain streams.
    threads : int
        0 to 256: how many threads the library may use inside this one call
        (0 and 1 both mean one). Its wavelet transforms and sample
        conversions split their lines between them; the coder itself is
        sequential, and the bytes never depend on it. 1 by default:
        parallelism comes best from coding several images at once, in
        threads of your own (the interpreter lock is released).

    Raises
    ------
    PyraError
        An image the codec cannot take (its sides out of range, a lossless
        rate for a lossy codec, ...) or a parameter out of its range, with a
        message naming the limit and the value.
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
    """
    array = np.asarray(array)
    kind = _image_kind(array, codec)
    rate = _rate(rate)
    _lossless_check(kind, rate)
    smoothing = _count(smoothing, "smoothing", 0, 7)
    threads = _count(threads, "threads", 0, _pyra.MAX_THREADS)
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    array = np.ascontiguousarray(array)
    return _pyra.encode(_KINDS[kind], array, rate, smoothing, threads)


def decode(data, rate=0, *, kind=None, out=None, partial=False,
           threads=1, reduce=0, max_pixels=0):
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
        A writeable C-contiguous array of the image's exact shape and native
        dtype to decode into (see :func:`header`); returned. Anything else
        is refused before a sample is written, and on an error during the
        decode it is left as it was.
    partial : bool
        True when ``data`` may be the start of a longer stream (a download
        in progress): it decodes exactly what those bytes determine, the
        image the whole stream gives at a budget of ``len(data) - 32``
        bytes. False reads ``data`` as the whole stream.
    threads : int
        0 to 256: how many threads the library may use inside this one call
        (0 and 1 both mean one); the inverse transforms and sample
        conversions split their lines between them, and the image never
        depends on it. 1 by default, as for :func:`encode`.
    reduce : int
        0 (full size) up to the stream's ``levels`` (at most 8): the image
        2**reduce times smaller on each side, rounded up.
    max_pixels : int
        0 (no limit), or the most pixels (width x height) the stream's
        header may give: a larger image is refused before its memory is
        taken.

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
    """
    return _pyra.decode(data, _rate(rate), _kind_number(kind, "kind"), out,
                        _flag(partial, "partial"),
                        _count(threads, "threads", 0, _pyra.MAX_THREADS),
                        _count(reduce, "reduce", 0, _pyra.MAX_REDUCE),
                        _count(max_pixels, "max_pixels", 0, 2**64 - 1))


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
