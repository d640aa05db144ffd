"""The code of a Markdown document, for the scripts that check it against
the build: its code blocks, fenced or indented by four spaces, and the
code spans of its other lines."""
import re

CODE_SPAN = re.compile(r"`([^`\n]+)`")


class Block:
    def __init__(self, first_line, lines, language):
        self.first_line = first_line  # the document's line of lines[0]
        self.lines = lines            # without fences and indentation
        self.language = language      # a fence's info ("c"), None indented


def code_blocks(text):
    blocks = []
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        line = lines[index]
        if line.startswith("```"):
            end = index + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            blocks.append(Block(index + 2, lines[index + 1:end],
                                line[3:].strip()))
            index = end + 1
        elif line.startswith("    ") and (index == 0 or not lines[index - 1].strip()):
            end = index
            while end < len(lines) and (lines[end].startswith("    ")
                                        or not lines[end].strip()):
                end += 1
            body = [part[4:] for part in lines[index:end]]
            while body and not body[-1].strip():
                body.pop()
            blocks.append(Block(index + 1, body, None))
            index = end
        else:
            index += 1
    return blocks


def code(text):
    """(line number, code) of each line of a code block and each code span
    of the other lines."""
    in_block = set()
    found = []
    for block in code_blocks(text):
        for offset, line in enumerate(block.lines):
            found.append((block.first_line + offset, line.strip()))
            in_block.add(block.first_line + offset)
    for number, line in enumerate(text.split("\n"), 1):
        if number not in in_block and not line.startswith("```"):
            found += [(number, span) for span in CODE_SPAN.findall(line)]
    return sorted(found)
