"""cmake --install of the built tree as people install it: into /usr/local
and /usr (staged under DESTDIR in a scratch folder, never the real ones)
and into a private prefix, each checked from the installed files alone; and
the install step's decision to run ldconfig, with a stand-in ldconfig.

    install_roots.py --build DIR --work DIR --source DIR --libdir D --docdir D
        --mandir D --example README_EXAMPLE.c --cc CC [--cflags F] [--ldflags F]
        [--pkg-config PKG_CONFIG] [--python PYTHON] [--numpy-python PYTHON]
        [--mpi] [-- unittest args]

--python is the interpreter that chose the package's site directory,
--numpy-python one with numpy that imports the installed package (either
may be empty: no Python package, or no import).
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

ARGS = None
README_LINE = "[[[1.0, 2.0], [3.0, 4.0]]]\n"
README_OUTPUT = "[[[4.000000f64, 8.000000f64], [12.000000f64, 16.000000f64]]]\n"


def clean_env(**extra):
    """The environment without what points at the build tree."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZORVIK_", "PYTHON", "DESTDIR")) and k != "LD_LIBRARY_PATH"}
    env.update(extra)
    return env


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{args} exited {done.returncode}:\n{done.stdout}\n{done.stderr}")
    return done


def install(prefix, destdir=None):
    """cmake --install into prefix, under destdir when given; returns the
    install step's output."""
    env = clean_env(**({"DESTDIR": destdir} if destdir else {}))
    return run(["cmake", "--install", ARGS.build, "--prefix", prefix], env=env).stdout


def files_under(top):
    return sorted(os.path.relpath(os.path.join(d, f), top)
                  for d, _, names in os.walk(top) for f in names)


class Installed(unittest.TestCase):
    """Checks of one installed tree: `root` is where the prefix's files are
    (DESTDIR included), `prefix` the prefix they are for."""

    def check_program(self, root):
        done = subprocess.run([os.path.join(root, "bin", "zorvik"), "-e", "fouriertest"],
                              input=README_LINE, capture_output=True, text=True,
                              env=clean_env(), timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, README_OUTPUT, ""))

    def check_python(self, root, prefix):
        if not ARGS.python:
            return
        found = [os.path.dirname(os.path.join(root, f)) for f in files_under(root)
                 if f.endswith(os.path.join("zorvik", "__init__.py"))]
        self.assertEqual(len(found), 1, found)
        package = found[0]
        site = os.path.dirname(package)
        installed_site = os.path.join(prefix, os.path.relpath(site, root))
        # Where the interpreter searches directly under the prefix, the
        # package is in one of those directories (Debian: /usr/lib/python3/
        # dist-packages for /usr, not the /usr/local one below it).
        path = run([ARGS.python, "-c", "import sys; print('\\n'.join(sys.path))"],
                   env=clean_env(PYTHONNOUSERSITE="1")).stdout.split()
        searched = [p for p in path if re.fullmatch(
            r"lib(64)?/python3(\.\d+)?/(site|dist)-packages", os.path.relpath(p, prefix))]
        if searched:
            self.assertIn(installed_site, searched)
        # The library beside the package: a relative link into the prefix.
        link = os.path.join(package, "libzorvik.so.0")
        self.assertFalse(os.path.isabs(os.readlink(link)), os.readlink(link))
        self.assertEqual(os.path.realpath(link),
                         os.path.realpath(os.path.join(root, ARGS.libdir, "libzorvik.so.0")))
        if ARGS.numpy_python:
            check = ("import sys, zorvik; assert zorvik.__file__.startswith(sys.argv[1]); "
                     "print(zorvik.fouriertest([[1.0, 2.0], [3.0, 4.0]]).tolist())")
            done = run([ARGS.numpy_python, "-c", check, site],
                       env=clean_env(PYTHONPATH=site, PYTHONDONTWRITEBYTECODE="1"))
            self.assertEqual(done.stdout, "[[4.0, 8.0], [12.0, 16.0]]\n")

    def check_docs(self, root, prefix):
        docdir = os.path.join(root, ARGS.docdir)
        docs = files_under(docdir)
        for name in ["README.md", "CHANGELOG.md", "LICENSE", "docs/c-api.md", "docs/python.md"]:
            self.assertIn(name, docs)
        # Every relative link of the installed pages reaches a file there.
        for page in (d for d in docs if d.endswith(".md")):
            with open(os.path.join(docdir, page)) as f:
                for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", f.read()):
                    where = os.path.normpath(os.path.join(os.path.dirname(page), target))
                    self.assertIn(where, docs, f"{page} links {target}")
        # The manual pages name that folder, under the prefix installed to.
        pages = ["zorvik.1"] + (["zorvik-mpi.1"] if ARGS.mpi else [])
        for page in pages:
            with open(os.path.join(root, ARGS.mandir, "man1", page)) as f:
                text = f.read()
            self.assertIn(os.path.join(prefix, ARGS.docdir), text, page)

    def check_staged(self, prefix):
        """An install into prefix staged under DESTDIR: everything lands
        under the prefix, and ldconfig is left to the machine's own."""
        destdir = os.path.join(ARGS.work, prefix.strip("/").replace("/", "_"))
        shutil.rmtree(destdir, ignore_errors=True)
        out = install(prefix, destdir)
        self.assertIn("Staged under DESTDIR: run ldconfig", out)
        root = destdir + prefix
        outside = [f for f in files_under(destdir)
                   if not os.path.join(destdir, f).startswith(root + os.sep)]
        self.assertEqual(outside, [])
        self.assertTrue(os.path.exists(os.path.join(root, ARGS.libdir, "libzorvik.so.0")))
        self.check_program(root)
        self.check_python(root, prefix)
        self.check_docs(root, prefix)

    def test_usr_local(self):
        self.check_staged("/usr/local")

    def test_usr(self):
        self.check_staged("/usr")

    def test_private_prefix(self):
        """A prefix the loader does not search: the install says so, the
        program and the package find the library themselves, and a host
        built with pkg-config runs through LD_LIBRARY_PATH or a RUNPATH."""
        top = os.path.join(ARGS.work, "private")
        shutil.rmtree(top, ignore_errors=True)
        prefix = os.path.join(top, "prefix")
        out = install(prefix)
        libdir = os.path.join(prefix, ARGS.libdir)
        self.assertIn(f"The loader does not search {libdir}", out)
        self.check_program(prefix)
        self.check_python(prefix, prefix)
        self.check_docs(prefix, prefix)
        if not ARGS.pkg_config:
            return
        env = clean_env(PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
        flags = shlex.split(run([ARGS.pkg_config, "--cflags", "--libs", "zorvik"], env=env).stdout)
        compile_line = [ARGS.cc] + shlex.split(ARGS.cflags) + [ARGS.example] + flags
        compile_line += shlex.split(ARGS.ldflags)
        for name, extra, env in [
            ("host_env", [], clean_env(LD_LIBRARY_PATH=libdir)),
            ("host_runpath", [f"-Wl,-rpath,{libdir}"], clean_env()),
        ]:
            exe = os.path.join(top, name)
            run(compile_line + extra + ["-o", exe])
            # The loader takes the prefix's library, not another one.
            loaded = run([exe], env=dict(env, LD_TRACE_LOADED_OBJECTS="1")).stdout
            self.assertRegex(loaded, rf"libzorvik\.so\.0 => {re.escape(libdir)}/libzorvik\.so\.0 ")
            self.assertEqual(run([exe], env=env).stdout, "4 8 12 16\n", name)


class Ldconfig(unittest.TestCase):
    """The install step's last part (cmake/ldconfig.cmake) with a stand-in
    ldconfig that lists `listed` as the loader's directories and records
    being run to rebuild its cache."""

    def decide(self, listed, root, destdir=""):
        work = os.path.join(ARGS.work, "ldconfig")
        shutil.rmtree(work, ignore_errors=True)
        libdir = os.path.join(work, "prefix", "lib")
        os.makedirs(libdir)
        os.symlink(libdir, os.path.join(work, "alias"))
        record = os.path.join(work, "ran")
        fake = os.path.join(work, "ldconfig")
        listing = "".join(f"{os.path.join(work, d)}: (from /etc/ld.so.conf.d/x.conf:1)\n"
                          f"\tlibx.so.1 -> libx.so.1.0\n" for d in listed)
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n"
                    f"if [ \"$*\" = \"-v -N -X\" ]; then printf '%s' '{listing}'; exit 0; fi\n"
                    f"echo \"$*\" >> '{record}'\n")
        os.chmod(fake, 0o755)
        done = run(["cmake", f"-DZORVIK_LIBDIR={libdir}", f"-DLDCONFIG={fake}",
                    f"-DZORVIK_ROOT={'ON' if root else 'OFF'}", "-P",
                    os.path.join(ARGS.source, "cmake", "ldconfig.cmake")],
                   env=dict(os.environ, DESTDIR=destdir))
        ran = None
        if os.path.exists(record):
            with open(record) as f:
                ran = f.read()
        return done.stdout.replace(work, "W"), ran

    def test_runs_ldconfig_only_as_root_into_a_directory_the_loader_searches(self):
        cases = {
            # listed directories, root, DESTDIR: message, ldconfig's arguments
            "searched, root": (["prefix/lib"], True, "", "Running", ""),
            "searched as a link, root": (["other", "alias"], True, "", "Running", ""),
            "searched, not root": (["prefix/lib"], False, "", "Run ldconfig as root", None),
            "not searched, root": (["other"], True, "", "does not search W/prefix/lib", None),
            "staged, root": (["prefix/lib"], True, "/stage", "Staged under DESTDIR", None),
        }
        for name, (listed, root, destdir, says, ran) in cases.items():
            with self.subTest(name):
                out, got = self.decide(listed, root, destdir)
                self.assertIn(says, out)
                self.assertEqual(got, None if ran is None else "\n")


def main(argv):
    global ARGS
    rest = []
    if "--" in argv:
        rest = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    parser = argparse.ArgumentParser()
    for name in ["build", "work", "source", "libdir", "docdir", "mandir", "example", "cc"]:
        parser.add_argument("--" + name, required=True)
    for name in ["cflags", "ldflags", "pkg-config", "python", "numpy-python"]:
        parser.add_argument("--" + name, default="")
    parser.add_argument("--mpi", action="store_true")
    ARGS = parser.parse_args(argv[1:])
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[argv[0]] + rest)


if __name__ == "__main__":
    main(sys.argv)
