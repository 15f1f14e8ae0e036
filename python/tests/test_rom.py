"""cartdump.rom against n64dump --info --json on the same image files and catalogue."""
import hashlib
import json
import subprocess
import zlib

import pytest

import cartdump
from cartdump import rom
from conftest import make_rom, program

ORDERS = ["big", "byteswapped", "little", "wordswapped"]


def n64dump_info(path, catalogue):
    run = subprocess.run(
        [program("n64dump"), "--info", str(path), "--catalogue", str(catalogue), "--json"],
        capture_output=True,
        text=True,
    )
    assert run.returncode in (0, 3), run.stderr
    report = json.loads(run.stdout)
    # The DAT files are the tool's alone: the library's report has no key for them.
    assert report.pop("dats") == []
    return report, run.returncode == 3


def flip_bit(data: bytes, offset: int) -> bytes:
    changed = bytearray(data)
    changed[offset] ^= 0x01
    return bytes(changed)


@pytest.mark.parametrize(
    "order, shape",
    [(order, "listed by its MD5") for order in ORDERS]
    + [
        ("big", "damaged, listed by its header's CRC pair alone"),
        ("little", "2 MiB and 3 bytes"),
        ("byteswapped", "shorter than its header"),
    ],
)
def test_report_equals_n64dump_info(work, order, shape):
    big = make_rom(work / "big.z64", seed=21)
    data = make_rom(work / "cart.rom", seed=21, order=order)
    header = rom.read_header(big)
    if shape.startswith("damaged"):
        # Inside the checksummed megabyte: the checksum no longer matches, the MD5 is another.
        data = flip_bit(data, 0x2001)
        listed_md5 = hashlib.md5(big).hexdigest()
    else:
        listed_md5 = hashlib.md5(rom.convert_order(data, rom.byte_order_of(data))).hexdigest()
    if shape == "2 MiB and 3 bytes":
        data += b"\x01\x02\x03"
        listed_md5 = hashlib.md5(rom.convert_order(data, rom.ByteOrder.LITTLE)).hexdigest()
    if shape == "shorter than its header":
        data = data[:0x30]
    (work / "cart.rom").write_bytes(data)
    catalogue_path = work / "catalogue.ini"
    catalogue_path.write_text(
        f"[{listed_md5.upper()}]\n"
        "GoodName=Python Test Cartridge (U) [!]\n"
        f"CRC={header.crc1:08X} {header.crc2:08X}\n"
        "SaveType=Eeprom 4KB\n"
        "Players=2\n"
    )

    catalogue = rom.Catalogue.load(catalogue_path)
    expected, suspect = n64dump_info(work / "cart.rom", catalogue_path)
    got = rom.report(data, catalogue)
    assert got == expected
    assert list(got) == list(expected)
    assert rom.suspect(data, catalogue) == suspect

    if shape == "listed by its MD5":
        assert got["byte_order"] == order and got["checksum_ok"] is True
        assert got["catalogue"] == {
            "name": "Python Test Cartridge (U) [!]",
            "status": "verified",
            "save_type": "Eeprom 4KB",
            "matched_by": "md5",
        }
    elif shape.startswith("damaged"):
        assert got["checksum_ok"] is False and got["catalogue"]["status"] == "unconfirmed"
    elif shape == "shorter than its header":
        assert got["title"] is None and got["checksum_ok"] is None


def test_image_functions_on_bytes(work):
    big = make_rom(work / "big.z64", seed=22, cic="6105")
    swapped = make_rom(work / "cart.v64", seed=22, order="byteswapped", cic="6105")
    assert rom.byte_order_of(swapped) == rom.ByteOrder.BYTESWAPPED
    assert rom.byte_order_of(b"\x00") is None and rom.byte_order_of(b"") is None
    assert rom.convert_order(swapped, rom.ByteOrder.BYTESWAPPED) == big

    header = rom.read_header(big)
    assert header.title.startswith("TESTROM") and header.region == rom.region_name(header.region_code)
    assert rom.read_header(big[:0x3F]) is None
    # testrom's boot code is its seed's bytes, so the family is found by the computation alone.
    assert rom.cic_of(big) == rom.Cic.UNKNOWN
    check = rom.check(big)
    assert check.state == rom.CheckState.MATCHES and check.matched == rom.ChecksumFamily.FAMILY_6105
    assert rom.checksum(rom.ChecksumFamily.FAMILY_6105, big) == (header.crc1, header.crc2)
    assert rom.checksum(rom.ChecksumFamily.FAMILY_6105, big[:0x1000]) is None

    hashes = rom.hashes_of(big)
    assert hashes.crc32 == zlib.crc32(big) == cartdump.crc32_ieee(big)
    assert hashes.md5 == hashlib.md5(big).digest()
    assert hashes.sha1 == hashlib.sha1(big).digest()
    assert hashes.sha256 == hashlib.sha256(big).digest()


def test_catalogue_entries_and_lookup():
    catalogue = rom.Catalogue(
        "[00112233445566778899AABBCCDDEEFF]\nGoodName=First (E) [b1]\nCRC=1 2\nRumble=Yes\n"
        "[FFEEDDCCBBAA99887766554433221100]\nRefMD5=00112233445566778899AABBCCDDEEFF\nGoodName=Second (E) [!]\n"
    )
    assert len(catalogue) == 2
    second = catalogue[1]
    assert second.name == "Second (E) [!]" and (second.crc1, second.crc2) == (1, 2) and second.rumble is True
    assert second.save_type is None
    by_md5 = catalogue.lookup(bytes.fromhex("ffeeddccbbaa99887766554433221100"))
    assert (by_md5.by, by_md5.status, by_md5.index) == (rom.MatchKind.MD5, rom.Status.VERIFIED, 1)
    by_crc = catalogue.lookup(bytes(16), (1, 2))
    assert (by_crc.by, by_crc.status, by_crc.index) == (rom.MatchKind.CRC, rom.Status.UNCONFIRMED, 1)
    assert catalogue.lookup(bytes(16)) is None
    assert rom.status_of_name("First (E) [b1]") == rom.Status.BAD
    with pytest.raises(IndexError):
        catalogue[2]
