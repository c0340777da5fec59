"""Prints the Python package directory below a prefix, relative to it.

The directory of this interpreter's search path that lies under the prefix
(Debian's python3 searches /usr/local/lib/python3.X/dist-packages), else
the site-packages directory of the standard scheme for that prefix.
"""

import os
import sys
import sysconfig

prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
for entry in sys.path:
    entry = os.path.normpath(os.path.abspath(entry)) if entry else ""
    if entry.startswith(prefix + os.sep) and os.path.basename(entry) in (
        "site-packages",
        "dist-packages",
    ):
        print(os.path.relpath(entry, prefix))
        break
else:
    scheme = "posix_prefix" if os.name == "posix" else "nt"
    purelib = sysconfig.get_path("purelib", scheme, vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(purelib, prefix))
