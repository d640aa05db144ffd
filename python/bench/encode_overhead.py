#!/usr/bin/python3
"""What coding from Python costs over calling the C library directly.

Times pyra.encode and the C function it wraps (called through ctypes from
the shared library, which also drops the interpreter lock) on the same
2048 x 2048 images, alternating the two so that both see the same load on
a shared machine, and prints the best and median processor times and the
ratio of the best.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/encode_overhead.py \\
        [--library build/libpyra.so] [--repeat 7]
"""
import argparse
import ctypes
import glob
import pathlib
import statistics
import time

import numpy as np

import pyra

ROOT = pathlib.Path(__file__).resolve().parents[2]


# pyra_encode_options of ABI 2.0 (pyra.h); set up by the library's _init.
PYRA_ABI_VERSION = 0x0200


class EncodeOptions(ctypes.Structure):
    _fields_ = [("abi", ctypes.c_uint32), ("smoothing", ctypes.c_int),
                ("rate", ctypes.c_double), ("threads", ctypes.c_int),
                ("reserved", ctypes.c_uint32 * 11)]


class Error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("message", ctypes.c_char * 160)]


def load(path):
    library = ctypes.CDLL(path)
    library.pyra_encode_grey.argtypes = [
        ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
        ctypes.POINTER(EncodeOptions), ctypes.POINTER(ctypes.c_void_p),
        ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(Error)]
    library.pyra_encode_options_init_version.argtypes = [
        ctypes.POINTER(EncodeOptions), ctypes.c_uint32]
    library.pyra_free.argtypes = [ctypes.c_void_p]
    return library


def c_encode(library, image, rate):
    options = EncodeOptions()
    library.pyra_encode_options_init_version(ctypes.byref(options),
                                             PYRA_ABI_VERSION)
    options.rate = rate
    options.threads = 1
    coded, size, error = ctypes.c_void_p(), ctypes.c_size_t(), Error()
    status = library.pyra_encode_grey(
        image.ctypes.data, image.shape[0], image.shape[1], image.itemsize,
        ctypes.byref(options), ctypes.byref(coded), ctypes.byref(size),
        ctypes.byref(error))
    if status:
        raise RuntimeError(error.message.decode())
    result = ctypes.string_at(coded, size.value)
    library.pyra_free(coded)
    return result


def test_image(dtype):
    camera = np.fromfile(ROOT / "data" / "camera_512x512_8bit.raw", np.uint8)
    tiled = np.tile(camera.reshape(512, 512), (4, 4)).astype(np.uint16)
    noise = np.random.default_rng(1).integers(0, 16, tiled.shape)
    if dtype == np.uint8:
        return tiled.astype(np.uint8)
    return (tiled << 4 | noise).astype(np.uint16)


def timed(call):
    """Processor time of this thread (the library codes in the caller's
    thread), steadier than the wall clock on a machine others share."""
    start = time.thread_time()
    result = call()
    return time.thread_time() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    found = sorted(glob.glob(str(ROOT / "build" / "libpyra.so*")))
    parser.add_argument("--library", default=found[0] if found else None)
    parser.add_argument("--repeat", type=int, default=7)
    arguments = parser.parse_args()
    library = load(arguments.library)
    print(f"pyra {pyra.version()}, C library {arguments.library}")
    print(f"{'image':>16} {'rate':>5} {'C best':>8} {'Py best':>8} "
          f"{'C median':>9} {'Py median':>9} {'Py/C':>6}")
    for dtype in (np.uint8, np.uint16):
        image = test_image(dtype)
        for rate in (0.0, 1.0):
            c_times, py_times = [], []
            for _ in range(arguments.repeat):
                c_time, c_coded = timed(lambda: c_encode(library, image, rate))
                py_time, py_coded = timed(lambda: pyra.encode(image, rate))
                assert c_coded == py_coded
                c_times.append(c_time)
                py_times.append(py_time)
            name = f"2048x2048 {np.dtype(dtype).name}"
            print(f"{name:>16} {rate:5g} {min(c_times):8.4f} "
                  f"{min(py_times):8.4f} {statistics.median(c_times):9.4f} "
                  f"{statistics.median(py_times):9.4f} "
                  f"{min(py_times) / min(c_times):6.3f}")


if __name__ == "__main__":
    main()
