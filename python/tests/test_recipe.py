"""The README's recipe for a cluster of several machines, run as written on
this one: a virtual environment that sees Debian's packages, the package
installed into it with pip, a scheduler and a worker started from the
environment's Python, and the Dask example coding a TIFF through them.

Only what a test needs is added to the README's commands: a scheduler on a
free port that writes its address to a file, and no dashboards."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

tifffile = pytest.importorskip("tifffile")
zarr = pytest.importorskip("zarr")
pytest.importorskip("distributed")

import pyra  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = "/usr/bin/python3"


def clean_environment():
    """This interpreter's environment without the build's package on the
    path: whatever the environment runs must find its own."""
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)
    environment.pop("VIRTUAL_ENV", None)
    return environment


def built_library():
    given = os.environ.get("PYRA_STATIC_LIBRARY")
    if given:
        return given
    built = ROOT / "build" / "libpyra.a"
    if not built.exists():
        pytest.skip("no built library: set PYRA_STATIC_LIBRARY (CTest does) "
                    "or run make build")
    return str(built)


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    """~/pyra-env of the README, with pyra installed from a copy of the
    package (pip builds in the folder it is given)."""
    place = tmp_path_factory.mktemp("recipe")
    env = place / "pyra-env"
    made = subprocess.run([SYSTEM_PYTHON, "-m", "venv",
                           "--system-site-packages", str(env)],
                          capture_output=True, text=True,
                          env=clean_environment())
    if made.returncode != 0:
        reason = (made.stderr.strip().splitlines() or ["no message"])[-1]
        pytest.skip(f"cannot make a virtual environment here: {reason}")
    source = place / "source"
    shutil.copytree(ROOT / "python", source / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info",
                                                  "__pycache__"))
    shutil.copytree(ROOT / "include", source / "include")
    # The outputs the programs share, which the package writes files with.
    shutil.copytree(ROOT / "apps" / "common", source / "apps" / "common")
    installing = dict(clean_environment(),
                      PYRA_STATIC_LIBRARY=built_library())
    subprocess.run([str(env / "bin" / "pip"), "install", "--no-build-isolation",
                    "--no-deps", "--quiet", str(source / "python")],
                   check=True, env=installing, cwd=place)
    return env


class Processes:
    """Processes started for a test, each in a session of its own, ended
    (with their children) by their ids."""

    def __init__(self):
        self.started = []

    def start(self, arguments, **options):
        process = subprocess.Popen(arguments, start_new_session=True,
                                   stdin=subprocess.DEVNULL, **options)
        self.started.append(process)
        return process

    def end(self):
        for process in reversed(self.started):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.started:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@pytest.fixture
def processes():
    started = Processes()
    yield started
    started.end()


def wait_for_file(path, process, seconds=120):
    deadline = time.monotonic() + seconds
    while not path.exists() or not path.read_text().strip():
        if process.poll() is not None or time.monotonic() > deadline:
            pytest.fail(f"the scheduler wrote no {path.name} "
                        f"(exit status {process.poll()})")
        time.sleep(0.2)
    return json.loads(path.read_text())["address"]


# Run by the environment's Python: waits for the worker, then reports where
# the worker's interpreter and its pyra come from, and codes on the worker.
WORKER_CHECK = """
import json, sys
from dask.distributed import Client

def where():
    import numpy, pyra
    coded = pyra.encode(numpy.zeros((128, 128), numpy.uint16))
    return sys.prefix, pyra.__file__, pyra.header(coded)["width"]

with Client(sys.argv[1], timeout=60) as client:
    client.wait_for_workers(1, timeout=120)
    print(json.dumps(list(client.run(where).values())))
"""


def test_the_cluster_recipe_codes_a_tiff_from_a_venv(environment, tmp_path,
                                                    processes):
    python = str(environment / "bin" / "python")
    run_here = dict(env=clean_environment(), cwd=tmp_path)
    scheduler_file = tmp_path / "scheduler.json"
    # dask scheduler / dask worker tcp://head:8786 --nthreads 1, started as
    # the README says: from the environment's Python.
    scheduler = processes.start(
        [python, "-m", "dask", "scheduler", "--host", "127.0.0.1",
         "--port", "0", "--no-dashboard",
         "--scheduler-file", str(scheduler_file)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **run_here)
    address = wait_for_file(scheduler_file, scheduler)
    processes.start([python, "-m", "dask", "worker", address, "--nthreads",
                     "1", "--no-dashboard"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    **run_here)

    checked = subprocess.run([python, "-c", WORKER_CHECK, address],
                             capture_output=True, text=True, timeout=300,
                             check=True, **run_here)
    [(prefix, module, width)] = json.loads(checked.stdout)
    assert pathlib.Path(prefix) == environment
    assert pathlib.Path(module).is_relative_to(environment)
    assert width == 128

    y, x = np.mgrid[0:1200, 0:1500]
    image = ((y * 7 + x * 3) % 4096 + (x * y) % 97).astype(np.uint16)
    tifffile.imwrite(tmp_path / "scan.tif", image)
    store = tmp_path / "scan.zarr"
    example = subprocess.run(
        [python, str(ROOT / "examples" / "dask_zarr.py"), "--scheduler",
         address, "--input", str(tmp_path / "scan.tif"), "--store",
         str(store)],
        capture_output=True, text=True, timeout=300, **run_here)
    assert example.returncode == 0, example.stdout + example.stderr
    assert f"cluster {address}: 1 workers" in example.stdout
    assert "exact" in example.stdout

    written = zarr.open_array(str(store), mode="r")
    assert written.compressor.get_config()["id"] == "pyra"
    np.testing.assert_array_equal(written[:], image)
    assert pyra.header(written.store["1.1"])["bytes_per_sample"] == 2
