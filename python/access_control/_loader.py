"""Finding and loading the client libraries.

In this order: the file an environment variable names (ACCESS_CONTROL_VORNC,
ACCESS_CONTROL_TAMR11XC), the library in the directory ACCESS_CONTROL_LIBDIR names, the
library of the build this package was laid out by (none once installed), and last the
system's loader, by the library's SONAME.
"""

import ctypes
import os

from . import _arguments, _config


def load(name):
    """The loaded library `name` ("vornc" or "tamr11xc")."""
    soname = _config.SONAMES[name]
    candidates = []
    own = os.environ.get(f"ACCESS_CONTROL_{name.upper()}")
    if own:
        candidates.append((own, f"ACCESS_CONTROL_{name.upper()}"))
    directory = os.environ.get("ACCESS_CONTROL_LIBDIR")
    if directory:
        candidates.append((os.path.join(directory, soname), "ACCESS_CONTROL_LIBDIR"))
    for path, origin in candidates:
        # A library named on purpose must be the one loaded: no falling back to another.
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            raise OSError(f"cannot load {name} from {path} (named by {origin}): {error}") from error
    built = _config.LIBRARY_DIRS.get(name)
    if built and os.path.exists(os.path.join(built, soname)):
        return ctypes.CDLL(os.path.join(built, soname))
    try:
        return ctypes.CDLL(soname)
    except OSError as error:
        raise OSError(
            f"cannot load {soname}: {error} (install the library's package, or name it with "
            f"ACCESS_CONTROL_{name.upper()} or ACCESS_CONTROL_LIBDIR)"
        ) from error


def bind(library, prototypes):
    """`library` with each function of `prototypes` (name -> (restype, [parameters of
    access_control._arguments])) typed, and checking its arguments before every call."""
    return _arguments.CheckedLibrary(library, prototypes)
