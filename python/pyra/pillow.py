"""Pillow reads and writes pyra files once this module is imported.

``import pyra.pillow`` registers the format ``"PYRA"`` with Pillow: files of
the three kinds (``.pyr`` greyscale, ``.pyrc`` colour, ``.pyrb`` plain
bits) open with ``Image.open`` and everything built on it (``ImageOps``,
``thumbnail``, ``convert``, imageio's Pillow plugin), and ``Image.save``
writes them. Greyscale images of 8 bits open as mode ``"L"``, of 16 bits as
``"I;16"``; colour ones as ``"RGB"``.

A coded file has no signature: it is known by a header that reads
consistently, so this format is tried after every format Pillow has.

>>> import io
>>> from PIL import Image
>>> import pyra.pillow
>>> picture = Image.linear_gradient("L").resize((200, 160))
>>> buffer = io.BytesIO()
>>> picture.save(buffer, format="PYRA")          # greyscale, lossless
>>> copy = Image.open(buffer)
>>> copy.format, copy.mode, copy.size, copy.info["kind"]
('PYRA', 'L', (200, 160), 'grey')
>>> list(copy.getdata()) == list(picture.getdata())
True
>>> picture.convert("RGB").save(io.BytesIO(), format="PYRA", rate=1.5)
>>> picture.save(buffer, format="PYRA", psnr=45)  # the fewest bytes for 45 dB

``save`` takes ``rate``, ``lossless``, ``psnr`` and ``bytes`` (see
:func:`pyra.encode`), ``smoothing``, ``threads`` and ``kind``.
"""
import os

import numpy as np
from PIL import Image, ImageFile

import pyra

__all__ = ["FORMAT", "EXTENSIONS", "MIME", "register_imageio"]

FORMAT = "PYRA"
EXTENSIONS = {".pyr": "grey", ".pyrc": "colour", ".pyrb": "plain"}
"""File name endings and the kind of stream each holds."""
MIME = "image/x-pyra"

# More than the header of any kind takes (the colour one is the longest).
_HEADER_BYTES = 256

_SAMPLE_MODES = {"L", "I;16", "I;16L", "I;16B", "I;16N", "I"}


def _ends_in_header(error):
    return "ends inside its header" in str(error)


def _accept(prefix):
    """Whether the first bytes can begin a stream: a header that reads, or
    one they are too few to finish."""
    try:
        pyra.header(prefix)
    except pyra.PyraError as error:
        return _ends_in_header(error)
    return True


def _mode(info):
    if info["channels"] == 3:
        return "RGB"
    return "I;16" if info["bytes_per_sample"] == 2 else "L"


class PyraImageFile(ImageFile.ImageFile):
    """An image in a pyra file, decoded when its pixels are first needed."""

    format = FORMAT
    format_description = "pyra embedded wavelet image"

    def _open(self):
        start = self.fp.read(_HEADER_BYTES)
        try:
            info = pyra.header(start)
        except pyra.PyraError as error:
            if _ends_in_header(error) and len(start) < _HEADER_BYTES:
                # The file itself ends there: a cut file, said on one line.
                raise pyra.PyraError(f"pyra file cut short: {error}") from None
            # Not ours: Pillow goes on to the next format.
            raise SyntaxError(f"not a pyra file: {error}") from None
        self.mode = _mode(info)
        self._size = (info["width"], info["height"])
        self.info.update(kind=info["kind"], smoothing=info["smoothing"],
                         levels=info["levels"])
        self._reduce = 0
        self.tile = [(FORMAT, (0, 0) + self.size, 0, (0,))]

    def draft(self, mode, size):
        """Decodes at the smallest size of the stream's pyramid that still
        covers ``size`` (width, height): ``thumbnail`` then reads a reduced
        image instead of decoding the whole one. The mode stays."""
        if size is None or self.im is not None or self._reduce or \
                len(self.tile) != 1:
            return None
        full_width, full_height = self.size
        reduce = 0
        while reduce < self.info["levels"] and \
                _reduced(full_width, reduce + 1) >= size[0] and \
                _reduced(full_height, reduce + 1) >= size[1]:
            reduce += 1
        self._reduce = reduce
        self._size = (_reduced(full_width, reduce),
                      _reduced(full_height, reduce))
        self.tile = [(FORMAT, (0, 0) + self.size, 0, (reduce,))]
        scale = 2 ** reduce
        return self.mode, (0, 0, full_width / scale, full_height / scale)


def _reduced(side, reduce):
    return -(-side // 2 ** reduce)


class _Decoder(ImageFile.PyDecoder):
    """Decodes the whole file (at the draft's reduction) in one call."""

    _pulls_fd = True

    def decode(self, buffer):
        (reduce,) = self.args
        image = pyra.decode(self.fd.read(), reduce=reduce)
        if image.dtype == np.uint16:
            # Pillow's "I;16" is little-endian whatever the machine.
            self.set_as_raw(image.astype("<u2").tobytes(), "I;16")
        else:
            self.set_as_raw(image.tobytes(), self.mode)
        return -1, 0


def _save(image, fp, filename):
    options = image.encoderinfo
    kind = _save_kind(image.mode, options.get("kind"), filename)
    psnr, size = options.get("psnr"), options.get("bytes")
    rate = _save_rate(kind, options.get("rate"), options.get("lossless"),
                      psnr is not None or size is not None)
    coded = pyra.encode(_samples(image, kind), rate, codec=kind,
                        smoothing=options.get("smoothing", 0),
                        threads=options.get("threads", 1), psnr=psnr,
                        bytes=size)
    fp.write(coded)


def _save_kind(mode, kind, filename):
    """The kind asked for, else the file name's, else the image mode's; a
    name of another kind is refused rather than holding a surprise."""
    pyra._kind_number(kind, "kind")
    if isinstance(filename, bytes):
        filename = os.fsdecode(filename)
    ending = os.path.splitext(filename or "")[1].lower()
    named = EXTENSIONS.get(ending)
    if kind is not None and named is not None and kind != named:
        raise pyra.PyraError(f"{os.path.basename(filename)} is named for a "
                             f"{named} stream, not {kind}: "
                             f"{_ending_of(kind)} files hold {kind} ones")
    several_bands = Image.getmodebands(mode) > 1
    return kind or named or ("colour" if several_bands else "grey")


def _ending_of(kind):
    return next(end for end, named in EXTENSIONS.items() if named == kind)


def _save_rate(kind, rate, lossless, targeted):
    """Bits per pixel: ``rate`` as given, 0 for ``lossless=True``, None
    when neither is given (pyra.encode's default: the grey codec's lossless,
    refused by the others with their own message, or the target's).
    ``targeted``: a psnr or bytes target was given, which pyra.encode
    checks against the rate."""
    rate = None if rate is None else pyra._rate(rate)
    if lossless is None:
        return rate
    if pyra._flag(lossless, "lossless"):
        if rate:
            raise pyra.PyraError(f"lossless=True codes at rate 0, not "
                                 f"rate={rate:g}")
        if targeted:
            raise pyra.PyraError("lossless=True codes the whole stream: "
                                 "give it or a psnr or bytes target, not "
                                 "both")
        if kind != "grey":
            raise pyra.PyraError(f"the {kind} codec is lossy only: "
                                 "lossless=True needs the grey codec")
        return 0
    if not rate and not targeted:
        raise pyra.PyraError("lossless=False needs a rate above 0 "
                             "(bits per pixel) or a psnr or bytes target")
    return rate


def _samples(image, kind):
    """The image's samples as the codec of ``kind`` takes them."""
    wanted = "RGB" if kind == "colour" else "L or I;16"
    if (kind == "colour") != (image.mode == "RGB") or \
            (kind != "colour" and image.mode not in _SAMPLE_MODES):
        raise pyra.PyraError(
            f"the {kind} codec codes images of mode {wanted}, not "
            f"{image.mode}: convert it first, for example "
            f"image.convert({wanted.split()[0]!r})")
    samples = np.asarray(image)
    if image.mode == "I":
        # 32-bit samples, as Pillow opens 16-bit PNG files: 16 bits if
        # they fit.
        low, high = int(samples.min()), int(samples.max())
        if low < 0 or high > 65535:
            raise pyra.PyraError(f"samples of mode I from {low} to {high}: "
                                 f"the {kind} codec codes 0 to 65535")
        samples = samples.astype(np.uint16)
    return samples


def register_imageio():
    """Adds the format to imageio releases older than 2.16, which keep a
    list of Pillow's formats of their own (``imageio.imread(path)`` then
    reads pyra files). Newer ones read them through Pillow as they are,
    with ``imageio.v3.imread(path, plugin="pillow")``: nothing to do."""
    import imageio

    try:
        from imageio.plugins.pillow import PillowFormat
    except ImportError:  # the Pillow plugin of imageio 2.16 and later
        return
    reader = PillowFormat(FORMAT + "-PIL", PyraImageFile.format_description,
                          " ".join(EXTENSIONS), "i")
    reader._plugin_id = FORMAT
    imageio.formats.add_format(reader, overwrite=True)


def _register():
    # Every format of Pillow's own first, so that this one, which has no
    # signature to be known by, is tried last.
    Image.init()
    Image.register_open(FORMAT, PyraImageFile, _accept)
    Image.register_decoder(FORMAT, _Decoder)
    Image.register_save(FORMAT, _save)
    Image.register_extensions(FORMAT, list(EXTENSIONS))
    Image.register_mime(FORMAT, MIME)


_register()
