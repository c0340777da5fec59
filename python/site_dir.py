"""Prints the Python package directory below a prefix, relative to it.

The site directory of this interpreter's search path that lies directly
under the prefix, as lib/python3.X/... or lib/python3/... (Debian's python3
searches /usr/local/lib/python3.X/dist-packages and, for its own packages,
/usr/lib/python3/dist-packages; the first of these lies under /usr too, but
not directly), else the site-packages directory of the standard scheme for
that prefix.
"""

import os
import re
import sys
import sysconfig

SITE_DIR = re.compile(r"lib(64)?/python3(\.\d+)?/(site|dist)-packages")

prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
for entry in sys.path:
    relative = os.path.relpath(os.path.abspath(entry), prefix) if entry else ""
    if SITE_DIR.fullmatch(relative):
        print(relative)
        break
else:
    scheme = "posix_prefix" if os.name == "posix" else "nt"
    purelib = sysconfig.get_path("purelib", scheme, vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(purelib, prefix))
