#!/usr/bin/env python3
"""Runs the Python examples of Markdown documents against the built
package, so that they cannot drift from it.

    python_examples.py --data DIR DOC.md ...     (PYTHONPATH: the package)

The ```python blocks of a document run in order in one namespace, as a
reader would type them into one session, in a scratch folder where data/
is the bundled samples and the files the examples take as the reader's own
(camera.pyr, photo.png, scan.png) are made from them. An `assert` in an
example is a claim of the document. A failure names the document's line.
A block that imports a module this interpreter lacks (imageio.v3 before
imageio 2.16, zarr) is skipped, and said so; one lacking pyra fails.
"""
import argparse
import linecache
import os
import sys
import tempfile
import traceback

import doc_code

def make_readers_files(data):
    """camera.pyr, photo.png and scan.png from the bundled samples (the
    PNG files only with Pillow, which the examples that open them need)."""
    import numpy as np
    import pyra

    camera = np.fromfile(os.path.join(data, "camera_512x512_8bit.raw"),
                         np.uint8).reshape(512, 512)
    astronaut = np.fromfile(os.path.join(data, "astronaut_512x512_rgb.raw"),
                            np.uint8).reshape(512, 512, 3)
    with open("camera.pyr", "wb") as out:
        out.write(pyra.encode(camera, 1.0))
    try:
        from PIL import Image
    except ModuleNotFoundError:
        return
    Image.fromarray(astronaut).save("photo.png")
    Image.fromarray(camera).save("scan.png")


def run_document(path, name):
    """The failures of a document's blocks, and how many ran."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    blocks = [(block.first_line, "\n".join(block.lines) + "\n")
              for block in doc_code.code_blocks(text)
              if block.language == "python"]
    # Tracebacks quote the document's lines under its short name.
    linecache.cache[name] = (len(text), None, text.splitlines(True), name)
    namespace = {"__name__": "__main__"}
    failures = []
    for first_line, code in blocks:
        # Blank lines ahead put each line of the block at its line of the
        # document in tracebacks.
        compiled = compile("\n" * (first_line - 1) + code, name, "exec")
        try:
            exec(compiled, namespace)
        except ModuleNotFoundError as missing:
            if missing.name.split(".")[0] == "pyra":
                failures.append(traceback.format_exc())
            else:
                print(f"{name}:{first_line}: skipped: no {missing.name} here")
        except Exception:  # noqa: BLE001 - every failure is the document's
            failures.append(traceback.format_exc(limit=-1))
    return failures, len(blocks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", required=True)
    parser.add_argument("--root", help="names documents relative to it")
    parser.add_argument("documents", nargs="+")
    options = parser.parse_args()
    documents = [os.path.abspath(path) for path in options.documents]
    root = os.path.abspath(options.root or os.getcwd())
    data = os.path.abspath(options.data)
    failed = False
    with tempfile.TemporaryDirectory(prefix="python-examples-") as scratch:
        os.chdir(scratch)
        os.symlink(data, "data")
        make_readers_files("data")
        for path in documents:
            name = os.path.relpath(path, root)
            failures, blocks = run_document(path, name)
            for failure in failures:
                print(failure)
            failed = failed or bool(failures) or not blocks
            print(f"{name}: {blocks} examples, "
                  + (f"{len(failures)} failed" if failures else
                     "as shown" if blocks else "none found"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
