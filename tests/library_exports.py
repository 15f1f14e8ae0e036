#!/usr/bin/env python3
"""The shared library exports exactly the functions its header declares, no more and no fewer.

    library_exports.py HEADER LIBRARY --nm NM          (an ELF shared library: nm -D)
    library_exports.py HEADER LIBRARY --objdump OBJDUMP (a Windows DLL: its export table)

The header's functions are the names cartdump_... followed by "(" outside comments. Exits 0 when
the two lists are equal, 1 with the differences otherwise.
"""
import re
import subprocess
import sys


def header_functions(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    # Macros are no functions: drop preprocessor lines.
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    return set(re.findall(r"\b(cartdump_\w+)\s*\(", text))


def elf_exports(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3:
            names.add(fields[2].split("@")[0])
    return names


def pe_exports(objdump, library):
    out = subprocess.run([objdump, "-p", library], check=True, capture_output=True, text=True).stdout
    # The export table's name pointer table: "\t[   0] +base[   1]  0000 cartdump_..."
    section = out.split("[Ordinal/Name Pointer] Table", 1)
    if len(section) != 2:
        return set()
    names = set()
    for line in section[1].splitlines():
        match = re.match(r"\s*\[\s*\d+\]\s+(?:\+base\[\s*\d+\]\s+[0-9a-fA-F]+\s+)?(\S+)\s*$", line)
        if match:
            names.add(match.group(1))
        elif names and not line.strip():
            break
    return names


def main(argv):
    if len(argv) != 5 or argv[3] not in ("--nm", "--objdump"):
        print(__doc__, file=sys.stderr)
        return 2
    header, library, kind, tool = argv[1:]
    declared = header_functions(header)
    exported = elf_exports(tool, library) if kind == "--nm" else pe_exports(tool, library)
    print(f"{len(declared)} functions in {header}, {len(exported)} symbols exported by {library}")
    missing = sorted(declared - exported)
    extra = sorted(exported - declared)
    for name in missing:
        print(f"FAIL: declared but not exported: {name}")
    for name in extra:
        print(f"FAIL: exported but not declared: {name}")
    if not declared:
        print("FAIL: no function found in the header")
        return 1
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
