#!/usr/bin/env python3
"""Checks what the documents say of the build that their sessions do not
run: the version they give and the pyra command's options they name.

    claims.py --version X.Y.Z --pyra PATH --root DIR DOC ...

Versions: a version in double quotes ("2.1.0" as pyra_version() gives it,
"pyra 2.1.0" in a manual page's title) is the one this build reports and must be the
project's; any other (`Version 2.0.0 changed ...`) tells of a release and
must not be later than it.

Options: every option in a `pyra CMD ...` code span or line must be one
that `pyra help CMD` lists (global ones from `pyra --help`); a code span
that is an option alone (`--rate`) in the top README, which speaks only of
the pyra command's options, must be one that some command lists. The
manual page (--manual) must name every option some help lists, by one of
its names, and no other.

Make targets: every `make TARGET` a document names (--makefile) is one.

Layout: every folder of the source's layers and tests (--layout src tests)
must be named in the top README, in a code span (`codec/`, `tests/docs/`,
`docs`), so that its Layout section grows with them.
"""
import argparse
import os
import re
import subprocess
import sys

import doc_code

VERSION = re.compile(r'(?<![\d.])("|"pyra )?(\d+)\.(\d+)\.(\d+)(")?(?![\d.])')
# \-q, \-\-drop\-alpha: an option as roff writes it.
MANUAL_OPTION = re.compile(r"(?<![\w\\])(\\-\\-[a-z][a-z0-9]*(?:\\-[a-z0-9]+)*"
                           r"|\\-[a-zA-Z](?![\w\\]))")
COMMANDS = ("encode", "decode", "info", "compare", "sweep", "help")


def version_problems(name, text, project):
    problems = []
    for number, line in enumerate(text.split("\n"), 1):
        for found in VERSION.finditer(line):
            given = tuple(int(part) for part in found.group(2, 3, 4))
            shown = ".".join(map(str, given))
            quoted = found.group(1) and found.group(5)
            if quoted and given != project:
                problems.append(f"{name}:{number}: gives \"{shown}\" as this "
                                f"build's version, which is "
                                f"{'.'.join(map(str, project))}")
            elif given > project:
                problems.append(f"{name}:{number}: names version {shown}, "
                                "later than the project's")
    return problems


def listed_options(pyra, command):
    """The options a help screen lists under "Options:", each as the set
    of its names."""
    arguments = [pyra, "help", command] if command else [pyra, "--help"]
    shown = subprocess.run(arguments, capture_output=True, text=True,
                           check=True).stdout
    options = []
    listing = False
    for line in shown.split("\n"):
        if line.strip() == "Options:":
            listing = True
        elif listing and not line.strip():
            listing = False
        elif listing:
            options.append(frozenset(line.split()[0].split(",")))
    return options


def manual_problems(name, text, helps):
    """Every option of the help screens in the manual page, by one of its
    names, and no option the command does not have."""
    named = {word.replace("\\-", "-") for word in MANUAL_OPTION.findall(text)}
    listed = set().union(*(option for options in helps.values()
                           for option in options))
    problems = [f"{name}: names {option}, which no help of pyra lists"
                for option in sorted(named - listed)]
    for options in helps.values():
        for option in options:
            if not option & named:
                problems.append(f"{name}: does not name {', '.join(sorted(option))}")
    return sorted(set(problems))


def command_lines(text):
    """The code that runs the pyra command ("pyra encode: ..." is what a
    session shows it printing)."""
    for number, line in doc_code.code(text):
        if re.match(r"pyra [\w-]+(\s|$)", line):
            yield number, line


def option_problems(name, text, options, standalone):
    problems = []
    names = {verb: set().union(*listed) for verb, listed in options.items()}
    every = set().union(*names.values())
    for number, command in command_lines(text):
        words = command.split()
        verb = words[1] if len(words) > 1 and words[1] in COMMANDS else ""
        known = names[verb] | names[""]
        for word in words[1:]:
            if word.startswith("-") and len(word) > 1 and word != "-":
                option = word.split("=")[0]
                if option not in known:
                    problems.append(f"{name}:{number}: `{command}`: pyra "
                                    f"{verb or ''} has no option {option}")
    if standalone:
        for number, line in enumerate(text.split("\n"), 1):
            for span in doc_code.CODE_SPAN.findall(line):
                option = span.split()[0]
                if option.startswith("--") and option not in every:
                    problems.append(f"{name}:{number}: `{span}`: the pyra "
                                    f"command has no option {option}")
    return problems


def make_problems(name, text, targets):
    problems = []
    for number, line in doc_code.code(text):
        for target in re.findall(r"^make ([a-z][\w-]*)", line):
            if target not in targets:
                problems.append(f"{name}:{number}: names `make {target}`, "
                                "which the Makefile does not have")
    return problems


def makefile_targets(path):
    with open(path, encoding="utf-8") as source:
        return set(re.findall(r"^([a-z][\w-]*):", source.read(), re.M))


def layout_problems(name, text, folders, root):
    spans = set(doc_code.CODE_SPAN.findall(text))
    problems = []
    for folder in folders:
        for entry in sorted(os.listdir(folder)):
            if not os.path.isdir(os.path.join(folder, entry)):
                continue
            path = os.path.relpath(os.path.join(folder, entry), root)
            if not spans & {entry, entry + "/", path, path + "/"}:
                problems.append(f"{name}: its Layout does not name {path}/")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--pyra", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--manual", help="the pyra command's manual page")
    parser.add_argument("--makefile")
    parser.add_argument("--layout", nargs="*", default=[],
                        help="folders whose folders the README names")
    parser.add_argument("documents", nargs="+")
    options = parser.parse_args()
    project = tuple(int(part) for part in options.version.split("."))
    helps = {command: listed_options(options.pyra, command)
             for command in ("",) + COMMANDS[:-1]}
    helps["help"] = []
    problems = []
    if options.manual:
        with open(options.manual, encoding="utf-8") as source:
            problems += manual_problems(
                os.path.relpath(options.manual, options.root), source.read(),
                helps)
    for document in options.documents:
        name = os.path.relpath(document, options.root)
        with open(document, encoding="utf-8") as source:
            text = source.read()
        problems += version_problems(name, text, project)
        if name.endswith(".md"):
            problems += option_problems(name, text, helps,
                                        standalone=name == "README.md")
        if options.makefile and name.endswith(".md"):
            problems += make_problems(name, text,
                                      makefile_targets(options.makefile))
        if name == "README.md":
            problems += layout_problems(name, text, options.layout,
                                        options.root)
    for problem in problems:
        print(problem)
    print(f"{len(options.documents)} documents: "
          + (f"{len(problems)} claims wrong" if problems else "as built"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
