"""The bindings against the C headers (every export bound, with its parameters, and used by
a method), the loading of the libraries, and the Image type."""

import ctypes
import os
import re
import subprocess
import sys

import pytest

from access_control import Image, Pendra, _config, _result_codes, tamr11xc, vornc
from access_control._errors import names_by_number

POINTERS = (ctypes.c_void_p, ctypes.c_char_p)
# The C types of the headers' integer parameters: the range an argument is checked against
# is the ctypes type's, so it must be the header's.
INTEGERS = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "int": ctypes.c_int,
            "unsigned int": ctypes.c_uint}


def header_prototypes(header, marker):
    """name -> (result is void, result is a pointer, [parameter is a pointer], [the C type of
    each parameter]) of every function the header exports."""
    with open(os.path.join(os.environ["HEADERS_DIR"], header)) as file:
        text = re.sub(r"/\*.*?\*/", "", file.read(), flags=re.S)
    found = {}
    for result, name, parameters in re.findall(rf"{marker}\s+([\w\s]+?\**)\s*(\w+)\(([^)]*)\);",
                                                text):
        parameters = [p.strip() for p in parameters.split(",")]
        if parameters == ["void"]:
            parameters = []
        types = [re.sub(r"\s*\w+$", "", p) for p in parameters]
        found[name] = (result.strip() == "void", "*" in result, ["*" in p for p in parameters],
                       types)
    return found


@pytest.mark.parametrize("module, header, marker", [
    (vornc, "vornc.h", "VORNC_API"),
    (tamr11xc, "tamr11xc.h", "TAMR_API"),
])
def test_every_export_is_bound_with_its_parameters_and_used(module, header, marker):
    exported = header_prototypes(header, marker)
    assert len(exported) > 50
    assert set(module.PROTOTYPES) == set(exported)
    with open(module.__file__) as file:
        source = file.read()
    for name, (void, pointer_result, pointers, types) in exported.items():
        restype, parameters = module.PROTOTYPES[name]
        assert (restype is None) == void, name
        assert (restype in POINTERS) == pointer_result, name
        assert [p.ctype in POINTERS for p in parameters] == pointers, name
        for parameter, c_type in zip(parameters, types):
            if c_type in INTEGERS:
                assert parameter.ctype is INTEGERS[c_type], f"{name}: {parameter.name}"
        # Named once in the table and at least once by the method that makes the call.
        assert source.count(name) >= 2, f"{name} has no method"


def python_with(environment, code):
    env = dict(os.environ, **environment)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=30)


def test_a_library_named_by_its_variable_must_be_the_one_loaded():
    done = python_with({"ACCESS_CONTROL_VORNC": "/nonexistent/libvornc.so.3"},
                       "from access_control import vornc; vornc.sdk_version()")
    assert done.returncode != 0
    assert "cannot load vornc from /nonexistent/libvornc.so.3 (named by ACCESS_CONTROL_VORNC)" \
        in done.stderr


@pytest.mark.parametrize("name, module", [("vornc", "vornc"), ("tamr11xc", "tamr11xc")])
def test_a_library_is_found_in_a_named_folder_and_by_the_systems_loader(name, module):
    folder = _config.LIBRARY_DIRS[name]
    code = f"from access_control import {module}; print({module}.sdk_version())"
    by_folder = python_with({"ACCESS_CONTROL_LIBDIR": folder}, code)
    assert by_folder.returncode == 0, by_folder.stderr
    # An installed package has no build folder: the loader finds the library by its SONAME.
    unconfigured = "import access_control._config as c; c.LIBRARY_DIRS.clear(); " + code
    by_soname = python_with({"LD_LIBRARY_PATH": folder}, unconfigured)
    assert by_soname.returncode == 0, by_soname.stderr
    assert by_soname.stdout == by_folder.stdout != ""


def test_images_read_from_pgm_and_convert(tmp_path):
    pgm = b"P5\n# a comment\n3 2\n255\n" + bytes([0, 1, 2, 250, 251, 252])
    image = Image.from_pgm(pgm)
    assert (image.width, image.height, image.pixels) == (3, 2, bytes([0, 1, 2, 250, 251, 252]))
    numpy = pytest.importorskip("numpy")
    assert image.to_numpy().tolist() == [[0, 1, 2], [250, 251, 252]]
    assert image.to_numpy().dtype == numpy.uint8
    assert image.to_pil().getpixel((2, 1)) == 252
    with pytest.raises(ValueError, match="6 bytes, got 5"):
        Image(3, 2, bytes(5))
    with pytest.raises(ValueError, match="PGM"):
        Image.from_pgm(b"P6\n3 2\n255\n" + bytes(18))


@pytest.mark.parametrize("module, method, package", [
    ("numpy", "to_numpy", "python3-numpy"),
    ("PIL.Image", "to_pil", "python3-pil"),
])
def test_a_conversion_without_its_module_says_what_to_install(monkeypatch, module, method,
                                                              package):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError, match=f"Debian package {package}"):
        getattr(Image(1, 1, b"\x00"), method)()


# ---- The result names: the headers' lists, generated into the package ---------------------


def header_rows(header, macro):
    """(name, number) of the rows of the header's list `macro`."""
    with open(os.path.join(os.environ["HEADERS_DIR"], header)) as file:
        text = file.read()
    body = re.search(rf"#define {macro}\(X\)((?:.*\\\n)*.*\n)", text).group(1)
    return [(name, int(number)) for name, number in re.findall(r"X\((\w+), (-?\d+)\)", body)]


@pytest.mark.parametrize("module, generated, header, macro, first_failure", [
    (vornc, _result_codes.VORNC, "vornc.h", "VORN_RESULT_CODES", "VORN_NO_REPLY"),
    (tamr11xc, _result_codes.TAMR11XC, "tamr11xc.h", "TAMR_RESULT_CODES", "TAMR_ERR_REPLY"),
])
def test_the_result_names_are_the_headers(module, generated, header, macro, first_failure):
    rows = header_rows(header, macro)
    assert len(rows) >= 10 and generated == tuple(rows)
    names = module.RESULT_NAMES
    assert names == names_by_number(rows)
    assert names[-1] == first_failure  # the first of a shared number
    assert module.result_name(-2) == names[-2]


def test_the_controller_open_names_its_minus_one_no_slot_and_the_others_reply():
    assert tamr11xc.result_name(-1, "tamrOpenDevice") == "TAMR_ERR_NO_SLOT"
    assert tamr11xc.result_name(-1, "tamrRelayOn") == "TAMR_ERR_REPLY"


def test_the_recognition_status_names_are_the_headers():
    rows = header_rows("pendra.h", "PENDRA_STATUSES")
    assert _result_codes.PENDRA == tuple(rows)
    gallery_rows = header_rows("pendra.h", "PENDRA_GALLERY_STATUSES")
    assert _result_codes.PENDRA_GALLERY == tuple(gallery_rows)
    failures = {number: name
                for number, name in names_by_number(rows + gallery_rows).items() if number < 0}
    assert Pendra.STATUS_NAMES == failures and len(failures) == 10
    assert Pendra.status_name(-4) == "kCodeRejected"
    assert Pendra.status_name(-4, "GetQualityTemplate") == "kWrongRecordCount"
    assert Pendra.TEMPLATE_COMPLETE == dict(rows)["kTemplateComplete"]
