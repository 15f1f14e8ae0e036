"""cartdump: the USB cartridge reader's command library, from Python.

The operations of the C library (include/cartdump/cartdump.h) without their prefix: discovery and
the device state, the drive file link and the HID report link, the reader's service commands, the
cartridge command groups (0x10 for N64 cartridges, 0x07, 0x0E, 0x0F, 0x11, 0x13, 0x14), the payload
scrambling, CRC-32 and flash identification; the image functions are in cartdump.rom.

    import cartdump
    state = cartdump.open_device()
    cartdump.n64_init()
    header = cartdump.n64_read(cartdump.N64_ROM_BASE, 1024)

Bytes go in and come out as bytes. Failures are exceptions carrying the library's text:

- a read raises LinkError when fewer bytes arrive than asked (the exception keeps the bytes that
  did arrive), with the reason the link gives ("cannot open /media/reader/T-DRIVER.DMP: No such
  file or directory");
- a command whose sectors could not be written raises LinkError with the reason ("cannot create
  /media/reader/CMD.CMD: Read-only file system");
- a HID transfer that fails raises HidError with the host's error ("err 13: Permission denied");
- open_device raises DeviceNotFound when no reader is there.

The library's model holds: one reader per process, one thread at a time, one command and its reply
after the other. The four service commands with a HID form (dev_reboot, dev_address_command,
dev_read_value, dev_write_block) use HID reports when the reader was found as a HID device, and
give no status there beyond what the library returns. A single-value read (n64_read_word,
g0e_read_byte_04, ...) raises when its reply could not be read; the library gives it no way to tell
a command that was not written from one whose reply is in place.
"""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Sequence, Tuple, Union

from cartdump._native import (
    DeviceStateStruct,
    PayloadCipherStruct,
    ScramblingStateStruct,
    lib,
)

Buffer = Union[bytes, bytearray, memoryview]

__version__: str = lib.version().decode("ascii", "replace")

SECTOR_SIZE = 512
HID_VENDOR_ID = 0x0483
HID_PRODUCT_ID = 0x5750
HID_PAYLOAD_SIZE = 64
HID_TIMEOUT_MS = 100
LINK_NONE, LINK_HID, LINK_DRIVE = 0, 1, 2
DEVICE_ID_SIZE = 8
N64_ROM_BASE = 0x1000000
G0E_LIST_CAPACITY = 124
G14_MAX_ENTRIES = 124
G14_MAX_BLOCK = 256
CFI_QUERY_BLOCK_SIZE = 80
FLASH_ID_SIZE = 4


class Error(Exception):
    """An operation of the library failed; str(error) is the library's text."""


class DeviceNotFound(Error):
    """Discovery found no reader: no HID device, and no removable volume with its identity block."""


class LinkError(Error):
    """A command or a read on the drive file link failed.

    delivered: the bytes that arrived (for a read), data: those bytes' buffer as far as it was
    filled (for a read; b"" otherwise).
    """

    def __init__(self, text: str, delivered: int = 0, data: bytes = b"") -> None:
        super().__init__(text)
        self.delivered = delivered
        self.data = data


class HidError(Error):
    """A transfer on the HID report link failed."""


def _text(raw: bytes) -> str:
    """Bytes of the library as text: UTF-8, each byte that begins no valid sequence as U+FFFD."""
    escaped = raw.decode("utf-8", "surrogateescape")
    return "".join("\ufffd" if "\udc80" <= c <= "\udcff" else c for c in escaped)


def _c_string(value: bytes) -> str:
    return _text(value.split(b"\0", 1)[0])


def _bytes_in(data: Buffer) -> bytes:
    return bytes(data)


def _buffer_of(data: Buffer) -> Tuple[bytearray, ctypes.Array]:
    """A bytearray the library may change, and the ctypes view of it: the caller's own bytearray
    (so that the change reaches it), or a copy of other bytes."""
    target = data if isinstance(data, bytearray) else bytearray(data)
    if not target:
        return target, (ctypes.c_ubyte * 1)()
    return target, (ctypes.c_ubyte * len(target)).from_buffer(target)


def _limit(name: str, value: int, limit: int) -> int:
    if not 0 <= value <= limit:
        raise ValueError(f"{name} must be 0 to {limit}, not {value}")
    return value


def _need(name: str, data: Buffer, size: int) -> None:
    if len(data) < size:
        raise ValueError(f"{name} must hold at least {size} bytes, not {len(data)}")


def file_error_text() -> str:
    """Why the last file operation failed; "" when it met no failure."""
    return _text(lib.file_error_text())


def hid_error_text() -> str:
    """The line the HID link prints for the host's last failure ("err 13: Permission denied"); ""
    when there was none."""
    return _text(lib.hid_error_text())


def _check_sent(result: int) -> int:
    """The result of an operation whose last file operation was a send: LinkError when the send
    failed."""
    reason = file_error_text()
    if reason:
        raise LinkError(reason)
    return result


def _check_value(value):
    """A single read's value: LinkError when its reply could not be read."""
    reason = file_error_text()
    if reason:
        raise LinkError(reason)
    return value


def _read(read, length: int) -> bytes:
    """A read of length bytes: read(buffer) fills the buffer and returns the bytes delivered. The
    bytes, or LinkError when fewer arrived."""
    if length < 0:
        raise ValueError(f"length must be 0 or more, not {length}")
    buffer = ctypes.create_string_buffer(max(length, 1))
    delivered = max(read(buffer), 0)
    data = buffer.raw[:length]
    if delivered < length:
        reason = file_error_text() or f"the device answered {delivered} of {length} bytes"
        raise LinkError(reason, delivered, data)
    return data


# ---- Discovery and the device state -----------------------------------------------------------


@dataclass(frozen=True)
class DeviceState:
    """What discovery learnt of the reader."""

    link_kind: int  # LINK_HID, LINK_DRIVE, or LINK_NONE before discovery
    hid_mode: bool
    boot_mode: bool
    second_block: bool
    drive_root: str  # the reader's drive ("/media/reader/", "E:\\"); "" on the HID link
    device_name: str
    volume_label: str
    second_name: str
    device_id: bytes  # 8 bytes, the key of the payload scrambling


def get_device_state() -> DeviceState:
    """The process-wide device state as discovery left it."""
    state = DeviceStateStruct()
    lib.get_device_state(ctypes.byref(state))
    return DeviceState(
        link_kind=state.link_kind,
        hid_mode=bool(state.hid_mode),
        boot_mode=bool(state.boot_mode),
        second_block=bool(state.second_block),
        drive_root=os.fsdecode(state.drive_root),
        device_name=_c_string(state.device_name),
        volume_label=_c_string(state.volume_label),
        second_name=_c_string(state.second_name),
        device_id=bytes(state.device_id),
    )


def _found(found: bool) -> DeviceState:
    if not found:
        raise DeviceNotFound(
            "no reader found: no HID device 0483:5750, and no removable volume whose T-DRIVER.DMP "
            "holds the reader's identity block"
        )
    return get_device_state()


def open_device() -> DeviceState:
    """Finds the reader, asks it for its name and identity, and returns the device state.
    Raises DeviceNotFound when there is none."""
    return _found(lib.open_device())


def locate_device() -> DeviceState:
    """Finds the reader without sending it anything (raises DeviceNotFound when there is none)."""
    return _found(lib.locate_device())


def identify_device() -> DeviceState:
    """After locate_device: asks the reader for its name and identity."""
    lib.identify_device()
    return get_device_state()


def located_device_path() -> str:
    """What names the reader located: its HID device path, or the root of its drive."""
    return os.fsdecode(lib.located_device_path())


def close_device() -> None:
    """On the HID link closes HID device 0; otherwise does nothing."""
    lib.close_device()


def find_hid_device() -> bool:
    """The HID step of discovery alone: true when the reader became HID device 0."""
    return bool(lib.find_hid_device())


def probe_drives() -> bool:
    """The drive step of discovery alone: true when a removable volume with the reader's identity
    block was found (the device state then describes it)."""
    return bool(lib.probe_drives())


def get_device_id() -> bytes:
    """The DeviceId, 8 bytes."""
    buffer = ctypes.create_string_buffer(DEVICE_ID_SIZE)
    lib.get_device_id(buffer, DEVICE_ID_SIZE)
    return buffer.raw


def _query(function, *arguments) -> bytes:
    reply = ctypes.create_string_buffer(HID_PAYLOAD_SIZE)
    function(*arguments, reply)
    return reply.raw


def query_device_info(opcode: int) -> bytes:
    """One information query on HID device 0: its 64-byte answer, all zero when none came."""
    return _query(lib.query_device_info, _limit("opcode", opcode, 0xFF))


def dev_query_name() -> bytes:
    """The name query (opcode 0x11): the 64-byte answer."""
    return _query(lib.dev_query_name)


def dev_query_id() -> bytes:
    """The identity query (opcode 0x10): the DeviceId in bytes 0-7 of the 64-byte answer."""
    return _query(lib.dev_query_id)


# ---- Command sectors and the drive file link --------------------------------------------------


def crc16_xmodem(block: Buffer) -> int:
    """CRC-16/XMODEM of the block's bytes but its last two (the checksum's own place)."""
    _need("block", block, 2)
    return lib.crc16_xmodem(_bytes_in(block), len(block))


def frame_sectors(batch: Buffer) -> bytes:
    """The batch with the marker 0x5A and the CRC-16 stamped into every 512-byte sector; a
    bytearray is framed in place."""
    if len(batch) % SECTOR_SIZE:
        raise ValueError(f"a batch is whole sectors of {SECTOR_SIZE} bytes, not {len(batch)} bytes")
    target, view = _buffer_of(batch)
    lib.frame_sectors(view, len(target))
    return bytes(target)


def send_sectors(batch: Buffer) -> int:
    """Frames the batch (a bytearray in place) and writes it as CMD.CMD in one write; returns the
    bytes written."""
    if len(batch) % SECTOR_SIZE:
        raise ValueError(f"a batch is whole sectors of {SECTOR_SIZE} bytes, not {len(batch)} bytes")
    target, view = _buffer_of(batch)
    return _check_sent(lib.send_sectors(view, len(target)))


def read_reply(offset: int, length: int) -> bytes:
    """length bytes of the reply file T-DRIVER.DMP at offset (the last command's reply at 0)."""
    return _read(lambda b: lib.read_reply(offset, b, length), length)


def read_dump(offset: int, length: int) -> bytes:
    """length bytes of the dump file DUMP.ROM at offset, a device address."""
    return _read(lambda b: lib.read_dump(offset, b, length), length)


def write_whole_file(path: Union[str, os.PathLike], data: Buffer) -> int:
    """Creates or truncates path and writes data in one write; returns the bytes written."""
    result = lib.write_whole_file(os.fsencode(path), _bytes_in(data), len(data))
    return _check_sent(result)


def read_file_unbuffered(path: Union[str, os.PathLike], length: int, offset: int = 0) -> bytes:
    """Up to length bytes at offset of an existing file, bypassing the host's file cache; fewer when
    the file ends first."""
    buffer = ctypes.create_string_buffer(max(length, 1))
    delivered = lib.read_file_unbuffered(os.fsencode(path), buffer, length, offset)
    reason = file_error_text()
    if reason:
        raise LinkError(reason)
    return buffer.raw[:delivered]


def file_cached_fallback() -> bool:
    """True once a read went through the host's file cache because the drive refused to bypass it."""
    return bool(lib.file_cached_fallback())


# ---- The HID report link -----------------------------------------------------------------------


def hid_open_devices(
    max_count: int = 1,
    vendor_id: int = HID_VENDOR_ID,
    product_id: int = HID_PRODUCT_ID,
    usage_page: int = -1,
    usage: int = -1,
) -> int:
    """Empties the HID device list, then opens and lists up to max_count matching devices (a filter
    of 0 or less matches anything); returns how many were listed."""
    return lib.hid_open_devices(max_count, vendor_id, product_id, usage_page, usage)


def _hid_failure(index: int) -> HidError:
    """The error of a transfer that returned -1: no device listed there, or the host's failure."""
    if not lib.hid_device_path(index):
        return HidError(f"no HID device is listed at index {index}")
    return HidError(hid_error_text() or f"the HID device at index {index} is closed")


def hid_read_report(index: int = 0, length: int = HID_PAYLOAD_SIZE, timeout_ms: int = HID_TIMEOUT_MS) -> bytes:
    """One report's payload (at most length bytes) from the listed device at index; b"" when
    timeout_ms passed. Raises HidError on failure."""
    buffer = ctypes.create_string_buffer(max(length, 1))
    n = lib.hid_read_report(index, buffer, length, timeout_ms)
    if n < 0:
        raise _hid_failure(index)
    return buffer.raw[:n]


def hid_write_report(index: int, data: Buffer, timeout_ms: int = HID_TIMEOUT_MS) -> int:
    """Writes report id 0 and data to the listed device at index; returns the payload bytes written
    (0 when timeout_ms passed). Raises HidError on failure."""
    n = lib.hid_write_report(index, _bytes_in(data), len(data), timeout_ms)
    if n < 0:
        raise _hid_failure(index)
    return n


def hid_device_path(index: int = 0) -> str:
    """The device path of the listed device at index; "" when none is listed there."""
    return os.fsdecode(lib.hid_device_path(index))


def hid_close_device(index: int = 0) -> None:
    """Closes the listed device at index."""
    lib.hid_close_device(index)


def hid_report_error() -> None:
    """Prints the HID link's "err" line for the host's last failure."""
    lib.hid_report_error()


def hid_set_error_stream(standard_error: bool) -> None:
    """Where the HID link prints its "err" lines: standard error when true, else standard output."""
    lib.hid_set_error_stream(1 if standard_error else 0)


# ---- The reader's service commands -------------------------------------------------------------


def _service(result: int) -> int:
    """A dual-form service command's result: on the drive link, LinkError when its send failed."""
    return result if get_device_state().hid_mode else _check_sent(result)


def dev_reboot(boot_mode: bool = False) -> int:
    """Reboots the reader, into its boot mode when boot_mode is true."""
    return _service(lib.dev_reboot(1 if boot_mode else 0))


def dev_address_command(address: int) -> int:
    """Hands the reader an address (HID: its low 24 bits)."""
    return _service(lib.dev_address_command(address))


def dev_read_value(address: int) -> int:
    """The value at a device address: 32 bits on the HID link, 16 on the drive."""
    value = lib.dev_read_value(address)
    return value if get_device_state().hid_mode else _check_value(value)


def dev_write_block(address: int, data: Buffer) -> int:
    """Writes data to device memory: 56 bytes per HID report, or 256 per sector in one send."""
    return _service(lib.dev_write_block(address, _bytes_in(data), len(data)))


def dev_command_0a() -> int:
    """Command 0x0A, always through the drive file link."""
    return _check_sent(lib.dev_command_0a())


def dev_query_12() -> bytes:
    """HID information query 0x12: the 64-byte answer, all zero when none came."""
    return _query(lib.dev_query_12)


def dev_query_13() -> bytes:
    """HID information query 0x13: the 64-byte answer, all zero when none came."""
    return _query(lib.dev_query_13)


def dev_query_15() -> bytes:
    """HID information query 0x15: the 64-byte answer, all zero when none came."""
    return _query(lib.dev_query_15)


def dev_write_block_18(address: int, data: Buffer) -> int:
    """The HID block write with the second opcode, 0x18."""
    return lib.dev_write_block_18(address, _bytes_in(data), len(data))


def dev_exchange(opcode: int, report: Buffer = b"") -> bytes:
    """Writes a 64-byte report with opcode in byte 0 (report is padded with zeros; a bytearray of 64
    bytes or more gets the opcode, as the library does) and returns the 64-byte reply."""
    padded = report if isinstance(report, bytearray) and len(report) >= HID_PAYLOAD_SIZE else None
    if padded is None:
        if len(report) > HID_PAYLOAD_SIZE:
            raise ValueError(f"a report is {HID_PAYLOAD_SIZE} bytes, not {len(report)}")
        padded = bytearray(report) + bytearray(HID_PAYLOAD_SIZE - len(report))
    _, view = _buffer_of(padded)
    reply = ctypes.create_string_buffer(HID_PAYLOAD_SIZE)
    lib.dev_exchange(_limit("opcode", opcode, 0xFF), view, reply)
    return reply.raw


# ---- Group 0x10: Nintendo 64 cartridges ------------------------------------------------------


def n64_init() -> int:
    """Prepares the slot (command 0x01)."""
    return _check_sent(lib.n64_init())


def n64_address_command(address: int) -> int:
    """Command 0x02, carrying only a 32-bit address."""
    return _check_sent(lib.n64_address_command(address))


def n64_read_word(address: int) -> int:
    """One 16-bit word (command 0x03, length 1); reply byte 0 is the low byte."""
    return _check_value(lib.n64_read_word(address))


def n64_read(address: int, length: int) -> bytes:
    """length bytes of cartridge address space from address, 8192 bytes per command."""
    return _read(lambda b: lib.n64_read(address, b, length), length)


def n64_write_word(address: int, value: int) -> int:
    """Writes one 16-bit word, low byte first (command 0x04)."""
    return _check_sent(lib.n64_write_word(address, _limit("value", value, 0xFFFF)))


def n64_write(address: int, data: Buffer) -> int:
    """Writes data, 500 bytes per sector, all sectors in one send."""
    return _check_sent(lib.n64_write(address, _bytes_in(data), len(data)))


# ---- Group 0x07 -----------------------------------------------------------------------------


def g07_init() -> int:
    """Command 0x01."""
    return _check_sent(lib.g07_init())


def g07_read_byte(address: int) -> int:
    """One byte at a 24-bit address (command 0x02)."""
    return _check_value(lib.g07_read_byte(address))


def g07_read(address: int, length: int) -> bytes:
    """length bytes from a 24-bit address, 8192 per command."""
    return _read(lambda b: lib.g07_read(address, b, length), length)


# ---- Group 0x0E ------------------------------------------------------------------------------


def _u16_count(data: Buffer) -> int:
    return _limit("the byte count", len(data), 0xFFFF)


def _entries(entries: Sequence[Tuple[int, int]], address_type, limit: int):
    count = _limit("the number of entries", len(entries), 0xFF)
    addresses = (address_type * max(count, 1))(*[a & limit for a, _ in entries])
    values = (ctypes.c_uint8 * max(count, 1))(*[_limit("an entry value", v, 0xFF) for _, v in entries])
    return addresses, values, count


def g0e_init_scrambling() -> int:
    """Command 0x01, then scrambling_select: the reader hands out its scrambling key."""
    return _check_sent(lib.g0e_init_scrambling())


def g0e_read_byte_04(address: int) -> int:
    """One byte of space 0 (command 0x04)."""
    return _check_value(lib.g0e_read_byte_04(_limit("address", address, 0xFFFF)))


def g0e_read_byte_07(address: int) -> int:
    """One byte (command 0x07)."""
    return _check_value(lib.g0e_read_byte_07(_limit("address", address, 0xFFFF)))


def g0e_write_byte_05(address: int, value: int) -> int:
    """One byte (command 0x05)."""
    return _check_sent(lib.g0e_write_byte_05(_limit("address", address, 0xFFFF), _limit("value", value, 0xFF)))


def g0e_write_byte_06(address: int, value: int) -> int:
    """One byte (command 0x06)."""
    return _check_sent(lib.g0e_write_byte_06(_limit("address", address, 0xFFFF), _limit("value", value, 0xFF)))


def g0e_write_byte_08(address: int, value: int) -> int:
    """One byte (command 0x08)."""
    return _check_sent(lib.g0e_write_byte_08(_limit("address", address, 0xFFFF), _limit("value", value, 0xFF)))


def g0e_read_04(address: int, length: int) -> bytes:
    """length bytes (at most 65535) from a 16-bit address (command 0x04)."""
    _limit("address", address, 0xFFFF)
    return _read(lambda b: lib.g0e_read_04(address, b, length), _limit("length", length, 0xFFFF))


def g0e_read_07(address: int, length: int) -> bytes:
    """length bytes (at most 65535) from a 16-bit address (command 0x07)."""
    _limit("address", address, 0xFFFF)
    return _read(lambda b: lib.g0e_read_07(address, b, length), _limit("length", length, 0xFFFF))


def g0e_read_with_list(address: int, length: int, entries: Sequence[Tuple[int, int]]) -> bytes:
    """Command 0x13: a ranged read whose every request carries the (address, value) entries; at
    most 124 of them go out."""
    addresses, values, count = _entries(entries, ctypes.c_uint16, 0xFFFF)
    _limit("address", address, 0xFFFF)
    return _read(
        lambda b: lib.g0e_read_with_list(address, b, length, addresses, values, count),
        _limit("length", length, 0xFFFF),
    )


def g0e_write_05(address: int, data: Buffer) -> int:
    """Bulk write (command 0x05), 498 bytes per sector, one send."""
    return _check_sent(lib.g0e_write_05(_limit("address", address, 0xFFFF), _bytes_in(data), _u16_count(data)))


def g0e_write_08(address: int, data: Buffer) -> int:
    """Bulk write (command 0x08), 498 bytes per sector, one send."""
    return _check_sent(lib.g0e_write_08(_limit("address", address, 0xFFFF), _bytes_in(data), _u16_count(data)))


def g0e_write_scrambled_09(address: int, data: Buffer) -> int:
    """Scrambled bulk write (command 0x09): the first 8 payload bytes of each sector XOR-ed in XOR
    mode, else Blowfish-encrypted. Set up the scrambling first (g0e_init_scrambling)."""
    return _check_sent(
        lib.g0e_write_scrambled_09(_limit("address", address, 0xFFFF), _bytes_in(data), _u16_count(data))
    )


def g0e_write_scrambled_0a(address: int, data: Buffer) -> int:
    """Scrambled bulk write (command 0x0A), as g0e_write_scrambled_09."""
    return _check_sent(
        lib.g0e_write_scrambled_0a(_limit("address", address, 0xFFFF), _bytes_in(data), _u16_count(data))
    )


def g0e_write_skip_blank(address: int, data: Buffer) -> int:
    """Bulk write (command 0x80), 480 bytes per sector, blank (all 0xFF) chunks left out."""
    return _check_sent(lib.g0e_write_skip_blank(_limit("address", address, 0xFFFF), _bytes_in(data), _u16_count(data)))


def g0e_set_values(first: int, second: int, third: int, fourth: int) -> int:
    """Command 0x0B, carrying four 16-bit values."""
    values = [_limit("a value", v, 0xFFFF) for v in (first, second, third, fourth)]
    return _check_sent(lib.g0e_set_values(*values))


def g0e_read_status() -> int:
    """Command 0x12: the status byte."""
    return _check_value(lib.g0e_read_status())


# ---- Group 0x0F ------------------------------------------------------------------------------


def g0f_init() -> int:
    """Command 0x01."""
    return _check_sent(lib.g0f_init())


def g0f_read_byte(address: int) -> int:
    """One byte at a 24-bit address (command 0x02)."""
    return _check_value(lib.g0f_read_byte(address))


def g0f_read(address: int, length: int) -> bytes:
    """length bytes from a 24-bit address (command 0x02)."""
    return _read(lambda b: lib.g0f_read(address, b, length), length)


def g0f_write_byte(address: int, value: int) -> int:
    """One byte at a 24-bit address (command 0x03)."""
    return _check_sent(lib.g0f_write_byte(address, _limit("value", value, 0xFF)))


def g0f_write_05(address: int, data: Buffer) -> int:
    """Bulk write (command 0x05), 480 bytes per sector, 32-bit address."""
    return _check_sent(lib.g0f_write_05(address, _bytes_in(data), len(data)))


def g0f_write_06(address: int, data: Buffer) -> int:
    """Bulk write (command 0x06), 480 bytes per sector, 24-bit address."""
    return _check_sent(lib.g0f_write_06(address, _bytes_in(data), len(data)))


def g0f_write_0a(address: int, data: Buffer) -> int:
    """Bulk write (command 0x0A), 498 bytes per sector, 32-bit address."""
    return _check_sent(lib.g0f_write_0a(address, _bytes_in(data), len(data)))


def g0f_read_byte_09(address: int) -> int:
    """One byte at a 32-bit address (command 0x09)."""
    return _check_value(lib.g0f_read_byte_09(address))


def g0f_read_09(address: int, length: int) -> bytes:
    """length bytes from a 32-bit address (command 0x09)."""
    return _read(lambda b: lib.g0f_read_09(address, b, length), length)


def g0f_write_byte_0a(address: int, value: int) -> int:
    """One byte at a 32-bit address (command 0x0A, length 1)."""
    return _check_sent(lib.g0f_write_byte_0a(address, _limit("value", value, 0xFF)))


def g0f_erase_chip() -> None:
    """The chip-erase sequence: seven byte writes at 0x8AAA and 0x8555."""
    lib.g0f_erase_chip()
    _check_sent(0)


def g0f_erase_sector(sector_address: int) -> None:
    """The sector-erase sequence, ending with 0x30 written at sector_address."""
    lib.g0f_erase_sector(sector_address)
    _check_sent(0)


# ---- Group 0x11 ------------------------------------------------------------------------------


def g11_init() -> int:
    """Command 0x01."""
    return _check_sent(lib.g11_init())


def g11_write_byte(address: int, value: int) -> int:
    """One byte at a 24-bit address (command 0x02)."""
    return _check_sent(lib.g11_write_byte(address, _limit("value", value, 0xFF)))


def g11_write(address: int, data: Buffer) -> int:
    """One sector per byte, all in one send (at most 0x3FFFFF bytes)."""
    _limit("the byte count", len(data), 0x3FFFFF)
    return _check_sent(lib.g11_write(address, _bytes_in(data), len(data)))


def g11_read_byte(address: int) -> int:
    """Sends nothing: the byte at a device address of the dump file DUMP.ROM."""
    return _check_value(lib.g11_read_byte(address))


def g11_read(address: int, length: int) -> bytes:
    """Sends nothing: length bytes of the dump file DUMP.ROM at a device address."""
    return _read(lambda b: lib.g11_read(address, b, length), length)


def g11_sequence_a() -> None:
    """The fixed write sequence a: five byte writes."""
    lib.g11_sequence_a()
    _check_sent(0)


def g11_sequence_b() -> None:
    """The fixed write sequence b: three byte writes."""
    lib.g11_sequence_b()
    _check_sent(0)


# ---- Group 0x13 ------------------------------------------------------------------------------


def g13_init() -> int:
    """Command 0x01."""
    return _check_sent(lib.g13_init())


def g13_read_word(address: int) -> int:
    """One 16-bit word at a byte address; reply byte 0 is the high byte."""
    return _check_value(lib.g13_read_word(address))


def g13_read(address: int, length: int) -> bytes:
    """length bytes from a byte address, 8192 per command."""
    return _read(lambda b: lib.g13_read(address, b, length), length)


def g13_write_word_05(address: int, value: int) -> int:
    """One word at a word address, sent high byte first (command 0x05)."""
    return _check_sent(lib.g13_write_word_05(address, _limit("value", value, 0xFFFF)))


def g13_write_word_06(address: int, value: int) -> int:
    """One word at a word address, sent low byte first (command 0x06)."""
    return _check_sent(lib.g13_write_word_06(address, _limit("value", value, 0xFFFF)))


def g13_write_05(address: int, data: Buffer) -> int:
    """Bulk write to a word address (command 0x05), 500 bytes per sector."""
    return _check_sent(lib.g13_write_05(address, _bytes_in(data), len(data)))


def g13_write_scrambled(address: int, data: Buffer) -> int:
    """Bulk write to a byte address (sent as address / 2, command 0x07), the first 8 payload bytes
    of each sector Blowfish-encrypted. Key the cipher first (cipher_key_from_device_id)."""
    return _check_sent(lib.g13_write_scrambled(address, _bytes_in(data), len(data)))


def g13_write_skip_blank(address: int, data: Buffer) -> int:
    """As g13_write_scrambled with 480 bytes per sector (command 0x08); chunks all 0xFF left out."""
    return _check_sent(lib.g13_write_skip_blank(address, _bytes_in(data), len(data)))


# ---- Group 0x14 ------------------------------------------------------------------------------


def g14_init() -> int:
    """Command 0x01."""
    return _check_sent(lib.g14_init())


def g14_command_02() -> int:
    """Command 0x02."""
    return _check_sent(lib.g14_command_02())


def g14_command_02_value(value: int) -> int:
    """Command 0x02 carrying a value."""
    return _check_sent(lib.g14_command_02_value(_limit("value", value, 0xFF)))


def g14_read_byte(address: int) -> int:
    """One byte at a banked address (command 0x03)."""
    return _check_value(lib.g14_read_byte(address))


def g14_read(address: int, length: int) -> bytes:
    """length bytes from a banked address, bank and offset taken afresh for each command."""
    return _read(lambda b: lib.g14_read(address, b, length), length)


def g14_write_byte(address: int, value: int) -> int:
    """One byte at a banked address (command 0x04 with one entry)."""
    return _check_sent(lib.g14_write_byte(address, _limit("value", value, 0xFF)))


def g14_write_list(entries: Sequence[Tuple[int, int]]) -> int:
    """Command 0x04 with a list of (address, value) entries; at most 124 go out."""
    addresses, values, count = _entries(entries, ctypes.c_uint32, 0xFFFFFFFF)
    return _check_sent(lib.g14_write_list(addresses, values, count))


def g14_write_05(selector: int, bank: int, address: int, data: Buffer) -> int:
    """Bulk write (command 0x05), 384 bytes per sector, the address wrapping within the bank."""
    return _check_sent(
        lib.g14_write_05(_limit("selector", selector, 0xFF), _limit("bank", bank, 0xFF), address, _bytes_in(data), len(data))
    )


def g14_write_block(selector: int, bank: int, address: int, data: Buffer) -> int:
    """One sector of at most 256 data bytes (command 0x06; more is cut to 256)."""
    return _check_sent(
        lib.g14_write_block(
            _limit("selector", selector, 0xFF),
            _limit("bank", bank, 0xFF),
            _limit("address", address, 0xFFFF),
            _bytes_in(data),
            _u16_count(data),
        )
    )


def g14_command_07(selector: int) -> int:
    """Command 0x07 with a selector: reply byte 0."""
    return _check_value(lib.g14_command_07(_limit("selector", selector, 0xFF)))


def g14_write_08(address: int, data: Buffer) -> int:
    """Bulk write (command 0x08), 498 bytes per sector, 32-bit address."""
    return _check_sent(lib.g14_write_08(address, _bytes_in(data), len(data)))


def g14_exchange_2400(value: int) -> int:
    """One exchange on the register pair at 0x2400/0x2401; returns the last byte read."""
    return _check_value(lib.g14_exchange_2400(_limit("value", value, 0xFF)))


def g14_wait_for_star() -> bool:
    """True as soon as a read of 0x2400 answers "*" (31 answers at most)."""
    return _check_value(bool(lib.g14_wait_for_star()))


def g14_check_exchange() -> bool:
    """The exchanges of 4, 2 and 1: true when they answer "*" and then 4."""
    return _check_value(bool(lib.g14_check_exchange()))


# ---- Payload scrambling, Blowfish, CRC-32, blank chunks -----------------------------------------


@dataclass(frozen=True)
class ScramblingState:
    """The process-wide scrambling state: XOR mode, once on, stays on."""

    xor_mode: bool
    xor_key: bytes


def get_scrambling_state() -> ScramblingState:
    """XOR mode and its key as the last selection left them."""
    state = ScramblingStateStruct()
    lib.get_scrambling_state(ctypes.byref(state))
    return ScramblingState(bool(state.xor_mode), bytes(state.xor_key))


def scrambling_select() -> None:
    """Reads the identity block: "NES" keys the cipher with the DeviceId, anything else turns on
    XOR mode with the block's bytes 512-519."""
    lib.scrambling_select()


def cipher_key_from_device_id() -> None:
    """Keys the process-wide cipher with the DeviceId, reading nothing from the reader."""
    lib.cipher_key_from_device_id()


def cipher_set_key(key: Buffer) -> None:
    """Keys the process-wide cipher (the scrambled writes') with key."""
    lib.cipher_set_key(_bytes_in(key), len(key))


def cipher_set_key8(key: Buffer) -> None:
    """Keys the process-wide cipher with exactly 8 bytes."""
    _need("key", key, 8)
    lib.cipher_set_key8(_bytes_in(key))


def cipher_encrypt_buffer(data: Buffer) -> bytes:
    """data with each whole 8-byte block encrypted by the process-wide cipher."""
    target, view = _buffer_of(bytes(data))
    lib.cipher_encrypt_buffer(view, len(target))
    return bytes(target)


def cipher_decrypt_buffer(data: Buffer) -> bytes:
    """data with each whole 8-byte block decrypted by the process-wide cipher."""
    target, view = _buffer_of(bytes(data))
    lib.cipher_decrypt_buffer(view, len(target))
    return bytes(target)


def scramble_payload_head(payload: Buffer) -> bytes:
    """payload (8 bytes or more) with its first 8 bytes scrambled as the scrambled writes do: XOR
    in XOR mode, else Blowfish."""
    _need("payload", payload, 8)
    target, view = _buffer_of(bytes(payload))
    lib.scramble_payload_head(view)
    return bytes(target)


class PayloadCipher:
    """A Blowfish context of the caller's own, keyed with key; blocks are two 32-bit halves, stored
    in a byte buffer least significant byte first."""

    def __init__(self, key: Buffer) -> None:
        """The Blowfish key schedule with key (any length; none counts as a key of zero bytes)."""
        self._context = PayloadCipherStruct()
        lib.cipher_init(ctypes.byref(self._context), _bytes_in(key), len(key))

    def encrypt_block(self, left: int, right: int) -> Tuple[int, int]:
        """One block: the encrypted (left, right)."""
        l, r = ctypes.c_uint32(left), ctypes.c_uint32(right)
        lib.cipher_encrypt_block(ctypes.byref(self._context), ctypes.byref(l), ctypes.byref(r))
        return l.value, r.value

    def decrypt_block(self, left: int, right: int) -> Tuple[int, int]:
        """One block: the decrypted (left, right)."""
        l, r = ctypes.c_uint32(left), ctypes.c_uint32(right)
        lib.cipher_decrypt_block(ctypes.byref(self._context), ctypes.byref(l), ctypes.byref(r))
        return l.value, r.value

    def encrypt(self, data: Buffer) -> bytes:
        """data with each whole 8-byte block encrypted; bytes after the last whole block unchanged."""
        target, view = _buffer_of(bytes(data))
        lib.cipher_encrypt_bytes(ctypes.byref(self._context), view, len(target))
        return bytes(target)

    def decrypt(self, data: Buffer) -> bytes:
        """data with each whole 8-byte block decrypted; bytes after the last whole block unchanged."""
        target, view = _buffer_of(bytes(data))
        lib.cipher_decrypt_bytes(ctypes.byref(self._context), view, len(target))
        return bytes(target)


def crc32_update(crc: int, data: Buffer) -> int:
    """CRC-32 of IEEE 802.3 (as zlib.crc32) of data, continued from crc."""
    return lib.crc32_update(crc, _bytes_in(data), len(data))


def crc32_ieee(data: Buffer) -> int:
    """CRC-32 of IEEE 802.3 of data."""
    return lib.crc32_ieee(_bytes_in(data), len(data))


def is_all_ff(data: Buffer) -> bool:
    """True when every byte is 0xFF (so also for no bytes)."""
    return bool(lib.is_all_ff(_bytes_in(data), len(data)))


# ---- Flash identification -------------------------------------------------------------------


def cfi_device_size_be(query: Buffer) -> int:
    """The chip's size from a CFI query block read in words high byte first; 0 when not recognised."""
    _need("query", query, CFI_QUERY_BLOCK_SIZE)
    return lib.cfi_device_size_be(_bytes_in(query))


def cfi_device_size_le(query: Buffer) -> int:
    """The chip's size from a CFI query block read in words low byte first; 0 when not recognised.
    The high bytes of the letter words are cleared first: in place for a bytearray."""
    _need("query", query, CFI_QUERY_BLOCK_SIZE)
    _, view = _buffer_of(query)
    return lib.cfi_device_size_le(view)


def flash_id_is_known(flash_id: Buffer) -> bool:
    """True for the known identification codes 00 01 22 7E and 01 01 7E 7E."""
    _need("flash_id", flash_id, FLASH_ID_SIZE)
    return bool(lib.flash_id_is_known(_bytes_in(flash_id)))


def version() -> str:
    """The library's version as its build stamped it."""
    return __version__


from cartdump import rom  # noqa: E402  (the image functions, over the same library)
