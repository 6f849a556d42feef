"""README's examples are the files the tests run: every fenced block that follows a line
`<!-- example: PATH -->` must be PATH's text exactly.

    python3 check_examples.py README.md SOURCE_DIR
"""
import re
import sys

MARKER = re.compile(r"<!-- example: (\S+) -->\n```[a-z]*\n(.*?)```\n", re.S)


def main(readme_path, source_dir):
    with open(readme_path, encoding="utf-8") as readme:
        text = readme.read()
    examples = MARKER.findall(text)
    if not examples:
        print(f"{readme_path}: no example blocks found")
        return 1
    failed = 0
    for path, block in examples:
        with open(f"{source_dir}/{path}", encoding="utf-8") as source:
            if source.read() != block:
                print(f"{readme_path}: the block of {path} differs from the file")
                failed = 1
    if not failed:
        print(f"{len(examples)} examples match their files")
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
