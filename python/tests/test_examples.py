"""The examples of examples/ against cartsim: the C program built against the shared library, and
the Python one, each print what n64dump prints first (the reader's name and the header line)."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import cartdump
from conftest import program, volumes_environment

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def example_commands():
    return {
        "C": [program("show_header")],
        "Python": [sys.executable, str(EXAMPLES / "show_header.py")],
    }


def run(command, environment, cwd):
    # The Python example imports the module under test.
    module_path = str(Path(cartdump.__file__).resolve().parents[1])
    environment = dict(environment, PYTHONPATH=os.pathsep.join(filter(None, [module_path, environment.get("PYTHONPATH")])))
    return subprocess.run(command, env=environment, cwd=cwd, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("language", ["C", "Python"])
def test_example_prints_n64dumps_header_lines(start_reader, work, language):
    reader = start_reader(name="EXAMPLE READER")
    dump = run([program("n64dump"), "--size", "1", "-o", str(work / "dump.n64")], reader.program_environment, work)
    assert dump.returncode == 0, dump.stderr
    expected = dump.stdout.splitlines()[:2]
    assert expected[0] == "Device: EXAMPLE READER"
    assert expected[1] == reader.rom[:4].hex().upper()

    shown = run(example_commands()[language], reader.program_environment, work)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines() == expected


@pytest.mark.parametrize("language, message", [("C", "No reader found."), ("Python", "no reader found")])
def test_example_without_a_reader_fails(work, language, message):
    environment = dict(os.environ, XDG_RUNTIME_DIR=str(work), **volumes_environment(work / "host", []))
    dump = run([program("n64dump"), "--size", "1", "-o", str(work / "dump.n64")], environment, work)
    assert dump.returncode == 1 and "Open device error." in dump.stdout

    shown = run(example_commands()[language], environment, work)
    assert shown.returncode == 1
    assert shown.stdout == ""
    assert shown.stderr.startswith(message)
