"""Pillow and imageio read and write pyra files through their own entry
points once pyra.pillow is imported: the bytes are the codec's, the pixels
what pyra.decode gives, and what cannot be coded is refused on one line."""
import io

import numpy as np
import pytest

Image = pytest.importorskip("PIL.Image")
ImageOps = pytest.importorskip("PIL.ImageOps")

import pyra  # noqa: E402
import pyra.pillow  # noqa: E402
from conftest import SAMPLES, camera, camera_12bit, psnr  # noqa: E402

# sample, file ending, save options, the codec's arguments, Pillow mode:
# each kind, 8 and 16 bits, lossless and at a rate, a smoothing, a side not
# a multiple of 8.
ROUND_TRIPS = [
    ("camera", ".pyr", {}, (0, "grey", 0), "L"),
    ("camera_12bit", ".pyr", {"lossless": True}, (0, "grey", 0), "I;16"),
    ("gradient_16bit", ".pyr", {"rate": 1.0, "smoothing": 2},
     (1.0, "grey", 2), "I;16"),
    ("coins", ".pyrb", {"rate": 0.5}, (0.5, "plain", 0), "L"),
    ("gradient_16bit", ".pyrb", {"rate": 2.0, "smoothing": 1},
     (2.0, "plain", 1), "I;16"),
    ("astronaut", ".pyrc", {"rate": 1.0}, (1.0, "colour", 0), "RGB"),
    ("coffee", ".pyrc", {"rate": 0.25, "threads": 3}, (0.25, "colour", 0),
     "RGB"),
]


@pytest.mark.parametrize("sample,ending,options,coded_as,mode", ROUND_TRIPS)
def test_saved_files_hold_the_codec_s_bytes_and_open_as_it_decodes(
        tmp_path, sample, ending, options, coded_as, mode):
    array = SAMPLES[sample]()
    rate, kind, smoothing = coded_as
    expected = pyra.encode(array, rate, codec=kind, smoothing=smoothing)
    path = tmp_path / ("image" + ending)
    Image.fromarray(array).save(path, **options)
    assert path.read_bytes() == expected

    for source in (path, io.BytesIO(expected)):
        with Image.open(source) as image:
            assert image.format == "PYRA" and image.mode == mode
            assert image.size == (array.shape[1], array.shape[0])
            assert image.info["kind"] == kind
            np.testing.assert_array_equal(np.asarray(image),
                                          pyra.decode(expected))
    if rate == 0:
        np.testing.assert_array_equal(np.asarray(Image.open(path)), array)


# sample, file ending, save options: a PSNR target for each kind, 8 and 16
# bits, a byte count, lossless=False beside a target.
TARGET_SAVES = [
    ("camera", ".pyr", {"psnr": 40}),
    ("camera_12bit", ".pyr", {"psnr": 50, "lossless": False}),
    ("astronaut", ".pyrc", {"psnr": 33.5}),
    ("coins", ".pyrb", {"psnr": 36, "smoothing": 1}),
    ("gradient_16bit", ".pyrb", {"bytes": 4000}),
    ("coffee", ".pyrc", {"bytes": 20000}),
]


@pytest.mark.parametrize("sample,ending,options", TARGET_SAVES)
def test_a_save_with_a_target_holds_the_codec_s_target_bytes(
        tmp_path, sample, ending, options):
    array = SAMPLES[sample]()
    path = tmp_path / ("image" + ending)
    Image.fromarray(array).save(path, **options)
    coded = path.read_bytes()
    target = {name: value for name, value in options.items()
              if name != "lossless"}
    assert coded == pyra.encode(array, codec=pyra.pillow.EXTENSIONS[ending],
                                **target)
    with Image.open(path) as image:
        decoded = np.asarray(image)
    if "psnr" in options:
        assert pyra.psnr(array, decoded) >= options["psnr"]
        assert pyra.psnr(array, pyra.decode(coded[:-1])) < options["psnr"]
    else:
        assert len(coded) == options["bytes"]


def test_a_file_is_known_by_its_header_not_its_name(tmp_path):
    coded = pyra.encode(SAMPLES["astronaut"](), 0.5)
    path = tmp_path / "download.bin"
    path.write_bytes(coded)
    with Image.open(path) as image:
        assert (image.format, image.mode) == ("PYRA", "RGB")
    # Saved to a buffer, the kind comes from kind=, else from the mode.
    buffer = io.BytesIO()
    Image.fromarray(camera()).save(buffer, format="PYRA", kind="plain",
                                   rate=1.0)
    assert pyra.header(buffer.getvalue())["kind"] == "plain"


def test_other_formats_open_as_before(tmp_path):
    Image.fromarray(camera()).save(tmp_path / "camera.png")
    with Image.open(tmp_path / "camera.png") as image:
        assert image.format == "PNG"
    (tmp_path / "junk").write_bytes(b"no image in here\n" * 64)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "junk")


def test_thumbnail_decodes_a_reduced_image():
    image_array = camera_12bit()
    coded = pyra.encode(image_array, 2.0)
    # draft picks the smallest pyramid level covering the size asked for.
    image = Image.open(io.BytesIO(coded))
    mode, box = image.draft(None, (100, 128))
    assert image.size == (128, 128) and box == (0, 0, 128.0, 128.0)
    np.testing.assert_array_equal(np.asarray(image),
                                  pyra.decode(coded, reduce=2))

    covering = Image.open(io.BytesIO(coded))
    covering.draft(None, (100, 129))
    assert covering.size == (256, 256)

    # Pillow resizes "I;16" images only with NEAREST: an 8-bit one here.
    coded = pyra.encode(camera(), 2.0)
    thumbnail = Image.open(io.BytesIO(coded))
    thumbnail.thumbnail((64, 64))
    assert thumbnail.size == (64, 64) and thumbnail.mode == "L"
    whole = Image.fromarray(pyra.decode(coded))
    whole.thumbnail((64, 64))
    assert psnr(np.asarray(thumbnail), np.asarray(whole), 255) > 40


def test_image_ops_and_convert_work_on_an_opened_file():
    coded = pyra.encode(SAMPLES["coffee"](), 1.0)
    decoded = pyra.decode(coded)
    image = Image.open(io.BytesIO(coded))
    np.testing.assert_array_equal(np.asarray(ImageOps.mirror(image)),
                                  decoded[:, ::-1])
    grey = np.asarray(image.convert("L"))
    assert grey.shape == decoded.shape[:2]
    np.testing.assert_array_equal(
        grey, np.asarray(Image.fromarray(decoded).convert("L")))
    wide = Image.open(io.BytesIO(pyra.encode(camera_12bit())))
    np.testing.assert_array_equal(np.asarray(wide.convert("I")),
                                  camera_12bit().astype(np.int32))


# A stream cut at each of these lengths: inside the header of each kind.
CUT_HEADERS = [("camera", 1.0, 3), ("astronaut", 1.0, 3),
               ("astronaut", 1.0, 20)]


@pytest.mark.parametrize("sample,rate,length", CUT_HEADERS)
def test_a_file_cut_inside_its_header_is_refused_on_one_line(
        tmp_path, sample, rate, length):
    cut = pyra.encode(SAMPLES[sample](), rate)[:length]
    path = tmp_path / "cut.pyr"
    path.write_bytes(cut)
    for source in (path, io.BytesIO(cut)):
        with pytest.raises(pyra.PyraError) as raised:
            Image.open(source)
        message = str(raised.value)
        assert message == (f"pyra file cut short: coded stream ends inside "
                           f"its header ({length} bytes given)")


def test_a_file_cut_after_its_header_opens_as_far_as_it_goes(tmp_path):
    coded = pyra.encode(camera(), 2.0)
    path = tmp_path / "part.pyr"
    path.write_bytes(coded[:4000])
    with Image.open(path) as image:
        np.testing.assert_array_equal(np.asarray(image),
                                      pyra.decode(coded[:4000]))


def _saved(image, name, **options):
    buffer = io.BytesIO()
    if name:
        buffer.name = name
    image.save(buffer, format="PYRA", **options)
    return buffer.getvalue()


RGB = Image.fromarray(SAMPLES["astronaut"]())
GREY = Image.fromarray(camera())

# What is saved, the file name and options, and the one-line refusal.
BAD_SAVES = {
    "RGBA": (RGB.convert("RGBA"), "a.pyrc", {"rate": 1},
             r"the colour codec codes images of mode RGB, not RGBA: convert "
             r"it first, for example image.convert\('RGB'\)"),
    "RGB named grey": (RGB, "a.pyr", {},
                       r"the grey codec codes images of mode L or I;16, not "
                       r"RGB: convert it first, for example "
                       r"image.convert\('L'\)"),
    "kind against the name": (GREY, "a.pyr", {"kind": "plain", "rate": 1},
                              r"a.pyr is named for a grey stream, not plain: "
                              r".pyrb files hold plain ones"),
    "unknown kind": (GREY, None, {"kind": "png"},
                     r"unknown kind 'png': use None, 'grey', 'colour' or "
                     r"'plain'"),
    "colour without a rate": (RGB, "a.pyrc", {},
                              r"the colour codec is lossy only: give a rate "
                              r"above 0 .*"),
    "lossless colour": (RGB, None, {"lossless": True},
                        r"the colour codec is lossy only: lossless=True "
                        r"needs the grey codec"),
    "lossless at a rate": (GREY, None, {"lossless": True, "rate": 2},
                           r"lossless=True codes at rate 0, not rate=2"),
    "lossy without a rate": (GREY, None, {"lossless": False},
                             r"lossless=False needs a rate above 0 \(bits "
                             r"per pixel\) or a psnr or bytes target"),
    "lossless with a target": (GREY, None, {"lossless": True, "psnr": 40},
                               r"lossless=True codes the whole stream: give "
                               r"it or a psnr or bytes target, not both"),
    "a rate and a target": (RGB, "a.pyrc", {"rate": 1, "bytes": 5000},
                            r"give one of rate, psnr and bytes, not rate "
                            r"and bytes"),
    "psnr beyond 1000": (GREY, None, {"psnr": 1001},
                         r"psnr must be a number of dB above 0, up to "
                         r"1000, not 1001"),
    "bytes 0": (GREY, None, {"bytes": 0},
                r"bytes must be 1 to 18446744073709551615, not 0"),
    "negative rate": (GREY, None, {"rate": -1},
                      r"rate must be a finite number of bits per pixel, 0 "
                      r"or more, not -1"),
    "smoothing 8": (GREY, None, {"smoothing": 8},
                    r"smoothing must be 0 to 7, not 8"),
    "too small": (GREY.crop((0, 0, 200, 100)), None, {},
                  r"image of 200 x 100 pixels \(width x height\): the grey "
                  r"codec takes sides of 121 to 8192"),
    "32-bit samples beyond 16 bits": (Image.new("I", (200, 200), 70000),
                                      None, {},
                                      r"samples of mode I from 70000 to "
                                      r"70000: the grey codec codes 0 to "
                                      r"65535"),
}


@pytest.mark.parametrize("image,name,options,message", BAD_SAVES.values(),
                         ids=BAD_SAVES)
def test_what_cannot_be_coded_is_refused_on_one_line(image, name, options,
                                                     message):
    with pytest.raises(pyra.PyraError, match=f"^{message}$"):
        _saved(image, name, **options)


def test_a_refused_save_leaves_no_file(tmp_path):
    with pytest.raises(pyra.PyraError):
        RGB.save(tmp_path / "a.pyrc")
    assert list(tmp_path.iterdir()) == []


def test_32_bit_samples_that_fit_16_bits_save_as_16_bit(tmp_path):
    """Pillow opens 16-bit PNG files as mode I."""
    array = camera_12bit()
    Image.fromarray(array).save(tmp_path / "scan.png")
    with Image.open(tmp_path / "scan.png") as png:
        assert png.mode == "I"
        png.save(tmp_path / "scan.pyr")
    with Image.open(tmp_path / "scan.pyr") as image:
        assert image.mode == "I;16"
        np.testing.assert_array_equal(np.asarray(image), array)


def _imageio_read():
    """imageio's own reader: v3 with its Pillow plugin, or before 2.16 its
    list of Pillow formats, which pyra.pillow extends."""
    imageio = pytest.importorskip("imageio")
    try:
        import imageio.v3 as iio
    except ImportError:
        pyra.pillow.register_imageio()
        return imageio.imread
    return lambda path: iio.imread(path, plugin="pillow")


@pytest.mark.parametrize("sample,ending,rate", [
    ("camera_12bit", ".pyr", 0), ("astronaut", ".pyrc", 1.0),
    ("coins", ".pyrb", 1.0)])
def test_imageio_reads_each_kind(tmp_path, sample, ending, rate):
    imread = _imageio_read()
    array = SAMPLES[sample]()
    coded = pyra.encode(array, rate, codec=pyra.pillow.EXTENSIONS[ending])
    path = tmp_path / ("image" + ending)
    path.write_bytes(coded)
    read = np.asarray(imread(str(path)))
    assert read.dtype == array.dtype
    np.testing.assert_array_equal(read, pyra.decode(coded))


# --- Pyra files (.pyra) ------------------------------------------------------

# sample, crop box (left, upper, right, lower), save options, Pillow mode:
# each kind, 16 bits, a size no stream takes.
FILE_SAVES = [
    ("camera", (0, 0, 512, 512), {"tile": 256}, "L"),
    ("camera_12bit", (0, 0, 300, 7), {}, "I;16"),
    ("astronaut", (5, 5, 25, 405), {"rate": 2.0}, "RGB"),
    ("coins", (0, 0, 300, 200), {"rate": 1.0, "kind": "plain",
                                 "smoothing": 1}, "L"),
]


@pytest.mark.parametrize("sample,box,options,mode", FILE_SAVES)
def test_a_pyra_file_saves_as_encode_codes_it_and_opens_as_decode_gives(
        tmp_path, sample, box, options, mode):
    left, upper, right, lower = box
    array = np.ascontiguousarray(SAMPLES[sample]()[upper:lower, left:right])
    path = tmp_path / "image.pyra"
    Image.fromarray(array).save(path, **options)
    coded = path.read_bytes()
    encoded = dict(options)
    expected = pyra.encode(array, encoded.pop("rate", 0),
                           codec=encoded.pop("kind", None), container=True,
                           **encoded)
    assert coded == expected
    for source in (path, io.BytesIO(coded)):
        with Image.open(source) as image:
            assert (image.format, image.mode) == ("PYRA", mode)
            assert image.size == (array.shape[1], array.shape[0])
            assert image.info["container"] and image.info["complete"]
            np.testing.assert_array_equal(np.asarray(image),
                                          pyra.decode(coded))


def test_crop_and_reduce_of_a_pyra_file_decode_only_that_part(tmp_path):
    array = camera()
    path = tmp_path / "camera.pyra"
    pyra.write(path, array, tile=256)
    for source in (path, io.BytesIO(path.read_bytes())):
        with Image.open(source) as image:
            part = image.crop((100, 250, 400, 300))
            assert image.im is None          # the whole was never decoded
            np.testing.assert_array_equal(np.asarray(part),
                                          array[250:300, 100:400])
            half = image.reduce(2, (64, 256, 192, 300))
            assert image.im is None
            np.testing.assert_array_equal(
                np.asarray(half),
                pyra.decode(path.read_bytes(), reduce=1,
                            region=(64, 256, 128, 44)))
            # Off the reduced grid: Pillow's own reduce of the whole.
            odd = image.reduce(2, (1, 1, 9, 9))
            assert odd.size == (4, 4)
            np.testing.assert_array_equal(np.asarray(image.crop((0, 0, 8, 8))),
                                          array[:8, :8])


def test_thumbnail_of_a_pyra_file_decodes_a_reduced_image():
    coded = pyra.encode(camera(), container=True, tile=256)
    image = Image.open(io.BytesIO(coded))
    image.draft(None, (100, 128))
    assert image.size == (128, 128)
    np.testing.assert_array_equal(np.asarray(image),
                                  pyra.decode(coded, reduce=2))
    thumbnail = Image.open(io.BytesIO(coded))
    thumbnail.thumbnail((64, 64))
    assert thumbnail.size == (64, 64)


def test_a_pyra_file_keeps_the_icc_profile_exif_and_xmp(tmp_path):
    picture = Image.fromarray(SAMPLES["astronaut"]()[:64, :64])
    picture.info["icc_profile"] = b"profile bytes"
    exif = Image.Exif()
    exif[0x010E] = "a description"
    path = tmp_path / "tagged.pyra"
    picture.save(path, rate=4.0, exif=exif, xmp=b"<x:xmpmeta/>")
    with Image.open(path) as image:
        assert image.info["icc_profile"] == b"profile bytes"
        assert image.info["xmp"] == b"<x:xmpmeta/>"
        assert image.getexif()[0x010E] == "a description"
    assert [kind for kind, _ in pyra.info(path)["metadata"]] == \
        ["icc ", "exif", "xmp "]


def test_a_cut_pyra_file_opens_as_far_as_it_goes(tmp_path):
    coded = pyra.encode(camera(), container=True, tile=256)
    start = pyra.info(coded)["header_bytes"]
    path = tmp_path / "part.pyra"
    path.write_bytes(coded[:len(coded) // 2])
    with Image.open(path) as image:
        assert image.info["complete"] is False
        np.testing.assert_array_equal(np.asarray(image),
                                      pyra.decode(coded[:len(coded) // 2]))
    path.write_bytes(coded[:start - 1])
    with pytest.raises(pyra.PyraError,
                       match=rf"^pyra file cut short: .*\({start - 1} bytes "
                             rf"given\)$"):
        Image.open(path)


# What is saved, the file name and options, and the one-line refusal.
BAD_FILE_SAVES = {
    "a stream's name as a file": (GREY, "a.pyr", {"container": True},
                                  r"a.pyr is named for a grey stream, not "
                                  r"container=True: pyra files end in .pyra"),
    "a file's name as a stream": (GREY, "a.pyra", {"container": False},
                                  r"a.pyra is named for a pyra file, not "
                                  r"container=False: pyra files end in .pyra"),
    "a psnr target": (GREY, "a.pyra", {"psnr": 40},
                      r"a pyra file is coded at a rate \(or losslessly\): "
                      r"psnr and bytes targets cut streams"),
    "a tile off the step": (GREY, "a.pyra", {"tile": 500},
                            r"tile must be a multiple of 256 up to 8192, "
                            r"not 500"),
    "lossless colour": (RGB, "a.pyra", {},
                        r"the colour codec is lossy only: give a rate above "
                        r"0 \(the grey codec codes losslessly\)"),
}


@pytest.mark.parametrize("image,name,options,message",
                         BAD_FILE_SAVES.values(), ids=BAD_FILE_SAVES)
def test_what_a_pyra_file_cannot_hold_is_refused_on_one_line(image, name,
                                                             options,
                                                             message):
    with pytest.raises(pyra.PyraError, match=f"^{message}$"):
        _saved(image, name, **options)
