#!/usr/bin/python3
"""Code a large 16-bit image into a Zarr store across a Dask cluster.

Writes the image losslessly with the pyra codec in 1024 x 1024 chunks, reads
it back and checks it exact, then reads every chunk again at a low rate for
a quick preview (only the first bytes of each stored chunk are decoded).
Prints the throughput of each step and the compression ratio.

    python3 examples/dask_zarr.py                        # 2 local workers
    python3 examples/dask_zarr.py --input scan.tif       # a 16-bit TIFF
    python3 examples/dask_zarr.py --single               # one process
    python3 examples/dask_zarr.py --scheduler tcp://head:8786 \\
        --store /shared/scan.zarr                        # a real cluster

On a cluster of several machines, every worker needs the pyra package and
must reach the store (and the input TIFF) at the same path: a shared file
system. With the environment that has pyra active, start
`python -m dask scheduler` on one machine and
`python -m dask worker tcp://head:8786 --nthreads 1` on each (the
environment's own interpreter: a `dask` script may start another), one
worker process per core: the codec runs one chunk per thread, and threads
inside one worker share its interpreter.
"""
import argparse
import logging
import shutil
import tempfile
import time

import dask
import dask.array as da
import numpy as np
import zarr

import pyra
from pyra.numcodecs import Pyra, create_array, read_chunk


def synthetic_block(block_info=None):
    """One block of a 16-bit test image, a function of each pixel's place
    alone: smooth waves, edges and 6 bits of noise, so that any chunking
    gives the same image and workers make their own blocks."""
    (top, bottom), (left, right) = block_info[None]["array-location"]
    y = np.arange(top, bottom, dtype=np.float32)
    x = np.arange(left, right, dtype=np.float32)
    # Separable: sines of lines and of columns, products per pixel.
    image = np.outer(np.cos(y / 470), 9000 * np.sin(x / 310))
    image += np.outer(np.cos(y / 97), 5000 * np.sin(x / 97))
    image += np.outer(np.sin(y / 97), 5000 * np.cos(x / 97))
    edges = np.not_equal.outer(y // 500 % 2, x // 700 % 2)
    image += 8000 * edges + 30000
    noise = np.add.outer(np.arange(top, bottom, dtype=np.uint32)
                         * np.uint32(2654435761),
                         np.arange(left, right, dtype=np.uint32)
                         * np.uint32(40503))
    noise ^= noise >> np.uint32(15)
    noise *= np.uint32(2246822519)
    image += noise >> np.uint32(26)
    return image.astype(np.uint16)


def source_image(arguments):
    """The image as a Dask array chunked like the store, and its name."""
    chunks = (arguments.chunk, arguments.chunk)
    if arguments.input is None:
        shape = (arguments.size, arguments.size)
        image = da.map_blocks(synthetic_block, dtype=np.uint16,
                              chunks=da.core.normalize_chunks(chunks, shape))
        return image, f"generated {shape[1]} x {shape[0]}"
    import tifffile

    with tifffile.TiffFile(arguments.input) as tiff:
        shape, dtype = tiff.series[0].shape, tiff.series[0].dtype
    if len(shape) != 2 or dtype not in (np.uint8, np.uint16):
        raise SystemExit(f"{arguments.input}: a greyscale uint8 or uint16 "
                         f"image is needed, not {dtype} {shape}")
    image = da.map_blocks(read_tiff_block, arguments.input, dtype=dtype,
                          chunks=da.core.normalize_chunks(chunks, shape))
    return image, arguments.input


def read_tiff_block(path, block_info=None):
    import tifffile

    (top, bottom), (left, right) = block_info[None]["array-location"]
    with tifffile.TiffFile(path) as tiff:
        return zarr.open(tiff.aszarr(), mode="r")[top:bottom, left:right]


def preview_block(store, rate, block_info=None):
    z = zarr.open_array(store, mode="r")
    return read_chunk(z, block_info[None]["chunk-location"], rate)


def timed(step):
    start = time.perf_counter()
    result = step()
    return result, time.perf_counter() - start


def run(arguments):
    image, name = source_image(arguments)
    megabytes = image.nbytes / 1e6
    path = arguments.store or tempfile.mkdtemp(suffix=".zarr")
    store = zarr.DirectoryStore(path)
    z = create_array(image.shape, (arguments.chunk, arguments.chunk),
                     image.dtype, compressor=Pyra(), store=store,
                     overwrite=True)
    print(f"image: {name}, {image.dtype} ({megabytes:.1f} MB), chunks "
          f"{arguments.chunk} x {arguments.chunk}, store {path}")

    # Workers make (or read) their blocks of the image and store them coded.
    _, write_seconds = timed(lambda: da.store(image, z, lock=False))
    ratio = z.nbytes / z.nbytes_stored
    print(f"write lossless: {write_seconds:.2f} s, "
          f"{megabytes / write_seconds:.1f} MB/s, ratio {ratio:.2f} "
          f"({z.nbytes_stored / 1e6:.1f} MB stored)")

    # Each step below reads the stored chunks once and makes the source
    # again beside them (cheap for the generated image) to compare.
    stored = da.from_zarr(path)
    differences, read_seconds = timed(
        lambda: int((stored != image).sum().compute()))
    print(f"read back and compare: {read_seconds:.2f} s, "
          f"{megabytes / read_seconds:.1f} MB/s, "
          + ("exact" if differences == 0 else f"{differences} pixels DIFFER"))

    preview = da.map_blocks(preview_block, path, arguments.preview_rate,
                            dtype=image.dtype, chunks=stored.chunks)
    squared = (preview.astype(np.float64) - image) ** 2
    error, preview_seconds = timed(lambda: float(squared.mean().compute()))
    peak = float(np.iinfo(image.dtype).max)
    quality = 10 * np.log10(peak ** 2 / error) if error else float("inf")
    print(f"preview at {arguments.preview_rate:g} bit/pixel: "
          f"{preview_seconds:.2f} s, {megabytes / preview_seconds:.1f} MB/s "
          f"of image, PSNR {quality:.1f} dB")
    if arguments.store is None:
        shutil.rmtree(path, ignore_errors=True)
    return {"path": path, "exact": differences == 0, "ratio": ratio,
            "write_mb_s": megabytes / write_seconds,
            "read_mb_s": megabytes / read_seconds,
            "preview_mb_s": megabytes / preview_seconds,
            "preview_psnr": quality}


def parse(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scheduler", help="address of a running scheduler, "
                        "e.g. tcp://head:8786 (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=2,
                        help="LocalCluster worker processes (default 2)")
    parser.add_argument("--single", action="store_true",
                        help="no cluster: one process, one thread")
    parser.add_argument("--input", help="a greyscale 8- or 16-bit TIFF; "
                        "default: a generated 16-bit image")
    parser.add_argument("--size", type=int, default=8192,
                        help="side of the generated image (default 8192)")
    parser.add_argument("--chunk", type=int, default=1024,
                        help="chunk side (default 1024)")
    parser.add_argument("--store", help="Zarr directory to write (default: "
                        "a temporary one, removed at the end)")
    parser.add_argument("--preview-rate", type=float, default=0.5,
                        help="bits per pixel of the preview (default 0.5)")
    return parser.parse_args(argv)


def worker_environment_for_the_codec():
    """Dask starts worker processes with MALLOC_TRIM_THRESHOLD_=65536 to hand
    freed memory back at once, and that turns off glibc's adaptive mmap
    threshold: every large buffer of a coding run is then mapped, faulted in
    and handed back again, and the codec runs about twice as slowly as in a
    plain process. Workers started under this configuration take buffers up
    to 32 MiB from the heap and hand back freed memory above 256 MiB."""
    environ = "distributed.nanny.pre-spawn-environ."
    return dask.config.set({environ + "MALLOC_MMAP_THRESHOLD_": 1 << 25,
                            environ + "MALLOC_TRIM_THRESHOLD_": 1 << 28})


def main(argv=None):
    arguments = parse(argv)
    if arguments.single:
        print("single process, one thread")
        with dask.config.set(scheduler="synchronous"):
            return run(arguments)
    from dask.distributed import Client, LocalCluster

    if arguments.scheduler:
        with Client(arguments.scheduler) as client:
            workers = len(client.scheduler_info()["workers"])
            print(f"cluster {arguments.scheduler}: {workers} workers")
            client.run(_warm_up)
            return run(arguments)
    with worker_environment_for_the_codec(), \
            LocalCluster(n_workers=arguments.workers, threads_per_worker=1,
                         processes=True, dashboard_address=None,
                         silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        workers = len(client.scheduler_info()["workers"])
        print(f"LocalCluster: {workers} worker processes, 1 thread each, "
              f"pyra {pyra.version()}")
        client.run(_warm_up)  # imports once, outside the timed steps
        result = run(arguments)
        result["workers"] = workers
        result["worker_pids"] = sorted(set(client.run(_pid).values()))
        return result


def _warm_up():
    import pyra.numcodecs  # noqa: F401
    import zarr  # noqa: F401


def _pid():
    import os
    return os.getpid()


if __name__ == "__main__":
    outcome = main()
    raise SystemExit(0 if outcome["exact"] else 1)
