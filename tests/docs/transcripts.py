#!/usr/bin/env python3
"""Runs the shell sessions of Markdown documents and compares what each
command prints with what the document shows, so that a document cannot
drift from the programs it describes.

    transcripts.py --bin DIR --data DIR [--prefix-from INCLUDE LIBRARY_DIR PC]
                   DOC.md ...

A session is a code block (fenced, or indented by four spaces) whose first
line starts with "$ ". Each "$ " line is a command (a line ending in "\\"
goes on to the next), and the lines under it, up to the next command, are
what it prints: standard output and standard error together, compared
exactly, but for spaces at the ends of lines and blank lines at the end.
Two marks stand for what cannot be exact, and a reader sees them as
elisions:
  - a line of "..." alone (indented as the output is) stands for any number
    of lines, none included: the banner or progress of a program;
  - "..." inside a line stands for any text within that line: a timing.
Every command must exit with status 0: a session showing a failure says so
in shell (`pyra decode x.jpg x.png || echo "status $?"`).

Each session runs in one bash of its own, in a new scratch folder where
data/ is the bundled samples and build/bin the built programs (also first
on PATH), with standard input /dev/null. A fenced block of the same
document whose first line names a file ("/* grey.c: ..."), is written into
the folder first, so that a session can compile and run it. With
--prefix-from, the folder's prefix/ holds the headers, the built shared
library and its pyra.pc, and PKG_CONFIG_PATH and LD_LIBRARY_PATH name it,
as an installed library would be found.

A failure names the document and line of the command, and shows the
lines that differ. With PYRA_UPDATE_DOCS=1 in the environment
(`PYRA_UPDATE_DOCS=1 ctest -R docs_sessions`) the shown output of each
command that succeeded but printed otherwise, and shows no "...", is
rewritten in the document to what it printed; the rest are reported as
before, to be seen to by hand.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid

import doc_code

ELISION = "..."
NAMED_BLOCK = re.compile(r"^(?:/\*|//|#)\s*([\w.-]+\.\w+):")


class Command:
    def __init__(self, line_number, text):
        self.line_number = line_number
        self.text = text
        self.expected = []


def session_commands(block):
    """The commands of a session block, each with the lines shown under it,
    or None for a block that is not a session."""
    if not block.lines or not block.lines[0].startswith("$ "):
        return None
    commands = []
    index = 0
    while index < len(block.lines):
        line = block.lines[index]
        if line.startswith("$ "):
            command = Command(block.first_line + index, line[2:])
            while command.text.endswith("\\") and index + 1 < len(block.lines):
                index += 1
                command.text += "\n" + block.lines[index]
            commands.append(command)
        else:
            commands[-1].expected.append(line)
        index += 1
    return commands


def named_files(blocks):
    files = {}
    for block in blocks:
        if block.lines and block.language is not None:
            named = NAMED_BLOCK.match(block.lines[0])
            if named:
                files[named.group(1)] = "\n".join(block.lines) + "\n"
    return files


def trimmed(lines):
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def line_pattern(expected):
    parts = [re.escape(part) for part in expected.split(ELISION)]
    return re.compile(".*".join(parts))


def first_mismatch(expected, actual):
    """The index of the first shown line that the printed ones cannot
    match, "..." lines taking any run of lines and "..." within a line any
    text; len(expected) when the printed lines go on beyond the last shown
    one; None when they match."""
    patterns = [None if line.strip() == ELISION else line_pattern(line)
                for line in expected]
    # reachable[j]: the lines shown so far can match the first j printed.
    reachable = [True] + [False] * len(actual)
    for index, pattern in enumerate(patterns):
        following = [False] * (len(actual) + 1)
        for j in range(len(actual) + 1):
            if pattern is None:
                following[j] = reachable[j] or (j > 0 and following[j - 1])
            elif j > 0 and reachable[j - 1]:
                following[j] = bool(pattern.fullmatch(actual[j - 1]))
        if not any(following):
            return index
        reachable = following
    return None if reachable[len(actual)] else len(patterns)


def make_prefix(folder, include, library_dir, pc_file):
    prefix = os.path.join(folder, "prefix")
    os.makedirs(os.path.join(prefix, "lib", "pkgconfig"))
    os.symlink(include, os.path.join(prefix, "include"))
    for name in os.listdir(library_dir):
        if name.startswith("libpyra.so"):
            os.symlink(os.path.join(library_dir, name),
                       os.path.join(prefix, "lib", name))
    shutil.copy(pc_file, os.path.join(prefix, "lib", "pkgconfig"))
    return prefix


def run_session(commands, files, options, scratch):
    """What each command printed and its exit status, in order."""
    os.symlink(options.data, os.path.join(scratch, "data"))
    os.makedirs(os.path.join(scratch, "build"))
    os.symlink(options.bin, os.path.join(scratch, "build", "bin"))
    for name, content in files.items():
        with open(os.path.join(scratch, name), "w") as out:
            out.write(content)
    environment = dict(os.environ, LC_ALL="C.UTF-8",
                       PATH=options.bin + os.pathsep + os.environ["PATH"])
    if options.prefix_from:
        prefix = make_prefix(scratch, *options.prefix_from)
        environment["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
        environment["LD_LIBRARY_PATH"] = os.path.join(prefix, "lib")
    mark = "--- end of command " + uuid.uuid4().hex
    script = "".join(f"{command.text}\nprintf '\\n%s %d\\n' '{mark}' $?\n"
                     for command in commands)
    with open(os.path.join(scratch, ".session.sh"), "w") as out:
        out.write(script)
    ran = subprocess.run(["bash", ".session.sh"], cwd=scratch,
                         env=environment, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=300)
    printed = ran.stdout.decode("utf-8", errors="replace")
    results = []
    rest = printed
    for _ in commands:
        head, found, rest = rest.partition(mark + " ")
        if not found:
            break
        status, _, rest = rest.partition("\n")
        # The printf's leading newline ends an unfinished last line; a
        # finished one leaves an empty line, not part of the output.
        output = head[:-1] if head.endswith("\n") else head
        results.append((output.split("\n") if output else [], int(status)))
    return results


def update(path, block, command, printed):
    """Puts what a command printed in place of the lines shown under it."""
    with open(path, encoding="utf-8") as source:
        lines = source.read().split("\n")
    indent = "" if block.language is not None else "    "
    first = command.line_number + command.text.count("\n")  # 0-based, next
    shown = len(trimmed(command.expected))
    lines[first:first + shown] = [indent + line if line else line
                                  for line in printed]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


def check_document(path, options):
    with open(path, encoding="utf-8") as source:
        blocks = doc_code.code_blocks(source.read())
    files = named_files(blocks)
    updates = []
    name = os.path.relpath(path, options.root) if options.root else path
    failures = []
    sessions = 0
    for block in blocks:
        commands = session_commands(block)
        if not commands:
            continue
        sessions += 1
        with tempfile.TemporaryDirectory(prefix="transcript-") as scratch:
            results = run_session(commands, files, options, scratch)
        for index, command in enumerate(commands):
            where = f"{name}:{command.line_number}: $ {command.text}"
            if index >= len(results):
                failures.append(f"{where}\n  did not finish (the session "
                                "ended before it)")
                break
            printed, status = results[index]
            expected, actual = trimmed(command.expected), trimmed(printed)
            problems = []
            if status != 0:
                problems.append(f"  exit status {status}")
            mismatch = first_mismatch(expected, actual)
            if mismatch is not None:
                line = command.line_number + command.text.count("\n") + 1
                problems.append(
                    f"  {name}:{line + mismatch}: "
                    + ("this line was not printed" if mismatch < len(expected)
                       else "more was printed than is shown"))
                diff = difflib.unified_diff(expected, actual, "shown",
                                            "printed", lineterm="", n=2)
                problems.append("\n".join("  " + line for line in diff))
            if (problems and options.update and status == 0
                    and not any(ELISION in line for line in expected)):
                updates.append((block, command, actual))
            elif problems:
                failures.append("\n".join([where] + problems))
    # From the end up, so that each edit leaves the lines above in place.
    for block, command, printed in reversed(updates):
        update(path, block, command, printed)
        print(f"{name}:{command.line_number}: $ {command.text}: updated")
    return sessions, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the built programs")
    parser.add_argument("--data", required=True, help="the bundled samples")
    parser.add_argument("--root", help="names documents relative to it")
    parser.add_argument("--prefix-from", nargs=3,
                        metavar=("INCLUDE", "LIBRARY_DIR", "PC_FILE"))
    parser.add_argument("documents", nargs="+")
    options = parser.parse_args()
    options.update = os.environ.get("PYRA_UPDATE_DOCS") == "1"
    options.bin = os.path.abspath(options.bin)
    options.data = os.path.abspath(options.data)
    if options.prefix_from:
        options.prefix_from = [os.path.abspath(path)
                               for path in options.prefix_from]
    failed = False
    total = 0
    for document in options.documents:
        sessions, failures = check_document(document, options)
        for failure in failures:
            print(failure)
        failed = failed or bool(failures)
        total += sessions
        print(f"{document}: {sessions} sessions, "
              + (f"{len(failures)} commands differ" if failures else "as shown"))
    if not total:
        print("no sessions found: a document lost its transcripts, or this "
              "script its way of finding them")
    return 1 if failed or not total else 0


if __name__ == "__main__":
    sys.exit(main())
