/* Finds the cartridge reader and prints the cartridge's header bytes, as n64dump prints them:
 *   Device: <the reader's name>
 *   80371240
 * Build against the installed library:
 *   cc show_header.c $(pkg-config --cflags --libs cartdump) -o show_header
 * or with CMake (CMakeLists.txt beside this file). Exits 0 when the cartridge holds an N64 header,
 * 1 when no reader is found, the header cannot be read or byte 0 marks no byte order. */
#include <stdio.h>

#include <cartdump/cartdump.h>

int main(void) {
  uint8_t header[1024];
  cartdump_device_state state;

  if (!cartdump_open_device()) {
    fprintf(stderr, "No reader found.\n");
    return 1;
  }
  cartdump_get_device_state(&state);
  printf("Device: %s\n", state.device_name);

  cartdump_n64_init(); /* prepares the slot */
  if (cartdump_n64_read(CARTDUMP_N64_ROM_BASE, header, sizeof header) != sizeof header) {
    fprintf(stderr, "Can not read the cartridge: %s\n", cartdump_file_error_text());
    return 1;
  }
  printf("%.2X%.2X%.2X%.2X\n", header[0], header[1], header[2], header[3]);
  if (cartdump_rom_byte_order_of(header, sizeof header) == CARTDUMP_ROM_ORDER_UNKNOWN) {
    fprintf(stderr, "Can not find n64 data header.\n");
    return 1;
  }
  return 0;
}
