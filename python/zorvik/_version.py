# The package's version; CMake refuses to configure when it differs from
# the project's version in CMakeLists.txt.
__version__ = "0.2.0"
