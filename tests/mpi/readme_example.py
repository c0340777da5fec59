#!/usr/bin/env python3
"""The README's MPI example, run as it stands there: a value saved from
numpy, zorvik-mpi on four ranks, the result loaded back; it prints what the
README says it prints.

    readme_example.py README PYTHON ZORVIK_MPI LIBRARY PACKAGE_DIR MPIEXEC [MPIEXEC_FLAGS...]

The block is the ```sh block after the line <!-- example: mpi -->; the text
after "It prints" names its output.  The commands run as written, in a
scratch folder, with the README's venv/bin/python this build's interpreter
with numpy and the package of this build, `mpiexec` given this build's
flags, and build/release/zorvik-mpi this build's.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

MARKER = "<!-- example: mpi -->"


def example(readme):
    with open(readme) as f:
        text = f.read()
    at = text.find(MARKER)
    assert at >= 0, f"{readme} has no line {MARKER}"
    found = re.match(r"\s*```sh\n(.*?)```\n\nIt prints `([^`]*)`", text[at + len(MARKER):], re.S)
    assert found, f"no ```sh block followed by \"It prints `...`\" after {MARKER}"
    return found.group(1).splitlines(), found.group(2) + "\n"


def main(argv):
    readme, python, zorvik_mpi, library, package, mpiexec, *flags = argv[1:]
    lines, expected = example(readme)
    assert [l.split()[0] for l in lines] == ["venv/bin/python", "mpiexec", "venv/bin/python"], lines
    env = dict(os.environ, PYTHONPATH=package, ZORVIK_LIBRARY=library)
    printed = ""
    with tempfile.TemporaryDirectory() as scratch:
        for line in lines:
            words = shlex.split(line)
            if words[0] == "venv/bin/python":
                words[0] = python
            else:
                assert "build/release/zorvik-mpi" in words, line
                words[words.index("build/release/zorvik-mpi")] = zorvik_mpi
                words[1:1] = flags
                words[0] = mpiexec
            done = subprocess.run(words, cwd=scratch, env=env, capture_output=True, text=True,
                                  timeout=120)
            assert done.returncode == 0, f"{line}\n{done.stderr}"
            printed += done.stdout
    assert printed == expected, f"printed {printed!r}, the README says {expected!r}"
    print("the README's MPI example prints", expected.strip())


if __name__ == "__main__":
    main(sys.argv)
