"""The module covers the C interface: a prototype for every function of the header, and a Python
operation with a docstring for each."""
import re
from pathlib import Path

import cartdump
from cartdump import _native, rom

HEADER = Path(__file__).resolve().parents[2] / "include" / "cartdump" / "cartdump.h"

# The C functions that Python offers as methods of a class rather than as functions of their own.
AS_METHODS = {
    "cipher_init": cartdump.PayloadCipher.__init__,
    "cipher_encrypt_block": cartdump.PayloadCipher.encrypt_block,
    "cipher_decrypt_block": cartdump.PayloadCipher.decrypt_block,
    "cipher_encrypt_bytes": cartdump.PayloadCipher.encrypt,
    "cipher_decrypt_bytes": cartdump.PayloadCipher.decrypt,
    "rom_catalogue_parse": rom.Catalogue.__init__,
    "rom_catalogue_free": rom.Catalogue.__del__,
    "rom_catalogue_size": rom.Catalogue.__len__,
    "rom_catalogue_entry_at": rom.Catalogue.__getitem__,
    "rom_catalogue_lookup": rom.Catalogue.lookup,
    "rom_report_of": rom.report,
}


def header_functions():
    text = HEADER.read_text()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    return {name.removeprefix("cartdump_") for name in re.findall(r"\b(cartdump_\w+)\s*\(", text)}


def python_operation(name):
    if name in AS_METHODS:
        return AS_METHODS[name]
    if name.startswith("rom_"):
        return getattr(rom, name.removeprefix("rom_"), None)
    return getattr(cartdump, name, None)


def test_every_header_function_has_a_prototype():
    declared = header_functions()
    assert len(declared) > 100
    assert set(_native.PROTOTYPES) == declared


def test_every_header_function_has_a_documented_python_operation():
    missing = [name for name in sorted(header_functions()) if not callable(python_operation(name))]
    assert missing == []
    undocumented = [name for name in sorted(header_functions()) if not (python_operation(name).__doc__ or "").strip()]
    assert undocumented == []
