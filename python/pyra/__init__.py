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
>>> pyra.__version__
'2.0.0'
"""
import math
import numbers
import operator
import sys
import warnings

import numpy as np

from . import _pyra

__all__ = ["encode", "decode", "header", "psnr", "version", "PyraError",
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
                        "0 or a target, psnr or bytes (the grey codec codes "
                        "losslessly)")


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
           psnr=None, bytes=None):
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
        Bits per pixel, any finite number from 0; 0 (or None, the default)
        codes losslessly (grey codec only). A rate beyond what the image
        can use codes all there is; a tiny one gives the smallest stream.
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
    """
    array = np.asarray(array)
    kind = _image_kind(array, codec)
    _one_target(rate, psnr, bytes)
    if psnr is not None:
        psnr = _target_db(psnr)
    elif bytes is not None:
        bytes = _count(bytes, "bytes", 1, 2**64 - 1)
    if psnr is None and bytes is None:
        rate = _rate(0 if rate is None else rate)
        _lossless_check(kind, rate)
    else:
        rate = _whole_stream_rate(kind, array)
    smoothing = _count(smoothing, "smoothing", 0, 7)
    threads = _count(threads, "threads", 0, _pyra.MAX_THREADS)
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
