"""The Python examples of the README and of docs/, run as they stand there,
print what the text says they print."""

import glob
import os
import re
import subprocess
import sys


from conftest import EXECUTABLE, SOURCE_DIR, needs


def documents():
    source = needs(SOURCE_DIR, "the source tree")
    docs = sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    return [os.path.join(source, "README.md")] + docs


def examples(paths):
    """The (code, output) pairs of the ```python blocks of the documents."""
    found = []
    for document in paths:
        with open(document) as f:
            text = f.read()
        here = re.findall(r"```python\n(.*?)```\n\nOutput:\n\n```text\n(.*?)```", text, re.S)
        # Every Python block has its output beside it.
        assert len(here) == text.count("```python\n"), document
        found += here
    return found


def test_every_python_example_prints_its_output(tmp_path):
    exe = needs(EXECUTABLE, "the command line")
    found = examples(documents())
    assert len(found) >= 3
    # They run from the top of a checkout, where the README's first
    # command built the program.
    (tmp_path / "build" / "release").mkdir(parents=True)
    os.symlink(exe, tmp_path / "build" / "release" / "zorvik")
    for code, output in found:
        done = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path
        )
        assert done.returncode == 0, done.stderr
        assert done.stdout == output, code
