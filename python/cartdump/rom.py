"""cartdump.rom: the image functions of the library, over bytes.

An N64 cartridge image comes in one of four byte orders, told apart by its first byte. The header,
the boot code and its checksum, the hashes and the catalogue all work on the big-order image;
report() takes an image in any order and gives what n64dump --info --json gives:

    import cartdump.rom
    with open("cart.v64", "rb") as f:
        report = cartdump.rom.report(f.read(), cartdump.rom.Catalogue.load("mupen64plus.ini"))
    print(report["title"], report["checksum_ok"], report["md5"])
"""
from __future__ import annotations

import ctypes
import enum
import os
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple, Union

from cartdump._native import (
    RomCatalogueEntryStruct,
    RomCatalogueMatchStruct,
    RomCheckStruct,
    RomHashesStruct,
    RomHeaderStruct,
    RomReportStruct,
    lib,
)

Buffer = Union[bytes, bytearray, memoryview]

HEADER_SIZE = 0x40
START_LENGTH = 0x3FF000  # all of the image's start that the checksum reads


class ByteOrder(enum.IntEnum):
    BIG = 0  # 80 37 12 40, the cartridge's own
    BYTESWAPPED = 1  # 37 80 40 12
    LITTLE = 2  # 40 12 37 80
    WORDSWAPPED = 3  # 12 40 80 37
    UNKNOWN = 4


class Cic(enum.IntEnum):
    UNKNOWN = 0
    CIC_6101 = 1
    CIC_6102 = 2
    CIC_7102 = 3
    CIC_6103 = 4
    CIC_6105 = 5
    CIC_6106 = 6
    CIC_5101 = 7


class ChecksumFamily(enum.IntEnum):
    NONE = 0
    FAMILY_6102 = 1
    FAMILY_6103 = 2
    FAMILY_6105 = 3
    FAMILY_6106 = 4
    FAMILY_5101 = 5


class CheckState(enum.IntEnum):
    TOO_SHORT = 0
    MATCHES = 1
    DIFFERS = 2


class Status(enum.IntEnum):
    LISTED = 0
    VERIFIED = 1
    ALTERNATE = 2
    PIRATE = 3
    FIXED = 4
    TRAINER = 5
    HACK = 6
    OVERDUMP = 7
    BAD = 8
    UNCONFIRMED = 9  # a match by the header's CRC pair alone


class MatchKind(enum.IntEnum):
    NONE = 0
    MD5 = 1
    CRC = 2


FIELD_MD5, FIELD_NAME, FIELD_CRC, FIELD_SAVE_TYPE, FIELD_PLAYERS, FIELD_RUMBLE, FIELD_REF = (
    0x01,
    0x02,
    0x04,
    0x08,
    0x10,
    0x20,
    0x40,
)


def _text(raw: bytes) -> str:
    """Bytes as text: UTF-8, each byte that begins no valid sequence as U+FFFD."""
    escaped = raw.decode("utf-8", "surrogateescape")
    return "".join("\ufffd" if "\udc80" <= c <= "\udcff" else c for c in escaped)


def _name(raw: Optional[bytes]) -> Optional[str]:
    return None if raw is None else raw.decode("ascii")


def _length(data: Buffer) -> int:
    if len(data) > 0xFFFFFFFF:
        raise ValueError("images of 4 GiB or more are not taken")
    return len(data)


# ---- Byte orders ----------------------------------------------------------------------------------


def byte_order_of(data: Buffer) -> Optional[ByteOrder]:
    """The byte order that byte 0 marks; None when there is no byte 0 or it marks none."""
    order = ByteOrder(lib.rom_byte_order_of(bytes(data[:1]), min(len(data), 1)))
    return None if order == ByteOrder.UNKNOWN else order


def byte_order_name(order: int) -> str:
    """"big", "byteswapped", "little", "wordswapped" or "unknown"."""
    return lib.rom_byte_order_name(int(order)).decode("ascii")


def convert_order(data: Buffer, order: int) -> bytes:
    """data rearranged between big order and order (either way: the rearrangement undoes itself);
    the length % 4 bytes after the last whole word stay as they are."""
    target = bytearray(data)
    view = (ctypes.c_ubyte * max(len(target), 1)).from_buffer(target) if target else (ctypes.c_ubyte * 1)()
    lib.rom_convert_order(view, _length(target), int(order))
    return bytes(target)


# ---- The header ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Header:
    """The header of a big-order image."""

    entry_point: int
    crc1: int
    crc2: int
    title: str  # JIS X 0201 as text, trailing spaces and NULs left out
    game_id: str
    region_code: int  # the byte at 0x3E
    region: str  # its name: "North America", "Japan", ..., "unknown"
    version: int


def read_header(data: Buffer) -> Optional[Header]:
    """The header of a big-order image; None when it is shorter than the header."""
    header = RomHeaderStruct()
    if not lib.rom_read_header(bytes(data[:HEADER_SIZE]), min(len(data), HEADER_SIZE), ctypes.byref(header)):
        return None
    return Header(
        entry_point=header.entry_point,
        crc1=header.crc1,
        crc2=header.crc2,
        title=_text(bytes(header.title)[: header.title_length]),
        game_id=_text(bytes(header.game_id)[: header.game_id_length]),
        region_code=header.region,
        region=region_name(header.region),
        version=header.version,
    )


def region_name(code: int) -> str:
    """The region a game id's last byte names; "unknown" for a byte that names none."""
    return lib.rom_region_name(code & 0xFF).decode("ascii")


def text_utf8(data: Buffer) -> str:
    """JIS X 0201 text as the header's title is read: half-width katakana as such, bytes that are no
    character as U+FFFD, trailing spaces and NULs left out."""
    capacity = len(data) * 3 + 1
    out = ctypes.create_string_buffer(capacity)
    n = lib.rom_text_utf8(bytes(data), _length(data), out, capacity)
    return _text(out.raw[:n])


# ---- The boot code and its checksum ---------------------------------------------------------------


@dataclass(frozen=True)
class Check:
    """The boot-code checksum's check of a header."""

    cic: Cic
    matched: ChecksumFamily  # the computation whose words equal the header's; NONE when none does
    computed_family: ChecksumFamily  # the computation of the words below; NONE when too short
    crc1_computed: int
    crc2_computed: int
    state: CheckState


def cic_of(data: Buffer) -> Cic:
    """The boot code of a big-order image, by the MD5 of bytes 0x40 to 0xFFF."""
    start = bytes(data[:0x1000])
    return Cic(lib.rom_cic_of(start, len(start)))


def cic_family(cic: int) -> ChecksumFamily:
    """The checksum computation a boot code uses."""
    return ChecksumFamily(lib.rom_cic_family(int(cic)))


def cic_name(cic: int) -> Optional[str]:
    """"6101", "6102", ...; None for an unknown boot code."""
    return _name(lib.rom_cic_name(int(cic)))


def cic_label(cic: int) -> Optional[str]:
    """The boot codes a name stands for ("6102/7101", ...); None for unknown."""
    return _name(lib.rom_cic_label(int(cic)))


def family_name(family: int) -> Optional[str]:
    """"6102", "6103", ...; None for none."""
    return _name(lib.rom_family_name(int(family)))


def family_label(family: int) -> Optional[str]:
    """The boot codes a computation serves ("6101/6102/7101/7102", ...); None for none."""
    return _name(lib.rom_family_label(int(family)))


def checksum(family: int, data: Buffer) -> Optional[Tuple[int, int]]:
    """The computation's two words over a big-order image; None when it is too short or the family
    is none."""
    start = bytes(data[:START_LENGTH])
    crc1, crc2 = ctypes.c_uint32(), ctypes.c_uint32()
    if not lib.rom_checksum(int(family), start, len(start), ctypes.byref(crc1), ctypes.byref(crc2)):
        return None
    return crc1.value, crc2.value


def check(data: Buffer, cic: Optional[int] = None) -> Check:
    """Checks the header's words of a big-order image against its boot code's computation (cic, or
    the one cic_of finds); an unknown boot code is tried against every computation."""
    start = bytes(data[:START_LENGTH])
    if cic is None:
        cic = cic_of(start)
    result = RomCheckStruct()
    lib.rom_check(start, len(start), int(cic), ctypes.byref(result))
    return Check(
        cic=Cic(result.cic),
        matched=ChecksumFamily(result.matched),
        computed_family=ChecksumFamily(result.computed_family),
        crc1_computed=result.crc1_computed,
        crc2_computed=result.crc2_computed,
        state=CheckState(result.state),
    )


# ---- Hashes ----------------------------------------------------------------------------------------


@dataclass(frozen=True)
class Hashes:
    crc32: int
    md5: bytes
    sha1: bytes
    sha256: bytes


def _hashes(raw: RomHashesStruct) -> Hashes:
    return Hashes(raw.crc32, bytes(raw.md5), bytes(raw.sha1), bytes(raw.sha256))


def hashes_of(data: Buffer) -> Hashes:
    """CRC-32, MD5, SHA-1 and SHA-256 of data, taken as it is (hash the big-order image for the
    catalogue)."""
    raw = RomHashesStruct()
    if not lib.rom_hashes_of(bytes(data), _length(data), ctypes.byref(raw)):
        raise RuntimeError("cartdump: the digests could not be had (libgcrypt did not start)")
    return _hashes(raw)


# ---- The catalogue ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class CatalogueEntry:
    """One section of the catalogue, with what it inherited through RefMD5."""

    md5: bytes
    ref_md5: bytes
    name: str
    save_type: Optional[str]
    crc1: int
    crc2: int
    players: Optional[int]
    rumble: Optional[bool]
    fields: int  # the FIELD_ bits given or inherited


@dataclass(frozen=True)
class CatalogueMatch:
    by: MatchKind
    status: Status
    index: int  # of the matching entry


def status_of_name(name: Union[str, bytes]) -> Status:
    """The status that the tags of a dump's name give."""
    raw = name.encode("utf-8") if isinstance(name, str) else bytes(name)
    return Status(lib.rom_status_of_name(raw, len(raw)))


def status_name(status: int) -> str:
    """"listed", "verified", "alternate", "pirate", "fixed", "trainer", "hack", "overdump", "bad",
    "unconfirmed"."""
    return lib.rom_status_name(int(status)).decode("ascii")


class Catalogue:
    """A cartridge catalogue in the mupen64plus ini format, parsed by the library."""

    def __init__(self, text: Union[str, bytes, bytearray]) -> None:
        """Parses the catalogue's text (a str is taken as UTF-8) and resolves its RefMD5 chains."""
        raw = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        if len(raw) > 0xFFFFFFFF:
            raise ValueError("a catalogue of 4 GiB or more is not taken")
        self._handle = lib.rom_catalogue_parse(raw, len(raw))
        if not self._handle:
            raise MemoryError("cartdump: no memory for the catalogue")

    @classmethod
    def load(cls, path: Union[str, os.PathLike]) -> "Catalogue":
        """The catalogue in the file at path."""
        with open(path, "rb") as f:
            return cls(f.read())

    def __del__(self) -> None:
        """Frees the library's catalogue."""
        handle = getattr(self, "_handle", None)
        if handle:
            lib.rom_catalogue_free(handle)
            self._handle = None

    @property
    def handle(self) -> int:
        """The library's catalogue (for cartdump_rom_ functions called directly)."""
        return self._handle

    def __len__(self) -> int:
        """The number of sections."""
        return lib.rom_catalogue_size(self._handle)

    def __getitem__(self, index: int) -> CatalogueEntry:
        """The section at index, in the file's order."""
        if index < 0:
            index += len(self)
        raw = RomCatalogueEntryStruct()
        if index < 0 or not lib.rom_catalogue_entry_at(self._handle, index, ctypes.byref(raw)):
            raise IndexError("no catalogue entry at that index")
        name = ctypes.string_at(raw.name, raw.name_length) if raw.name_length else b""
        save_type = ctypes.string_at(raw.save_type, raw.save_type_length) if raw.save_type_length else b""
        return CatalogueEntry(
            md5=bytes(raw.md5),
            ref_md5=bytes(raw.ref_md5),
            name=_text(name),
            save_type=_text(save_type) if raw.fields & FIELD_SAVE_TYPE else None,
            crc1=raw.crc1,
            crc2=raw.crc2,
            players=raw.players if raw.fields & FIELD_PLAYERS else None,
            rumble=bool(raw.rumble) if raw.fields & FIELD_RUMBLE else None,
            fields=raw.fields,
        )

    def lookup(self, md5: bytes, crc_pair: Optional[Tuple[int, int]] = None) -> Optional[CatalogueMatch]:
        """The section of an image by its MD5 (of the big-order image), then, when crc_pair (the
        header's words) is given, by the CRC pair (status UNCONFIRMED); None when none matches."""
        if len(md5) != 16:
            raise ValueError("an MD5 is 16 bytes")
        pair = (ctypes.c_uint32 * 2)(*crc_pair) if crc_pair is not None else None
        match = RomCatalogueMatchStruct()
        kind = lib.rom_catalogue_lookup(self._handle, bytes(md5), pair, ctypes.byref(match))
        if kind == MatchKind.NONE:
            return None
        return CatalogueMatch(MatchKind(match.by), Status(match.status), match.entry)


# ---- The report ----------------------------------------------------------------------------------------


def report(data: Buffer, catalogue: Optional[Catalogue] = None) -> Dict[str, object]:
    """What is known of a whole image in any byte order, with the keys and values of
    n64dump --info --json: size, byte_order, title, game_id, region, version, cic, checksum_family,
    crc1, crc2, crc1_computed, crc2_computed, checksum_ok, crc32, md5, sha1, sha256 and catalogue
    (None, or name, status, save_type and matched_by). Hexadecimal is lowercase; a value is None
    where the image does not tell."""
    raw = RomReportStruct()
    image = bytes(data)
    result = lib.rom_report_of(image, len(image), catalogue.handle if catalogue is not None else None, ctypes.byref(raw))
    if result < 0:
        raise MemoryError("cartdump: no memory for the report")
    header = raw.header
    check_ = raw.check
    has_header = bool(raw.has_header)
    computed = check_.computed_family != ChecksumFamily.NONE

    def present(flag: bool, value: object) -> object:
        return value if flag else None

    out: Dict[str, object] = {
        "size": raw.size,
        "byte_order": present(raw.order != ByteOrder.UNKNOWN, byte_order_name(raw.order)),
        "title": present(has_header, _text(bytes(header.title)[: header.title_length])),
        "game_id": present(has_header, _text(bytes(header.game_id)[: header.game_id_length])),
        "region": present(has_header, region_name(header.region)),
        "version": present(has_header, header.version),
        "cic": cic_name(check_.cic),
        "checksum_family": family_name(check_.matched),
        "crc1": present(has_header, f"{header.crc1:08x}"),
        "crc2": present(has_header, f"{header.crc2:08x}"),
        "crc1_computed": present(computed, f"{check_.crc1_computed:08x}"),
        "crc2_computed": present(computed, f"{check_.crc2_computed:08x}"),
        "checksum_ok": present(check_.state != CheckState.TOO_SHORT, check_.state == CheckState.MATCHES),
        "crc32": f"{raw.hashes.crc32:08x}",
        "md5": bytes(raw.hashes.md5).hex(),
        "sha1": bytes(raw.hashes.sha1).hex(),
        "sha256": bytes(raw.hashes.sha256).hex(),
        "catalogue": None,
    }
    if catalogue is not None and raw.catalogue.entry >= 0:
        entry = catalogue[raw.catalogue.entry]
        out["catalogue"] = {
            "name": entry.name,
            "status": status_name(raw.catalogue.status),
            "save_type": entry.save_type,
            "matched_by": "md5" if raw.catalogue.by == MatchKind.MD5 else "crc",
        }
    return out


def suspect(data: Buffer, catalogue: Optional[Catalogue] = None) -> bool:
    """True when n64dump would call the image suspect: its checksum differs, or the catalogue lists
    its MD5 as a bad dump or an overdump."""
    raw = RomReportStruct()
    image = bytes(data)
    result = lib.rom_report_of(image, len(image), catalogue.handle if catalogue is not None else None, ctypes.byref(raw))
    if result < 0:
        raise MemoryError("cartdump: no memory for the report")
    return bool(result)


__all__: List[str] = [
    "ByteOrder",
    "Catalogue",
    "CatalogueEntry",
    "CatalogueMatch",
    "Check",
    "CheckState",
    "ChecksumFamily",
    "Cic",
    "Hashes",
    "Header",
    "MatchKind",
    "Status",
    "byte_order_name",
    "byte_order_of",
    "check",
    "checksum",
    "cic_family",
    "cic_label",
    "cic_name",
    "cic_of",
    "convert_order",
    "family_label",
    "family_name",
    "hashes_of",
    "read_header",
    "region_name",
    "report",
    "status_name",
    "status_of_name",
    "suspect",
    "text_utf8",
]
