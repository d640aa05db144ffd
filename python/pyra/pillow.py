"""Pillow reads and writes pyra files once this module is imported.

``import pyra.pillow`` registers the format ``"PYRA"`` with Pillow: pyra
files (``.pyra``, tiled, any size) and streams of the three kinds (``.pyr``
greyscale, ``.pyrc`` colour, ``.pyrb`` plain bits) open with
``Image.open`` and everything built on it (``ImageOps``, ``thumbnail``,
``convert``, imageio's Pillow plugin), and ``Image.save`` writes them.
Greyscale images of 8 bits open as mode ``"L"``, of 16 bits as ``"I;16"``;
colour ones as ``"RGB"``.

A pyra file is known by its signature. A stream has none: it is known by a
header that reads consistently, so this format is tried after every format
Pillow has. Of a pyra file not yet loaded, ``crop(box)`` and
``reduce(2**n, box)`` decode that part alone (from a file on disk, reading
only the tiles it needs); ``draft`` and ``thumbnail`` decode a reduced
image.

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
:func:`pyra.encode`), ``smoothing``, ``threads`` and ``kind``; for a pyra
file (a name ending in ``.pyra``, or ``container=True``) also ``tile``,
``icc_profile``, ``exif`` and ``xmp``, and no ``psnr`` or ``bytes``.

>>> picture.save(buffer, format="PYRA", container=True, tile=256)
>>> Image.open(buffer).crop((10, 20, 110, 70)).size
(100, 50)
"""
import io
import os
import stat

import numpy as np
from PIL import Image, ImageFile

import pyra

__all__ = ["FORMAT", "EXTENSIONS", "FILE_EXTENSION", "MIME",
           "register_imageio"]

FORMAT = "PYRA"
EXTENSIONS = {".pyr": "grey", ".pyrc": "colour", ".pyrb": "plain"}
"""File name endings and the kind of stream each holds."""
FILE_EXTENSION = ".pyra"
"""The file name ending of pyra files, of any kind."""
MIME = "image/x-pyra"

# More than the header of any kind takes (the colour one is the longest).
_HEADER_BYTES = 256

_SAMPLE_MODES = {"L", "I;16", "I;16L", "I;16B", "I;16N", "I"}


def _ends_in_header(error):
    return "ends inside its header" in str(error)


def _accept(prefix):
    """Whether the first bytes can begin a pyra file (its signature) or a
    stream: a header that reads, or one they are too few to finish."""
    if pyra.is_file(prefix):
        return True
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
        self._container = pyra.is_file(start)
        self._reduce = 0
        if self._container:
            self._open_file(start)
            return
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
        self._most_reduce = info["levels"]
        self.tile = [(FORMAT, (0, 0) + self.size, 0, (0, None))]

    def _open_file(self, start):
        """Reads a pyra file's header and table: its size, mode, tiles and
        metadata (an ICC profile, Exif and XMP as Pillow names them)."""
        data = start
        while (about := pyra._pyra.file_info(data, True)) is None:
            more = self.fp.read(max(len(data), 1 << 16))
            if not more:
                try:
                    pyra.info(data)
                except pyra.PyraError as error:
                    raise pyra.PyraError(f"pyra file cut short: {error}") \
                        from None
            data += more
        length = self.fp.seek(0, os.SEEK_END)
        self.mode = _mode(about)
        self._size = (about["width"], about["height"])
        self.info.update(kind=about["kind"], container=True,
                         tile=about["tile"], layers=about["layers"],
                         complete=length >= about["file_bytes"])
        for kind, block in about["metadata"]:
            name = _METADATA_NAMES.get(kind)
            if name:
                self.info[name] = block
        self._most_reduce = about["max_reduce"]
        self.tile = [(FORMAT, (0, 0) + self.size, 0, (0, None))]

    def crop(self, box=None):
        """Of a pyra file not yet loaded, decodes the box alone."""
        part = None if box is None else self._part(box, 0)
        return super().crop(box) if part is None else part

    def reduce(self, factor, box=None):
        """Of a pyra file not yet loaded, a power of two on both sides
        decodes the reduced image (of the box, at multiples of the factor)
        from the coarser bands, as ``draft`` does."""
        both = tuple(factor) if isinstance(factor, (list, tuple)) else \
            (factor, factor)
        part = None
        if len(both) == 2 and both[0] == both[1] and \
                type(both[0]) is int and both[0] >= 1 and \
                both[0] & (both[0] - 1) == 0:
            part = self._part(box, both[0].bit_length() - 1)
        return super().reduce(factor, box) if part is None else part

    def _part(self, box, reduce):
        """A box of the full image decoded alone, 2**reduce times smaller;
        None when the library cannot (a stream, an image already loaded or
        drafted, a box outside the image or off the reduced grid)."""
        if not self._container or self.im is not None or self._reduce or \
                self.fp is None or reduce > self._most_reduce:
            return None
        box = (0, 0) + self.size if box is None else tuple(box)
        if len(box) != 4 or any(type(side) is not int for side in box):
            return None
        left, upper, right, lower = box
        width, height = self.size
        scale = 1 << reduce
        if not (0 <= left < right <= width and 0 <= upper < lower <= height) \
                or left % scale or upper % scale:
            return None
        region = None if box == (0, 0, width, height) else \
            (left, upper, right - left, lower - upper)
        part = _pillow_image(_decode_source(self.fp, reduce, region))
        part.info = self.info.copy()
        return part

    def draft(self, mode, size):
        """Decodes at the smallest size of the stream's pyramid that still
        covers ``size`` (width, height): ``thumbnail`` then reads a reduced
        image instead of decoding the whole one. The mode stays."""
        if size is None or self.im is not None or self._reduce or \
                len(self.tile) != 1:
            return None
        full_width, full_height = self.size
        reduce = 0
        while reduce < self._most_reduce and \
                _reduced(full_width, reduce + 1) >= size[0] and \
                _reduced(full_height, reduce + 1) >= size[1]:
            reduce += 1
        self._reduce = reduce
        self._size = (_reduced(full_width, reduce),
                      _reduced(full_height, reduce))
        self.tile = [(FORMAT, (0, 0) + self.size, 0, (reduce, None))]
        scale = 2 ** reduce
        return self.mode, (0, 0, full_width / scale, full_height / scale)


def _reduced(side, reduce):
    return -(-side // 2 ** reduce)


# Metadata blocks of a pyra file and the names Pillow gives them in
# Image.info.
_METADATA_NAMES = {"icc ": "icc_profile", "exif": "exif", "xmp ": "xmp"}


def _decode_source(fp, reduce, region):
    """The image a stream or pyra file in ``fp`` (from its first byte)
    holds, reduced, of a region (pyra files only) or whole. A file on disk
    is read through its descriptor: of a pyra file only the tiles the
    region needs."""
    try:
        fd = fp.fileno()
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except (AttributeError, OSError, io.UnsupportedOperation):
        regular = False
    if regular:
        # Pillow refuses an image above its own limit (decompression
        # bombs) before decoding, as it does for every format.
        return pyra._read_descriptor(fd, region, reduce, 0, None, None,
                                     None).image
    fp.seek(0)
    return pyra.decode(fp.read(), reduce=reduce, region=region, threads=None,
                       max_pixels=None)


def _as_raw(image):
    """Samples as Pillow's raw decoder takes them: "I;16" is little-endian
    whatever the machine."""
    if image.dtype == np.uint16:
        return image.astype("<u2").tobytes(), "I;16"
    return image.tobytes(), "RGB" if image.ndim == 3 else "L"


def _pillow_image(image):
    raw, mode = _as_raw(image)
    return Image.frombytes(mode, (image.shape[1], image.shape[0]), raw)


class _Decoder(ImageFile.PyDecoder):
    """Decodes the whole image (at the draft's reduction) in one call."""

    _pulls_fd = True

    def decode(self, buffer):
        reduce, region = self.args
        self.set_as_raw(*_as_raw(_decode_source(self.fd, reduce, region)))
        return -1, 0


def _save(image, fp, filename):
    options = image.encoderinfo
    container = _save_container(options.get("container"), filename)
    kind = _save_kind(image.mode, options.get("kind"), filename)
    psnr, size = options.get("psnr"), options.get("bytes")
    rate = _save_rate(kind, options.get("rate"), options.get("lossless"),
                      psnr is not None or size is not None)
    file_options = {}
    if container:
        # A whole image at once: its tiles on every core unless told.
        file_options = dict(container=True, tile=options.get("tile"),
                            metadata=_save_metadata(image, options))
    coded = pyra.encode(_samples(image, kind), rate, codec=kind,
                        smoothing=options.get("smoothing", 0),
                        threads=options.get("threads",
                                            None if container else 1),
                        psnr=psnr, bytes=size, **file_options)
    fp.write(coded)


def _ending(filename):
    if isinstance(filename, bytes):
        filename = os.fsdecode(filename)
    return os.path.splitext(filename or "")[1].lower()


def _save_container(container, filename):
    """A pyra file when ``container=True`` or the name ends in .pyra; a
    name of the other sort is refused."""
    ending = _ending(filename)
    named = ending == FILE_EXTENSION
    if container is None:
        return named
    container = pyra._flag(container, "container")
    if container != named and (named or ending in EXTENSIONS):
        base = os.path.basename(os.fsdecode(filename))
        raise pyra.PyraError(
            f"{base} is named for a "
            f"{'pyra file' if named else EXTENSIONS[ending] + ' stream'}, "
            f"not container={container}: pyra files end in "
            f"{FILE_EXTENSION}")
    return container


def _save_metadata(image, options):
    """The ICC profile (given, or the image's own), Exif and XMP Pillow
    holds, as a pyra file's metadata blocks."""
    blocks = []
    profile = options.get("icc_profile", image.info.get("icc_profile"))
    exif = options.get("exif")
    if isinstance(exif, Image.Exif):
        exif = exif.tobytes()
    for kind, block in (("icc ", profile), ("exif", exif),
                        ("xmp ", options.get("xmp"))):
        if block:
            blocks.append((kind, block))
    return blocks


def _save_kind(mode, kind, filename):
    """The kind asked for, else the file name's, else the image mode's; a
    name of another kind is refused rather than holding a surprise."""
    pyra._kind_number(kind, "kind")
    named = EXTENSIONS.get(_ending(filename))
    if kind is not None and named is not None and kind != named:
        raise pyra.PyraError(f"{os.path.basename(os.fsdecode(filename))} "
                             f"is named for a "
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
                          " ".join([*EXTENSIONS, FILE_EXTENSION]), "i")
    reader._plugin_id = FORMAT
    imageio.formats.add_format(reader, overwrite=True)


def _register():
    # Every format of Pillow's own first, so that this one, which has no
    # signature to be known by, is tried last.
    Image.init()
    Image.register_open(FORMAT, PyraImageFile, _accept)
    Image.register_decoder(FORMAT, _Decoder)
    Image.register_save(FORMAT, _save)
    Image.register_extensions(FORMAT, [*EXTENSIONS, FILE_EXTENSION])
    Image.register_mime(FORMAT, MIME)


_register()
