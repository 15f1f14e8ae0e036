"""The C library under the module: where it is found, and the prototype of every function of its
header (include/cartdump/cartdump.h), declared once here for ctypes.

The library is looked for, in this order:
  1. the file named by the environment variable CARTDUMP_LIBRARY;
  2. beside this package (the build tree's build/python/cartdump/ holds a copy of the build's
     library, so that PYTHONPATH=build/python is all a build needs);
  3. the system's: libcartdump.so.0 through the dynamic loader on Linux (the Debian package
     libcartdump0), cartdump.dll on the PATH on Windows.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from ctypes import POINTER, c_bool, c_char_p, c_int, c_int32, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

ABI_MAJOR = 0

if sys.platform == "win32":
    _LIBRARY_NAMES = ("cartdump.dll",)
elif sys.platform == "darwin":
    _LIBRARY_NAMES = (f"libcartdump.{ABI_MAJOR}.dylib",)
else:
    _LIBRARY_NAMES = (f"libcartdump.so.{ABI_MAJOR}",)


def _load() -> ctypes.CDLL:
    named = os.environ.get("CARTDUMP_LIBRARY")
    if named:
        return ctypes.CDLL(named)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _LIBRARY_NAMES:
        beside = os.path.join(here, name)
        if os.path.exists(beside):
            return ctypes.CDLL(beside)
    errors = []
    for name in _LIBRARY_NAMES:
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(str(error))
    found = ctypes.util.find_library("cartdump")
    if found:
        return ctypes.CDLL(found)
    raise ImportError(
        "cartdump: the library "
        + " or ".join(_LIBRARY_NAMES)
        + " was not found (install libcartdump0, or set CARTDUMP_LIBRARY to its file): "
        + "; ".join(errors)
    )


class DeviceStateStruct(ctypes.Structure):
    _fields_ = [
        ("link_kind", c_uint8),
        ("hid_mode", c_uint8),
        ("boot_mode", c_uint8),
        ("second_block", c_uint8),
        ("drive_root", ctypes.c_char * 4096),
        ("device_name", ctypes.c_char * 64),
        ("volume_label", ctypes.c_char * 64),
        ("second_name", ctypes.c_char * 64),
        ("device_id", c_uint8 * 8),
    ]


class PayloadCipherStruct(ctypes.Structure):
    _fields_ = [("p", c_uint32 * 18), ("s", (c_uint32 * 256) * 4)]


class ScramblingStateStruct(ctypes.Structure):
    _fields_ = [("xor_mode", c_uint8), ("xor_key", c_uint8 * 8)]


class RomHeaderStruct(ctypes.Structure):
    _fields_ = [
        ("entry_point", c_uint32),
        ("crc1", c_uint32),
        ("crc2", c_uint32),
        ("title", ctypes.c_char * 61),
        ("title_length", c_uint32),
        ("game_id", ctypes.c_char * 13),
        ("game_id_length", c_uint32),
        ("region", c_uint8),
        ("version", c_uint8),
    ]


class RomCheckStruct(ctypes.Structure):
    _fields_ = [
        ("cic", c_uint8),
        ("matched", c_uint8),
        ("computed_family", c_uint8),
        ("state", c_uint8),
        ("crc1_computed", c_uint32),
        ("crc2_computed", c_uint32),
    ]


class RomHashesStruct(ctypes.Structure):
    _fields_ = [("crc32", c_uint32), ("md5", c_uint8 * 16), ("sha1", c_uint8 * 20), ("sha256", c_uint8 * 32)]


class RomCatalogueEntryStruct(ctypes.Structure):
    _fields_ = [
        ("md5", c_uint8 * 16),
        ("ref_md5", c_uint8 * 16),
        ("name", c_void_p),
        ("name_length", c_uint32),
        ("save_type", c_void_p),
        ("save_type_length", c_uint32),
        ("crc1", c_uint32),
        ("crc2", c_uint32),
        ("players", c_uint8),
        ("rumble", c_uint8),
        ("fields", c_uint8),
    ]


class RomCatalogueMatchStruct(ctypes.Structure):
    _fields_ = [("by", c_uint8), ("status", c_uint8), ("entry", c_int32)]


class RomReportStruct(ctypes.Structure):
    _fields_ = [
        ("size", c_uint64),
        ("order", c_uint8),
        ("has_header", c_uint8),
        ("has_catalogue", c_uint8),
        ("suspect", c_uint8),
        ("header", RomHeaderStruct),
        ("check", RomCheckStruct),
        ("hashes", RomHashesStruct),
        ("catalogue", RomCatalogueMatchStruct),
    ]


# Byte buffers (uint8_t*, in or out) and arrays of wider integers go as c_void_p, which takes bytes,
# ctypes arrays and buffers alike; the enumerations as int.
_B = c_void_p
_u8, _u16, _u32 = c_uint8, c_uint16, c_uint32

# name: (result, (argument types...)); the name is the C function's without its prefix.
PROTOTYPES = {
    "version": (c_char_p, ()),
    # Command sectors and the drive file link
    "crc16_xmodem": (_u16, (_B, _u32)),
    "frame_sectors": (None, (_B, _u32)),
    "send_sectors": (c_int, (_B, _u32)),
    "read_reply": (c_int, (_u32, _B, _u32)),
    "read_dump": (c_int, (_u32, _B, _u32)),
    "write_whole_file": (c_int, (c_char_p, _B, _u32)),
    "read_file_unbuffered": (c_int, (c_char_p, _B, _u32, _u32)),
    "file_cached_fallback": (c_int, ()),
    "file_error_text": (c_char_p, ()),
    # The HID report link
    "hid_open_devices": (c_int, (c_int, c_int, c_int, c_int, c_int)),
    "hid_read_report": (c_int, (c_int, _B, _u32, _u32)),
    "hid_write_report": (c_int, (c_int, _B, _u32, _u32)),
    "hid_device_path": (c_char_p, (c_int,)),
    "hid_close_device": (None, (c_int,)),
    "hid_report_error": (None, ()),
    "hid_set_error_stream": (None, (c_int,)),
    "hid_error_text": (c_char_p, ()),
    # Discovery and the device state
    "get_device_state": (None, (POINTER(DeviceStateStruct),)),
    "open_device": (c_bool, ()),
    "locate_device": (c_bool, ()),
    "identify_device": (None, ()),
    "located_device_path": (c_char_p, ()),
    "close_device": (None, ()),
    "find_hid_device": (c_bool, ()),
    "query_device_info": (None, (_u8, _B)),
    "dev_query_name": (None, (_B,)),
    "dev_query_id": (None, (_B,)),
    "probe_drives": (c_bool, ()),
    "get_device_id": (c_int, (_B, _u32)),
    # Service commands
    "dev_reboot": (c_int, (_u8,)),
    "dev_address_command": (c_int, (_u32,)),
    "dev_read_value": (_u32, (_u32,)),
    "dev_write_block": (c_int, (_u32, _B, _u32)),
    "dev_command_0a": (c_int, ()),
    "dev_query_12": (None, (_B,)),
    "dev_query_13": (None, (_B,)),
    "dev_query_15": (None, (_B,)),
    "dev_write_block_18": (c_int, (_u32, _B, _u32)),
    "dev_exchange": (None, (_u8, _B, _B)),
    # Group 0x10
    "n64_init": (c_int, ()),
    "n64_address_command": (c_int, (_u32,)),
    "n64_read_word": (_u16, (_u32,)),
    "n64_read": (_u32, (_u32, _B, _u32)),
    "n64_write_word": (c_int, (_u32, _u16)),
    "n64_write": (c_int, (_u32, _B, _u32)),
    # Group 0x07
    "g07_init": (c_int, ()),
    "g07_read_byte": (_u8, (_u32,)),
    "g07_read": (_u32, (_u32, _B, _u32)),
    # Group 0x0E
    "g0e_init_scrambling": (c_int, ()),
    "g0e_read_byte_04": (_u8, (_u16,)),
    "g0e_read_byte_07": (_u8, (_u16,)),
    "g0e_write_byte_05": (c_int, (_u16, _u8)),
    "g0e_write_byte_06": (c_int, (_u16, _u8)),
    "g0e_write_byte_08": (c_int, (_u16, _u8)),
    "g0e_read_04": (_u32, (_u16, _B, _u16)),
    "g0e_read_07": (_u32, (_u16, _B, _u16)),
    "g0e_read_with_list": (_u32, (_u16, _B, _u16, _B, _B, _u8)),
    "g0e_write_05": (c_int, (_u16, _B, _u16)),
    "g0e_write_08": (c_int, (_u16, _B, _u16)),
    "g0e_write_scrambled_09": (c_int, (_u16, _B, _u16)),
    "g0e_write_scrambled_0a": (c_int, (_u16, _B, _u16)),
    "g0e_write_skip_blank": (c_int, (_u16, _B, _u16)),
    "g0e_set_values": (c_int, (_u16, _u16, _u16, _u16)),
    "g0e_read_status": (_u8, ()),
    # Group 0x0F
    "g0f_init": (c_int, ()),
    "g0f_read_byte": (_u8, (_u32,)),
    "g0f_read": (_u32, (_u32, _B, _u32)),
    "g0f_write_byte": (c_int, (_u32, _u8)),
    "g0f_write_05": (c_int, (_u32, _B, _u32)),
    "g0f_write_06": (c_int, (_u32, _B, _u32)),
    "g0f_write_0a": (c_int, (_u32, _B, _u32)),
    "g0f_read_byte_09": (_u8, (_u32,)),
    "g0f_read_09": (_u32, (_u32, _B, _u32)),
    "g0f_write_byte_0a": (c_int, (_u32, _u8)),
    "g0f_erase_chip": (None, ()),
    "g0f_erase_sector": (None, (_u32,)),
    # Group 0x11
    "g11_init": (c_int, ()),
    "g11_write_byte": (c_int, (_u32, _u8)),
    "g11_write": (c_int, (_u32, _B, _u32)),
    "g11_read_byte": (_u8, (_u32,)),
    "g11_read": (_u32, (_u32, _B, _u32)),
    "g11_sequence_a": (None, ()),
    "g11_sequence_b": (None, ()),
    # Group 0x13
    "g13_init": (c_int, ()),
    "g13_read_word": (_u16, (_u32,)),
    "g13_read": (_u32, (_u32, _B, _u32)),
    "g13_write_word_05": (c_int, (_u32, _u16)),
    "g13_write_word_06": (c_int, (_u32, _u16)),
    "g13_write_05": (c_int, (_u32, _B, _u32)),
    "g13_write_scrambled": (c_int, (_u32, _B, _u32)),
    "g13_write_skip_blank": (c_int, (_u32, _B, _u32)),
    # Group 0x14
    "g14_init": (c_int, ()),
    "g14_command_02": (c_int, ()),
    "g14_command_02_value": (c_int, (_u8,)),
    "g14_read_byte": (_u8, (_u32,)),
    "g14_read": (_u32, (_u32, _B, _u32)),
    "g14_write_byte": (c_int, (_u32, _u8)),
    "g14_write_list": (c_int, (_B, _B, _u8)),
    "g14_write_05": (c_int, (_u8, _u8, _u32, _B, _u32)),
    "g14_write_block": (c_int, (_u8, _u8, _u16, _B, _u16)),
    "g14_command_07": (_u8, (_u8,)),
    "g14_write_08": (c_int, (_u32, _B, _u32)),
    "g14_exchange_2400": (_u8, (_u8,)),
    "g14_wait_for_star": (c_bool, ()),
    "g14_check_exchange": (c_bool, ()),
    # Scrambling, Blowfish, CRC-32, blank chunks
    "cipher_init": (None, (POINTER(PayloadCipherStruct), _B, _u32)),
    "cipher_encrypt_block": (None, (POINTER(PayloadCipherStruct), POINTER(c_uint32), POINTER(c_uint32))),
    "cipher_decrypt_block": (None, (POINTER(PayloadCipherStruct), POINTER(c_uint32), POINTER(c_uint32))),
    "cipher_encrypt_bytes": (None, (POINTER(PayloadCipherStruct), _B, _u32)),
    "cipher_decrypt_bytes": (None, (POINTER(PayloadCipherStruct), _B, _u32)),
    "cipher_set_key": (None, (_B, _u32)),
    "cipher_set_key8": (None, (_B,)),
    "cipher_encrypt_buffer": (None, (_B, _u32)),
    "cipher_decrypt_buffer": (None, (_B, _u32)),
    "scrambling_select": (None, ()),
    "cipher_key_from_device_id": (None, ()),
    "scramble_payload_head": (None, (_B,)),
    "get_scrambling_state": (None, (POINTER(ScramblingStateStruct),)),
    "crc32_update": (_u32, (_u32, _B, _u32)),
    "crc32_ieee": (_u32, (_B, _u32)),
    "is_all_ff": (c_bool, (_B, _u32)),
    # Flash identification
    "cfi_device_size_be": (_u32, (_B,)),
    "cfi_device_size_le": (_u32, (_B,)),
    "flash_id_is_known": (c_bool, (_B,)),
    # Image functions
    "rom_byte_order_of": (c_int, (_B, _u32)),
    "rom_byte_order_name": (c_char_p, (c_int,)),
    "rom_convert_order": (None, (_B, _u32, c_int)),
    "rom_read_header": (c_int, (_B, _u32, POINTER(RomHeaderStruct))),
    "rom_region_name": (c_char_p, (_u8,)),
    "rom_text_utf8": (_u32, (_B, _u32, _B, _u32)),
    "rom_cic_of": (c_int, (_B, _u32)),
    "rom_cic_family": (c_int, (c_int,)),
    "rom_cic_name": (c_char_p, (c_int,)),
    "rom_cic_label": (c_char_p, (c_int,)),
    "rom_family_name": (c_char_p, (c_int,)),
    "rom_family_label": (c_char_p, (c_int,)),
    "rom_checksum": (c_int, (c_int, _B, _u32, POINTER(c_uint32), POINTER(c_uint32))),
    "rom_check": (None, (_B, _u32, c_int, POINTER(RomCheckStruct))),
    "rom_hashes_of": (c_int, (_B, _u32, POINTER(RomHashesStruct))),
    "rom_catalogue_parse": (c_void_p, (_B, _u32)),
    "rom_catalogue_free": (None, (c_void_p,)),
    "rom_catalogue_size": (_u32, (c_void_p,)),
    "rom_catalogue_entry_at": (c_int, (c_void_p, _u32, POINTER(RomCatalogueEntryStruct))),
    "rom_catalogue_lookup": (c_int, (c_void_p, _B, _B, POINTER(RomCatalogueMatchStruct))),
    "rom_status_of_name": (c_int, (_B, _u32)),
    "rom_status_name": (c_char_p, (c_int,)),
    "rom_report_of": (c_int, (_B, c_uint64, c_void_p, POINTER(RomReportStruct))),
}


class _Library:
    """The C functions by their names without the prefix: lib.n64_read(...) calls cartdump_n64_read."""

    def __init__(self, cdll: ctypes.CDLL) -> None:
        self.cdll = cdll
        for name, (result, arguments) in PROTOTYPES.items():
            function = getattr(cdll, "cartdump_" + name)
            function.restype = result
            function.argtypes = list(arguments)
            setattr(self, name, function)


lib = _Library(_load())
