"""The Dask example on a LocalCluster of two worker processes: a 4096 x 4096
16-bit image written losslessly in 1024 x 1024 chunks reads back exact."""
import importlib.util
import pathlib

import numpy as np
import pytest

pytest.importorskip("zarr")
pytest.importorskip("distributed")

import dask  # noqa: E402
import zarr  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "dask_zarr.py"


def load_example():
    spec = importlib.util.spec_from_file_location("dask_zarr", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_two_worker_processes_write_and_read_4096_square_exact(tmp_path):
    example = load_example()
    store = str(tmp_path / "image.zarr")
    result = example.main(["--workers", "2", "--size", "4096",
                           "--store", store, "--preview-rate", "0.5"])
    assert result["workers"] == 2 and len(result["worker_pids"]) == 2
    assert result["exact"]
    assert result["ratio"] > 1.2
    assert 30 < result["preview_psnr"] < 120

    # Checked again here, apart from the example's own comparison.
    written = zarr.open_array(store, mode="r")
    assert written.shape == (4096, 4096) and written.chunks == (1024, 1024)
    assert written.compressor.get_config()["rate"] == 0
    args = example.parse(["--size", "4096"])
    with dask.config.set(scheduler="synchronous"):
        expected = example.source_image(args)[0].compute()
    np.testing.assert_array_equal(written[:], expected)
