"""The Python module's tests against cartsim, the device model mounted through FUSE.

Run by CTest (api/CMakeLists.txt) with
  PYTHONPATH=build/python          the module and the build's library beside it
  CARTDUMP_TEST_BIN=build/bin      cartsim, testrom, n64dump, host_volumes and show_header
  CARTDUMP_TEST_WORK=build/...     where the tests make their directories and mounts (below the
                                   build tree, where scripts/test.sh undoes mounts a killed test
                                   left)

A reader is cartsim mounted on a directory that the library's volume walk sees as a removable
volume behind a fixed one: host_volumes writes a mountinfo file and a sysfs tree and prints the two
variables that point the walk at them, which the tests set for the library in this process and for
the programs they run.
"""
from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional

import pytest

import cartdump


def _bin() -> Path:
    value = os.environ.get("CARTDUMP_TEST_BIN")
    if not value:
        pytest.fail("CARTDUMP_TEST_BIN names no directory of built programs")
    return Path(value).resolve()


def program(name: str) -> str:
    path = _bin() / name
    if not path.exists():
        pytest.fail(f"no {path}: build the native tree first")
    return str(path)


@pytest.fixture
def work() -> Path:
    """A fresh directory below the build tree, removed afterwards (unless a mount is left in it)."""
    root = Path(os.environ.get("CARTDUMP_TEST_WORK") or tempfile.gettempdir()).resolve()
    root.mkdir(parents=True, exist_ok=True)
    path = Path(tempfile.mkdtemp(prefix="python-", dir=root))
    yield path
    if not any(os.path.ismount(p) for p in path.glob("*")):
        shutil.rmtree(path, ignore_errors=True)


def make_rom(path: Path, seed: int, size: str = "2M", order: str = "big", cic: Optional[str] = "6102") -> bytes:
    """A testrom cartridge written to path; returns its bytes."""
    args = [program("testrom"), "--seed", str(seed), "--size", size, "--order", order, "-o", str(path)]
    if cic:
        args += ["--cic", cic]
    subprocess.run(args, check=True)
    return path.read_bytes()


def volumes_environment(directory: Path, removable: List[Path]) -> Dict[str, str]:
    """The two variables that show the library's volume walk a fixed / and the removable volumes
    given, in that order."""
    args = [program("host_volumes"), str(directory), "--fixed", "/"]
    for mount in removable:
        args += ["--removable", str(mount)]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


class Cartsim:
    """One cartsim process on directory/mnt."""

    def __init__(self, directory: Path, rom: Path, options: List[str]) -> None:
        self.mount = directory / "mnt"
        self.mount.mkdir()
        self.log = directory / "cartsim.log"
        ready = directory / "cartsim.ready"
        self.errors = open(directory / "cartsim.err", "w+")
        self.process = subprocess.Popen(
            [program("cartsim"), str(self.mount), "--rom", str(rom), "--ready-file", str(ready), "--log", str(self.log)]
            + options,
            stderr=self.errors,
        )
        deadline = time.monotonic() + 10
        while not ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                self.errors.seek(0)
                pytest.fail(f"cartsim did not come up: {self.errors.read()}")
            time.sleep(0.05)

    def log_lines(self) -> List[str]:
        return self.log.read_text().splitlines() if self.log.exists() else []

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if os.path.ismount(self.mount):
            subprocess.run(["umount", "-l", str(self.mount)], check=False)
        self.errors.close()


class Reader:
    """A reader for a test: cartsim with a cartridge, shown to the library as a removable volume."""

    def __init__(self, directory: Path, monkeypatch, name: str, device_id: bytes, options: List[str], seed: int):
        self.directory = directory
        self.name = name
        self.device_id = device_id
        self.rom = make_rom(directory / "cart.z64", seed)
        self.cartsim = Cartsim(directory, directory / "cart.z64", ["--name", name, "--id", device_id.hex()] + options)
        self.environment = volumes_environment(directory / "host", [self.cartsim.mount])
        for key, value in self.environment.items():
            monkeypatch.setenv(key, value)
        # The programs run by a test get the same volumes and a lock directory of their own.
        self.program_environment = dict(os.environ, XDG_RUNTIME_DIR=str(directory), **self.environment)

    @property
    def drive_root(self) -> str:
        return str(self.cartsim.mount) + "/"

    def stop(self) -> None:
        self.cartsim.stop()


@pytest.fixture
def fuse() -> None:
    if not os.path.exists("/dev/fuse"):
        pytest.skip("no /dev/fuse: cartsim cannot mount")
    if os.geteuid() != 0 and shutil.which("fusermount3") is None:
        pytest.skip("neither root nor fusermount3: cartsim cannot mount")


@pytest.fixture
def start_reader(work, monkeypatch, fuse):
    """start_reader(name=..., device_id=..., options=[...], seed=...) mounts a reader; each is
    stopped after the test."""
    readers: List[Reader] = []

    def start(
        name: str = "PYTHON TEST READER",
        device_id: bytes = bytes.fromhex("0123456789abcdef"),
        options: Optional[List[str]] = None,
        seed: int = 11,
    ) -> Reader:
        directory = work / f"reader{len(readers)}"
        directory.mkdir()
        reader = Reader(directory, monkeypatch, name, device_id, options or [], seed)
        readers.append(reader)
        return reader

    yield start
    for reader in readers:
        reader.stop()
