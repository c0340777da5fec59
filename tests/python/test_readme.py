"""The README's Python examples, run as they stand there, print what the
README says they print."""

import os
import re
import subprocess
import sys


from conftest import EXECUTABLE, SOURCE_DIR, needs


def examples():
    with open(os.path.join(needs(SOURCE_DIR, "the source tree"), "README.md")) as f:
        text = f.read()
    found = re.findall(r"```python\n(.*?)```\n\nOutput:\n\n```text\n(.*?)```", text, re.S)
    # Every Python block has its output beside it.
    assert len(found) == text.count("```python\n") >= 2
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
