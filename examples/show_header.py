"""Finds the cartridge reader and prints the cartridge's header bytes, as n64dump prints them."""
import sys

import cartdump

try:
    state = cartdump.open_device()
    cartdump.n64_init()
    header = cartdump.n64_read(cartdump.N64_ROM_BASE, 1024)
except cartdump.Error as error:
    sys.exit(str(error))
print(f"Device: {state.device_name}\n{header[:4].hex().upper()}")
sys.exit(0 if cartdump.rom.byte_order_of(header) is not None else 1)
