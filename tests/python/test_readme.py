"""The Python examples of the README and of docs/, run as they stand there,
print what the text says they print."""

import glob
import os
import re
import subprocess
import sys


from conftest import EXECUTABLE, SOURCE_DIR, needs


def examples():
    source = needs(SOURCE_DIR, "the source tree")
    documents = [os.path.join(source, "README.md")]
    documents += sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    found = []
    for document in documents:
        with open(document) as f:
            text = f.read()
        here = re.findall(r"```python\n(.*?)```\n\nOutput:\n\n```text\n(.*?)```", text, re.S)
        # Every Python block has its output beside it.
        assert len(here) == text.count("```python\n"), document
        found += here
    assert len(found) >= 3
    return found


def test_every_python_example_prints_its_output(tmp_path):
    exe = needs(EXECUTABLE, "the command line")
    env = dict(os.environ, PATH=os.path.dirname(exe) + os.pathsep + os.environ.get("PATH", ""))
    for code, output in examples():
        done = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path
        )
        assert done.returncode == 0, done.stderr
        assert done.stdout == output, code
