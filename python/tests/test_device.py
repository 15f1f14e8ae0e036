"""The module against the device model behind cartsim: discovery, the N64 read, group 0x0E and 0x13
writes read back through the model, the scrambled writes against the model's unscrambling, and a
reader that is gone."""
import random

import pytest

import cartdump

BLANK = b"\xff" * 480


@pytest.mark.parametrize(
    "name, options, boot_mode, second_block, second_name",
    [
        pytest.param("PYTHON TEST READER", [], False, False, "", id="identity request"),
        pytest.param("BOOT PYTHON READER", ["--boot", "--second-name", "BOOT SECOND"], True, True, "BOOT SECOND",
                     id="boot mode and second block"),
    ],
)
def test_discovery_fills_the_device_state(start_reader, name, options, boot_mode, second_block, second_name):
    reader = start_reader(name=name, device_id=bytes.fromhex("f00dfacecafe0042"), options=options)
    state = cartdump.open_device()
    assert state == cartdump.get_device_state()
    assert state.link_kind == cartdump.LINK_DRIVE
    assert not state.hid_mode
    assert state.drive_root == reader.drive_root
    assert state.device_name == name
    assert state.boot_mode == boot_mode
    assert state.second_block == second_block
    assert state.second_name == second_name
    assert state.device_id == bytes.fromhex("f00dfacecafe0042")
    assert cartdump.get_device_id() == state.device_id
    assert cartdump.located_device_path() == reader.drive_root


@pytest.mark.parametrize(
    "offset, length",
    [
        pytest.param(0, 1024, id="the header, as n64dump reads it"),
        pytest.param(0x3000, 20000, id="three requests of 8192, 8192 and 3616 bytes"),
    ],
)
def test_n64_read_gives_the_cartridge(start_reader, offset, length):
    reader = start_reader()
    cartdump.open_device()
    cartdump.n64_init()
    assert cartdump.n64_read(cartdump.N64_ROM_BASE + offset, length) == reader.rom[offset : offset + length]
    commands = [line for line in reader.cartsim.log_lines() if "group 0x10 command 0x03" in line]
    assert len(commands) == (length + 8191) // 8192


def _data(size: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(size)


@pytest.mark.parametrize(
    "write, read, address, data",
    [
        # Space 0: three sectors of 498, 498 and 4 bytes.
        pytest.param(cartdump.g0e_write_05, cartdump.g0e_read_04, 0x0100, _data(1000, 1), id="space 0"),
        # Space 1, the address wrapping past 0xFFFF between the sectors.
        pytest.param(cartdump.g0e_write_08, cartdump.g0e_read_07, 0xFFF0, _data(1000, 2), id="space 1 wrapping"),
        # A blank chunk in the middle is left out: the erased space gives 0xFF there all the same.
        pytest.param(cartdump.g0e_write_skip_blank, cartdump.g0e_read_04, 0x2000, _data(480, 3) + BLANK + _data(100, 4),
                     id="blank chunk left out"),
    ],
)
def test_group_0e_bulk_write_reads_back(start_reader, write, read, address, data):
    reader = start_reader()
    cartdump.open_device()
    sent_before = len(reader.cartsim.log_lines())
    written = write(address, data)
    sectors = len(reader.cartsim.log_lines()) - sent_before
    assert written == sectors * cartdump.SECTOR_SIZE
    if write is cartdump.g0e_write_skip_blank:
        assert sectors == 2
    if address + len(data) > 0x10000:
        # The read wraps as the write did: read the two halves.
        first = 0x10000 - address
        assert read(address, first) + read(0, len(data) - first) == data
    else:
        assert read(address, len(data)) == data


@pytest.mark.parametrize(
    "setup, write, read, address, data",
    [
        # Group 0x0E: the reader's identity block begins "NES", so the scrambling is Blowfish keyed
        # with its DeviceId; the model undoes it before it stores.
        pytest.param(cartdump.g0e_init_scrambling, cartdump.g0e_write_scrambled_09, cartdump.g0e_read_04, 0x0400,
                     _data(1000, 5), id="0x0E command 0x09"),
        pytest.param(cartdump.g0e_init_scrambling, cartdump.g0e_write_scrambled_0a, cartdump.g0e_read_07, 0x0800,
                     _data(3, 6), id="0x0E command 0x0A, 3 bytes"),
        # Group 0x13 always uses Blowfish; its writes take a byte address sent as a word address.
        pytest.param(cartdump.cipher_key_from_device_id, cartdump.g13_write_scrambled, cartdump.g13_read, 0x10000,
                     _data(1000, 7), id="0x13 command 0x07"),
        pytest.param(cartdump.cipher_key_from_device_id, cartdump.g13_write_skip_blank, cartdump.g13_read, 0x20000,
                     _data(480, 8) + BLANK + _data(7, 9), id="0x13 command 0x08, a blank chunk left out"),
    ],
)
def test_blowfish_scrambled_write_is_undone_by_the_model(start_reader, setup, write, read, address, data):
    reader = start_reader(name="NES PYTHON READER", device_id=bytes.fromhex("8899aabbccddeeff"))
    state = cartdump.open_device()
    setup()
    assert not cartdump.get_scrambling_state().xor_mode
    write(address, data)
    # What reached the device was scrambled: the command file holds the batch as sent, whose first
    # sector's payload head is the data's, encrypted with the DeviceId's Blowfish; the rest of the
    # payload goes as it is.
    command = cartdump.read_file_unbuffered(reader.drive_root + "CMD.CMD", 512)
    payload = 12 if write.__name__.startswith("g0e") else 9
    chunk = min(len(data), 480)
    assert command[payload : payload + 8] == cartdump.PayloadCipher(state.device_id).encrypt(data[:8].ljust(8, b"\0"))
    assert command[payload + 8 : payload + chunk] == data[8:chunk]
    # And the model, which undoes it, stored the data.
    assert read(address, len(data)) == data


def test_read_of_a_reader_gone_raises_with_the_library_message(start_reader):
    # The reader is unplugged after discovery's identity request, its one command.
    reader = start_reader(options=["--fail-after", "1"])
    cartdump.open_device()
    with pytest.raises(cartdump.LinkError) as raised:
        cartdump.n64_read(cartdump.N64_ROM_BASE, 1024)
    message = str(raised.value)
    assert message == cartdump.file_error_text()
    assert message.startswith(f"cannot create {reader.drive_root}CMD.CMD: ")
    assert raised.value.delivered == 0
    with pytest.raises(cartdump.LinkError, match=f"^cannot create {reader.drive_root}CMD.CMD: "):
        cartdump.g0e_write_05(0, b"data")


def test_no_reader_raises_device_not_found(work, monkeypatch):
    from conftest import volumes_environment

    for key, value in volumes_environment(work / "host", []).items():
        monkeypatch.setenv(key, value)
    with pytest.raises(cartdump.DeviceNotFound, match="no reader found"):
        cartdump.open_device()


def test_hid_transfer_without_a_device_raises():
    # No HID device has these ids: the list stays empty, and transfers on it fail.
    assert cartdump.hid_open_devices(1, 0xFFFF, 0xFFFF) == 0
    assert cartdump.hid_device_path(0) == ""
    with pytest.raises(cartdump.HidError, match="^no HID device is listed at index 0$"):
        cartdump.hid_read_report(0)
    with pytest.raises(cartdump.HidError, match="^no HID device is listed at index 0$"):
        cartdump.hid_write_report(0, bytes(cartdump.HID_PAYLOAD_SIZE))
