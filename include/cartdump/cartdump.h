/* cartdump: the cartridge command library of the USB cartridge reader, as a C interface.
 *
 * One header for C99 and C++. Every operation of the library is here under the prefix cartdump_
 * followed by the library's own name (cartdump_open_device, cartdump_n64_read, ...), with the
 * library's parameter lists: integers of the widths given, plain pointers with their counts. No C++
 * type or exception crosses this interface: an operation that runs out of memory returns its
 * failure value instead.
 *
 * The model: one reader per process. Discovery fills one process-wide device state, and every
 * operation after it speaks to that reader; the payload scrambling keeps one process-wide cipher
 * and XOR key. Operations are not safe to call from several threads at once. Commands go one at a
 * time: a command and the read of its reply run back to back, and no other command may come
 * between them, since every reply lands at offset 0 of the same reply file. A second program (or a
 * second process using this library) on the same reader would read the replies of this one's
 * commands: hold the reader for one process at a time.
 *
 * The reader shows itself either as a HID device (vendor 0x0483, product 0x5750) or as a removable
 * FAT drive. Cartridge commands always travel as 512-byte command sectors, each closed by a CRC-16,
 * written as the drive's file CMD.CMD; replies are read from T-DRIVER.DMP (at offset 0; the
 * identity block at 8192) and bulk data from DUMP.ROM. Only the four dual-form service commands
 * (cartdump_dev_reboot, cartdump_dev_address_command, cartdump_dev_read_value,
 * cartdump_dev_write_block) use HID reports when the reader was found as a HID device; on the HID
 * link the drive root is empty and the three file names resolve in the working directory.
 *
 * Results: a byte count, a value taken from a reply, 1 for a HID-form service command, 0 for
 * nothing obtained (a missing file, a time-out), -1 for a failure on the HID link. Why a file
 * operation failed: cartdump_file_error_text(). The HID link prints "err <code>: <text>" lines for
 * its failures (to standard output, or standard error after cartdump_hid_set_error_stream(1)); the
 * same text, without the line break: cartdump_hid_error_text().
 *
 * Link with pkg-config (pkg-config --cflags --libs cartdump) or CMake
 * (find_package(cartdump 0.1), target cartdump::cartdump). On Windows the library is cartdump.dll
 * with its import library. */
#ifndef CARTDUMP_CARTDUMP_H
#define CARTDUMP_CARTDUMP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(CARTDUMP_BUILDING_LIBRARY)
#define CARTDUMP_API __declspec(dllexport)
#else
#define CARTDUMP_API
#endif
#elif defined(__GNUC__)
#define CARTDUMP_API __attribute__((visibility("default")))
#else
#define CARTDUMP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The library ------------------------------------------------------------------------------ */

/* The interface's major version: the shared library is libcartdump.so.<major> (cartdump.dll on
 * Windows); a change that breaks callers raises it. */
#define CARTDUMP_VERSION_MAJOR 0
#define CARTDUMP_VERSION_MINOR 1

/* The library's version as its build stamped it: "0.1", or "0.1 (git 1a2b3c4)" from a git tree. */
CARTDUMP_API const char* cartdump_version(void);

/* ---- Command sectors and CRC-16 ----------------------------------------------------------------
 * A command sector is 512 bytes: byte 0 the marker 0x5A, byte 1 the group, byte 2 the command,
 * bytes 3-509 fields and payload (little-endian unless a command says otherwise), bytes 510-511 the
 * CRC-16 of bytes 0-509, high byte first. A batch is n sectors in one buffer of n * 512 bytes. */

#define CARTDUMP_SECTOR_SIZE 512

/* CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection) of the first block_length - 2
 * bytes of block; the last two bytes are the checksum's own place. */
CARTDUMP_API uint16_t cartdump_crc16_xmodem(const uint8_t* block, uint32_t block_length);

/* Stamps the marker into byte 0 and the CRC-16 into bytes 510-511 of every sector of the batch.
 * length is a multiple of 512. */
CARTDUMP_API void cartdump_frame_sectors(uint8_t* batch, uint32_t length);

/* ---- The drive file link ---------------------------------------------------------------------- */

/* Frames the batch in the caller's buffer and writes all length bytes as CMD.CMD in one write.
 * Returns the bytes written, 0 when nothing could be written. length is a multiple of 512; 0 writes
 * an empty command file. */
CARTDUMP_API int cartdump_send_sectors(uint8_t* batch, uint32_t length);

/* Reads length bytes of T-DRIVER.DMP (cartdump_read_reply) or DUMP.ROM (cartdump_read_dump) at
 * offset into destination; returns the bytes delivered. Up to 1024 bytes are fetched as one
 * 1024-byte read and cut down, so bytes not delivered arrive as zeros; longer reads go straight
 * into destination, which keeps what it held where nothing arrived. */
CARTDUMP_API int cartdump_read_reply(uint32_t offset, uint8_t* destination, uint32_t length);
CARTDUMP_API int cartdump_read_dump(uint32_t offset, uint8_t* destination, uint32_t length);

/* Creates or truncates path and writes length bytes in one write, made durable before the close.
 * Returns the bytes written, 0 when the file cannot be created, flushed or closed. */
CARTDUMP_API int cartdump_write_whole_file(const char* path, const uint8_t* buffer, uint32_t length);

/* Reads length bytes at offset of an existing regular file, bypassing the host's file cache.
 * Returns the bytes delivered: 0 for a null destination, a file that cannot be opened or a failed
 * read; fewer than length when the file ends first. */
CARTDUMP_API int cartdump_read_file_unbuffered(const char* path, uint8_t* destination, uint32_t length,
                                               uint32_t offset);

/* 1 once a read of this process went through the host's file cache because the drive refused to
 * bypass it (replies read so may be stale), 0 until then. */
CARTDUMP_API int cartdump_file_cached_fallback(void);

/* Why the last file operation failed ("cannot create /media/reader/CMD.CMD: Read-only file
 * system"), "" when it met no failure. Every send and every read sets it; a ranged read that stops
 * at a command that could not be written leaves the failed write's reason. The text stays valid
 * until the next file operation. */
CARTDUMP_API const char* cartdump_file_error_text(void);

/* ---- The HID report link -----------------------------------------------------------------------
 * Matching HID interfaces are opened into a process-wide list; reports move to and from a listed
 * device, report id 0 and at most 515 payload bytes, each transfer with a time-out. */

#define CARTDUMP_HID_VENDOR_ID 0x0483
#define CARTDUMP_HID_PRODUCT_ID 0x5750
#define CARTDUMP_HID_PAYLOAD_SIZE 64  /* the reports the reader takes and gives */
#define CARTDUMP_HID_TIMEOUT_MS 100

/* Empties the list, then opens and lists, in enumeration order, up to max_count present devices
 * that match. A filter of 0 or less matches anything. Returns the number listed. */
CARTDUMP_API int cartdump_hid_open_devices(int max_count, int vendor_id, int product_id, int usage_page,
                                           int usage);

/* One report from the listed device at index: at most length payload bytes into destination.
 * Returns the bytes copied, 0 when timeout_ms passed, -1 on failure. */
CARTDUMP_API int cartdump_hid_read_report(int index, uint8_t* destination, uint32_t length, uint32_t timeout_ms);

/* Writes report id 0 and length bytes of source. Returns the payload bytes written, 0 when
 * timeout_ms passed, -1 on failure. */
CARTDUMP_API int cartdump_hid_write_report(int index, const uint8_t* source, uint32_t length,
                                           uint32_t timeout_ms);

/* The device path of the listed device at index; "" when none is listed there. */
CARTDUMP_API const char* cartdump_hid_device_path(int index);

/* Closes the listed device at index; it stays listed, refusing transfers, until the next
 * cartdump_hid_open_devices. */
CARTDUMP_API void cartdump_hid_close_device(int index);

/* Prints "err <code>: <text>\n" for the host's last HID failure. */
CARTDUMP_API void cartdump_hid_report_error(void);

/* Where the HID link prints its "err" lines: standard output (0, the default) or standard error
 * (non-zero). */
CARTDUMP_API void cartdump_hid_set_error_stream(int standard_error);

/* The line cartdump_hid_report_error prints for the host's last HID failure, without its line
 * break ("err 13: Permission denied"); "" when the host has reported none. Valid until the next
 * call. */
CARTDUMP_API const char* cartdump_hid_error_text(void);

/* ---- Discovery and the device state ------------------------------------------------------------
 * The reader is looked for first as a HID device, then as the first removable volume whose
 * T-DRIVER.DMP carries an identity block; the first way that succeeds holds for the process. */

#define CARTDUMP_LINK_NONE 0
#define CARTDUMP_LINK_HID 1
#define CARTDUMP_LINK_DRIVE 2

#define CARTDUMP_DRIVE_ROOT_CAPACITY 4096 /* "E:\" on Windows, a mount point and "/" elsewhere */
#define CARTDUMP_NAME_CAPACITY 64         /* names hold at most 63 characters and a NUL */
#define CARTDUMP_DEVICE_ID_SIZE 8

/* What discovery learnt of the reader. Strings are NUL-terminated. */
typedef struct cartdump_device_state {
  uint8_t link_kind;    /* CARTDUMP_LINK_HID or CARTDUMP_LINK_DRIVE; CARTDUMP_LINK_NONE until found */
  uint8_t hid_mode;     /* 1 while the HID report link is in use */
  uint8_t boot_mode;    /* 1 when the device name begins "BOOT" */
  uint8_t second_block; /* 1 when the identity block carries a second block */
  char drive_root[CARTDUMP_DRIVE_ROOT_CAPACITY]; /* empty on the HID link */
  char device_name[CARTDUMP_NAME_CAPACITY];
  char volume_label[CARTDUMP_NAME_CAPACITY];
  char second_name[CARTDUMP_NAME_CAPACITY];
  uint8_t device_id[CARTDUMP_DEVICE_ID_SIZE]; /* the DeviceId, key of the payload scrambling */
} cartdump_device_state;

/* Copies the process-wide device state into state. */
CARTDUMP_API void cartdump_get_device_state(cartdump_device_state* state);

/* Clears the state's strings and drive root, finds the reader, asks it for its name and identity
 * and fills the state. true when a reader was found. The same as cartdump_locate_device followed
 * by cartdump_identify_device. */
CARTDUMP_API bool cartdump_open_device(void);

/* Finds the reader without sending it anything (the HID step opens it, the drive step reads
 * identity blocks alone); sets link_kind, hid_mode and, on the drive, drive_root. */
CARTDUMP_API bool cartdump_locate_device(void);
/* After a cartdump_locate_device that found the reader: asks it for its name and identity. */
CARTDUMP_API void cartdump_identify_device(void);
/* What names the reader located: its HID device path, or the root of its drive. */
CARTDUMP_API const char* cartdump_located_device_path(void);

/* On the HID link closes HID device 0; otherwise does nothing. */
CARTDUMP_API void cartdump_close_device(void);

/* The HID step of discovery: the reader becomes HID device 0 (two enumerations at most). */
CARTDUMP_API bool cartdump_find_hid_device(void);

/* One information query on HID device 0: its 64-byte answer in reply (CARTDUMP_HID_PAYLOAD_SIZE
 * bytes), all zero when none came. cartdump_dev_query_name: the name (opcode 0x11);
 * cartdump_dev_query_id: the DeviceId in bytes 0-7 (opcode 0x10). */
CARTDUMP_API void cartdump_query_device_info(uint8_t opcode, uint8_t* reply);
CARTDUMP_API void cartdump_dev_query_name(uint8_t* reply);
CARTDUMP_API void cartdump_dev_query_id(uint8_t* reply);

/* The drive step of discovery: walks the host's volumes for the first removable one with an
 * identity block, and fills the state from it. */
CARTDUMP_API bool cartdump_probe_drives(void);

/* Copies the DeviceId to destination and returns 8 when capacity is at least 8; otherwise copies
 * nothing and returns 0. */
CARTDUMP_API int cartdump_get_device_id(uint8_t* destination, uint32_t capacity);

/* ---- The reader's service commands -------------------------------------------------------------
 * The four dual-form commands choose by the state's hid_mode at every call: a 64-byte HID report on
 * device 0 (addresses carry their low 24 bits), or command sectors of group 0xF0 (32-bit
 * addresses). */

/* Reboots the reader, into its boot mode when boot_mode is non-zero. HID: 1; drive: the result of
 * the second of its two sends. */
CARTDUMP_API int cartdump_dev_reboot(uint8_t boot_mode);
/* Hands the reader an address. HID: 1; drive: the result of the send. */
CARTDUMP_API int cartdump_dev_address_command(uint32_t address);
/* The value at a device address: HID gives 32 bits, the drive 16 (0 when no reply came). */
CARTDUMP_API uint32_t cartdump_dev_read_value(uint32_t address);
/* Writes count bytes of data to device memory: 56 bytes per HID report, or 256 per sector in one
 * send. HID: 1; drive: the result of the send. */
CARTDUMP_API int cartdump_dev_write_block(uint32_t address, const uint8_t* data, uint32_t count);
/* Command 0x0A, always through the drive file link. Returns the result of the send. */
CARTDUMP_API int cartdump_dev_command_0a(void);
/* The further HID information queries: the 64-byte answer in reply, all zero when none came. */
CARTDUMP_API void cartdump_dev_query_12(uint8_t* reply);
CARTDUMP_API void cartdump_dev_query_13(uint8_t* reply);
CARTDUMP_API void cartdump_dev_query_15(uint8_t* reply);
/* The HID block write with the second opcode, 0x18. Returns 1. */
CARTDUMP_API int cartdump_dev_write_block_18(uint32_t address, const uint8_t* data, uint32_t count);
/* Stores opcode in byte 0 of the caller's 64-byte report (the caller's buffer changes), writes it
 * to HID device 0 and copies the 64-byte reply into reply. */
CARTDUMP_API void cartdump_dev_exchange(uint8_t opcode, uint8_t* report, uint8_t* reply);

/* ---- Group 0x10: Nintendo 64 cartridges --------------------------------------------------------
 * Cartridge ROM byte 0 is at device address CARTDUMP_N64_ROM_BASE. Ranged reads return the bytes
 * the replies delivered (length when all arrived); bulk writes send all their sectors in one write
 * and return its result. */

#define CARTDUMP_N64_ROM_BASE 0x1000000u

CARTDUMP_API int cartdump_n64_init(void);
CARTDUMP_API int cartdump_n64_address_command(uint32_t address);
CARTDUMP_API uint16_t cartdump_n64_read_word(uint32_t address);
CARTDUMP_API uint32_t cartdump_n64_read(uint32_t address, uint8_t* destination, uint32_t length);
CARTDUMP_API int cartdump_n64_write_word(uint32_t address, uint16_t value);
CARTDUMP_API int cartdump_n64_write(uint32_t address, const uint8_t* source, uint32_t count);

/* ---- Group 0x07: reads at 24-bit addresses ---------------------------------------------------- */

CARTDUMP_API int cartdump_g07_init(void);
CARTDUMP_API uint8_t cartdump_g07_read_byte(uint32_t address);
CARTDUMP_API uint32_t cartdump_g07_read(uint32_t address, uint8_t* destination, uint32_t length);

/* ---- Group 0x0E: a 16-bit byte-wide address space (addresses wrap at 0x10000) ------------------
 * The scrambled writes need the scrambling set up first: cartdump_g0e_init_scrambling,
 * cartdump_scrambling_select or cartdump_cipher_key_from_device_id. */

#define CARTDUMP_G0E_LIST_CAPACITY 124 /* entries of cartdump_g0e_read_with_list */

CARTDUMP_API int cartdump_g0e_init_scrambling(void);
CARTDUMP_API uint8_t cartdump_g0e_read_byte_04(uint16_t address);
CARTDUMP_API uint8_t cartdump_g0e_read_byte_07(uint16_t address);
CARTDUMP_API int cartdump_g0e_write_byte_05(uint16_t address, uint8_t value);
CARTDUMP_API int cartdump_g0e_write_byte_06(uint16_t address, uint8_t value);
CARTDUMP_API int cartdump_g0e_write_byte_08(uint16_t address, uint8_t value);
CARTDUMP_API uint32_t cartdump_g0e_read_04(uint16_t address, uint8_t* destination, uint16_t length);
CARTDUMP_API uint32_t cartdump_g0e_read_07(uint16_t address, uint8_t* destination, uint16_t length);
/* Every request carries the same list of (address, value) entries; at most 124 go out. */
CARTDUMP_API uint32_t cartdump_g0e_read_with_list(uint16_t address, uint8_t* destination, uint16_t length,
                                                  const uint16_t* entry_addresses, const uint8_t* entry_values,
                                                  uint8_t count);
CARTDUMP_API int cartdump_g0e_write_05(uint16_t address, const uint8_t* source, uint16_t count);
CARTDUMP_API int cartdump_g0e_write_08(uint16_t address, const uint8_t* source, uint16_t count);
/* 498 bytes per sector, the first 8 payload bytes of each scrambled (XOR in XOR mode, else
 * Blowfish). */
CARTDUMP_API int cartdump_g0e_write_scrambled_09(uint16_t address, const uint8_t* source, uint16_t count);
CARTDUMP_API int cartdump_g0e_write_scrambled_0a(uint16_t address, const uint8_t* source, uint16_t count);
/* 480 bytes per sector; a chunk whose sector payload area is all 0xFF is left out. */
CARTDUMP_API int cartdump_g0e_write_skip_blank(uint16_t address, const uint8_t* source, uint16_t count);
CARTDUMP_API int cartdump_g0e_set_values(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth);
CARTDUMP_API uint8_t cartdump_g0e_read_status(void);

/* ---- Group 0x0F: byte reads and writes at 24- and 32-bit addresses, flash erase ---------------- */

CARTDUMP_API int cartdump_g0f_init(void);
CARTDUMP_API uint8_t cartdump_g0f_read_byte(uint32_t address);
CARTDUMP_API uint32_t cartdump_g0f_read(uint32_t address, uint8_t* destination, uint32_t length);
CARTDUMP_API int cartdump_g0f_write_byte(uint32_t address, uint8_t value);
CARTDUMP_API int cartdump_g0f_write_05(uint32_t address, const uint8_t* source, uint32_t count);
CARTDUMP_API int cartdump_g0f_write_06(uint32_t address, const uint8_t* source, uint32_t count);
CARTDUMP_API int cartdump_g0f_write_0a(uint32_t address, const uint8_t* source, uint32_t count);
CARTDUMP_API uint8_t cartdump_g0f_read_byte_09(uint32_t address);
CARTDUMP_API uint32_t cartdump_g0f_read_09(uint32_t address, uint8_t* destination, uint32_t length);
CARTDUMP_API int cartdump_g0f_write_byte_0a(uint32_t address, uint8_t value);
/* The JEDEC erase sequences: seven single-byte writes at 0x8AAA and 0x8555, nothing read back. */
CARTDUMP_API void cartdump_g0f_erase_chip(void);
CARTDUMP_API void cartdump_g0f_erase_sector(uint32_t sector_address);

/* ---- Group 0x11: single-byte writes, reads of the dump file ------------------------------------ */

CARTDUMP_API int cartdump_g11_init(void);
CARTDUMP_API int cartdump_g11_write_byte(uint32_t address, uint8_t value);
/* One sector per byte, all in one send; 0 with nothing sent for a count of 0x400000 or more. */
CARTDUMP_API int cartdump_g11_write(uint32_t address, const uint8_t* source, uint32_t count);
/* Send nothing: read DUMP.ROM at the device address. */
CARTDUMP_API uint8_t cartdump_g11_read_byte(uint32_t address);
CARTDUMP_API uint32_t cartdump_g11_read(uint32_t address, uint8_t* destination, uint32_t length);
CARTDUMP_API void cartdump_g11_sequence_a(void);
CARTDUMP_API void cartdump_g11_sequence_b(void);

/* ---- Group 0x13: 32-bit addresses, 16-bit values -----------------------------------------------
 * Reads count their address in bytes, bulk writes in 16-bit words. The scrambled writes always use
 * Blowfish; the cipher must have been keyed first. */

CARTDUMP_API int cartdump_g13_init(void);
CARTDUMP_API uint16_t cartdump_g13_read_word(uint32_t address);
CARTDUMP_API uint32_t cartdump_g13_read(uint32_t address, uint8_t* destination, uint32_t length);
CARTDUMP_API int cartdump_g13_write_word_05(uint32_t address, uint16_t value);
CARTDUMP_API int cartdump_g13_write_word_06(uint32_t address, uint16_t value);
CARTDUMP_API int cartdump_g13_write_05(uint32_t address, const uint8_t* source, uint32_t count);
/* address is a byte address, sent as the word address address / 2. */
CARTDUMP_API int cartdump_g13_write_scrambled(uint32_t address, const uint8_t* source, uint32_t count);
CARTDUMP_API int cartdump_g13_write_skip_blank(uint32_t address, const uint8_t* source, uint32_t count);

/* ---- Group 0x14: banked addresses, entry lists, the 0x2400 exchange ---------------------------- */

#define CARTDUMP_G14_MAX_ENTRIES 124
#define CARTDUMP_G14_MAX_BLOCK 256

CARTDUMP_API int cartdump_g14_init(void);
CARTDUMP_API int cartdump_g14_command_02(void);
CARTDUMP_API int cartdump_g14_command_02_value(uint8_t value);
CARTDUMP_API uint8_t cartdump_g14_read_byte(uint32_t address);
CARTDUMP_API uint32_t cartdump_g14_read(uint32_t address, uint8_t* destination, uint32_t length);
CARTDUMP_API int cartdump_g14_write_byte(uint32_t address, uint8_t value);
/* Entry i writes entry_values[i] at entry_addresses[i]; at most 124 entries go out. */
CARTDUMP_API int cartdump_g14_write_list(const uint32_t* entry_addresses, const uint8_t* entry_values, uint8_t count);
CARTDUMP_API int cartdump_g14_write_05(uint8_t selector, uint8_t bank, uint32_t address, const uint8_t* source,
                                       uint32_t count);
/* One sector of at most 256 data bytes (a longer length is cut to 256). */
CARTDUMP_API int cartdump_g14_write_block(uint8_t selector, uint8_t bank, uint16_t address, const uint8_t* source,
                                          uint16_t length);
CARTDUMP_API uint8_t cartdump_g14_command_07(uint8_t selector);
CARTDUMP_API int cartdump_g14_write_08(uint32_t address, const uint8_t* source, uint32_t count);
CARTDUMP_API uint8_t cartdump_g14_exchange_2400(uint8_t value);
CARTDUMP_API bool cartdump_g14_wait_for_star(void);
CARTDUMP_API bool cartdump_g14_check_exchange(void);

/* ---- Payload scrambling, Blowfish, CRC-32 and blank chunks -------------------------------------
 * A Blowfish block is two 32-bit halves; in a byte buffer each half is stored least significant
 * byte first (left in bytes 0-3, right in bytes 4-7). */

/* A Blowfish context: the P-array, then the four S-boxes. */
typedef struct cartdump_payload_cipher {
  uint32_t p[18];
  uint32_t s[4][256];
} cartdump_payload_cipher;

/* The process-wide scrambling state: XOR mode (set by a selection, never cleared) and its key. */
typedef struct cartdump_scrambling_state {
  uint8_t xor_mode;
  uint8_t xor_key[8];
} cartdump_scrambling_state;

/* The Blowfish key schedule on a context of the caller's. */
CARTDUMP_API void cartdump_cipher_init(cartdump_payload_cipher* context, const uint8_t* key, uint32_t key_length);
/* One block in place. */
CARTDUMP_API void cartdump_cipher_encrypt_block(const cartdump_payload_cipher* context, uint32_t* left,
                                                uint32_t* right);
CARTDUMP_API void cartdump_cipher_decrypt_block(const cartdump_payload_cipher* context, uint32_t* left,
                                                uint32_t* right);
/* Whole 8-byte blocks of buffer in place, with a context of the caller's. */
CARTDUMP_API void cartdump_cipher_encrypt_bytes(const cartdump_payload_cipher* context, uint8_t* buffer,
                                                uint32_t length);
CARTDUMP_API void cartdump_cipher_decrypt_bytes(const cartdump_payload_cipher* context, uint8_t* buffer,
                                                uint32_t length);
/* Keys the process-wide cipher (the one the scrambled writes use) with key_length bytes, or 8. */
CARTDUMP_API void cartdump_cipher_set_key(const uint8_t* key, uint32_t key_length);
CARTDUMP_API void cartdump_cipher_set_key8(const uint8_t* key);
/* Whole 8-byte blocks of buffer in place, with the process-wide cipher. */
CARTDUMP_API void cartdump_cipher_encrypt_buffer(uint8_t* buffer, uint32_t length);
CARTDUMP_API void cartdump_cipher_decrypt_buffer(uint8_t* buffer, uint32_t length);

/* Reads the identity block: "NES" in its first three bytes keys the cipher with the DeviceId,
 * anything else turns on XOR mode with the block's bytes 512-519. */
CARTDUMP_API void cartdump_scrambling_select(void);
/* Keys the cipher with the DeviceId, reading nothing from the reader. */
CARTDUMP_API void cartdump_cipher_key_from_device_id(void);
/* Scrambles the 8 bytes at payload in place: XOR in XOR mode, else Blowfish. */
CARTDUMP_API void cartdump_scramble_payload_head(uint8_t* payload);
/* Copies the process-wide scrambling state into state. */
CARTDUMP_API void cartdump_get_scrambling_state(cartdump_scrambling_state* state);

/* CRC-32 of IEEE 802.3 (as in zlib), continued from crc; cartdump_crc32_ieee starts from 0. */
CARTDUMP_API uint32_t cartdump_crc32_update(uint32_t crc, const uint8_t* data, uint32_t length);
CARTDUMP_API uint32_t cartdump_crc32_ieee(const uint8_t* data, uint32_t length);
/* True when every one of the length bytes is 0xFF (so also for length 0). */
CARTDUMP_API bool cartdump_is_all_ff(const uint8_t* data, uint32_t length);

/* ---- Flash identification ----------------------------------------------------------------------
 * A CFI query block is at least CARTDUMP_CFI_QUERY_BLOCK_SIZE bytes, read in 16-bit words. */

#define CARTDUMP_CFI_QUERY_BLOCK_SIZE 80
#define CARTDUMP_FLASH_ID_SIZE 4

/* Words high byte first (00 51 00 52 00 59 at 32-37, the size code n at 79): 2^n bytes for n of 19
 * to 28, else 0. */
CARTDUMP_API uint32_t cartdump_cfi_device_size_be(const uint8_t* query);
/* Words low byte first (size code at 78); bytes 33, 35 and 37 of the caller's block are cleared
 * first, and stay so. */
CARTDUMP_API uint32_t cartdump_cfi_device_size_le(uint8_t* query);
/* True for the known codes 00 01 22 7E and 01 01 7E 7E. */
CARTDUMP_API bool cartdump_flash_id_is_known(const uint8_t* id);

/* ---- Image functions: byte orders ---------------------------------------------------------------
 * An N64 image comes in one of four byte orders, told apart by its first byte:
 *   big 80 37 12 40, byteswapped 37 80 40 12, little 40 12 37 80, wordswapped 12 40 80 37. */

typedef enum cartdump_rom_byte_order {
  CARTDUMP_ROM_ORDER_BIG = 0,
  CARTDUMP_ROM_ORDER_BYTESWAPPED = 1,
  CARTDUMP_ROM_ORDER_LITTLE = 2,
  CARTDUMP_ROM_ORDER_WORDSWAPPED = 3,
  CARTDUMP_ROM_ORDER_UNKNOWN = 4
} cartdump_rom_byte_order;

/* The order marked by byte 0 of the length bytes at start; unknown when length is 0 or it marks
 * none. */
CARTDUMP_API cartdump_rom_byte_order cartdump_rom_byte_order_of(const uint8_t* start, uint32_t length);
/* "big", "byteswapped", "little", "wordswapped" or "unknown". */
CARTDUMP_API const char* cartdump_rom_byte_order_name(cartdump_rom_byte_order order);
/* Rearranges whole 32-bit words between big order and order, in place; the same call converts
 * either way. The length % 4 bytes after the last word stay as they are. */
CARTDUMP_API void cartdump_rom_convert_order(uint8_t* data, uint32_t length, cartdump_rom_byte_order order);

/* ---- Image functions: the header (the first 0x40 bytes of the big-order image) ----------------- */

#define CARTDUMP_ROM_HEADER_SIZE 0x40
#define CARTDUMP_ROM_TITLE_CAPACITY 61   /* 20 JIS X 0201 bytes as UTF-8, and a NUL */
#define CARTDUMP_ROM_GAME_ID_CAPACITY 13 /* 4 bytes as UTF-8, and a NUL */

typedef struct cartdump_rom_header {
  uint32_t entry_point; /* 0x08 */
  uint32_t crc1;        /* 0x10, the boot-code checksum's words */
  uint32_t crc2;        /* 0x14 */
  char title[CARTDUMP_ROM_TITLE_CAPACITY]; /* 0x20, UTF-8, trailing spaces and NULs left out */
  uint32_t title_length;                   /* bytes, without the NUL */
  char game_id[CARTDUMP_ROM_GAME_ID_CAPACITY]; /* 0x3B */
  uint32_t game_id_length;
  uint8_t region;  /* the byte at 0x3E */
  uint8_t version; /* the byte at 0x3F */
} cartdump_rom_header;

/* Reads the header from the first length bytes of a big-order image. Returns 1, or 0 when length is
 * below 0x40 (the header is then all zero). */
CARTDUMP_API int cartdump_rom_read_header(const uint8_t* start, uint32_t length, cartdump_rom_header* header);
/* The region a game id's last byte names ("North America", "Japan", ...), "unknown" for others. */
CARTDUMP_API const char* cartdump_rom_region_name(uint8_t code);
/* count bytes of JIS X 0201 text as UTF-8 into out (at most capacity - 1 bytes and a NUL); returns
 * the bytes written before the NUL. */
CARTDUMP_API uint32_t cartdump_rom_text_utf8(const uint8_t* bytes, uint32_t count, char* out, uint32_t capacity);

/* ---- Image functions: the boot code and its checksum ------------------------------------------- */

/* All of the image's start that the checksum reads. */
#define CARTDUMP_ROM_START_LENGTH 0x3FF000

typedef enum cartdump_rom_cic {
  CARTDUMP_ROM_CIC_UNKNOWN = 0,
  CARTDUMP_ROM_CIC_6101 = 1,
  CARTDUMP_ROM_CIC_6102 = 2,
  CARTDUMP_ROM_CIC_7102 = 3,
  CARTDUMP_ROM_CIC_6103 = 4,
  CARTDUMP_ROM_CIC_6105 = 5,
  CARTDUMP_ROM_CIC_6106 = 6,
  CARTDUMP_ROM_CIC_5101 = 7
} cartdump_rom_cic;

typedef enum cartdump_rom_checksum_family {
  CARTDUMP_ROM_FAMILY_NONE = 0,
  CARTDUMP_ROM_FAMILY_6102 = 1,
  CARTDUMP_ROM_FAMILY_6103 = 2,
  CARTDUMP_ROM_FAMILY_6105 = 3,
  CARTDUMP_ROM_FAMILY_6106 = 4,
  CARTDUMP_ROM_FAMILY_5101 = 5
} cartdump_rom_checksum_family;

typedef enum cartdump_rom_check_state {
  CARTDUMP_ROM_CHECK_TOO_SHORT = 0,
  CARTDUMP_ROM_CHECK_MATCHES = 1,
  CARTDUMP_ROM_CHECK_DIFFERS = 2
} cartdump_rom_check_state;

typedef struct cartdump_rom_check_result {
  uint8_t cic;             /* cartdump_rom_cic: the boot code as given */
  uint8_t matched;         /* cartdump_rom_checksum_family whose words equal the header's */
  uint8_t computed_family; /* cartdump_rom_checksum_family of the computed words; none when too short */
  uint8_t state;           /* cartdump_rom_check_state */
  uint32_t crc1_computed;
  uint32_t crc2_computed;
} cartdump_rom_check_result;

/* The boot code in the first length bytes of a big-order image, by the MD5 of bytes 0x40-0xFFF. */
CARTDUMP_API cartdump_rom_cic cartdump_rom_cic_of(const uint8_t* start, uint32_t length);
/* The computation a boot code uses. */
CARTDUMP_API cartdump_rom_checksum_family cartdump_rom_cic_family(cartdump_rom_cic cic);
/* "6101", ...; and the boot codes it stands for, "6102/7101", ...; NULL for unknown. */
CARTDUMP_API const char* cartdump_rom_cic_name(cartdump_rom_cic cic);
CARTDUMP_API const char* cartdump_rom_cic_label(cartdump_rom_cic cic);
/* "6102", ...; and the boot codes it serves, "6101/6102/7101/7102", ...; NULL for none. */
CARTDUMP_API const char* cartdump_rom_family_name(cartdump_rom_checksum_family family);
CARTDUMP_API const char* cartdump_rom_family_label(cartdump_rom_checksum_family family);
/* The family's two words over the first length bytes of a big-order image. Returns 1, or 0 when
 * the image is too short or the family is none (the words are then 0). */
CARTDUMP_API int cartdump_rom_checksum(cartdump_rom_checksum_family family, const uint8_t* start, uint32_t length,
                                       uint32_t* crc1, uint32_t* crc2);
/* Checks the header's words of a big-order image whose boot code is cic: a known boot code decides
 * the computation, an unknown one is tried against each in turn. */
CARTDUMP_API void cartdump_rom_check(const uint8_t* start, uint32_t length, cartdump_rom_cic cic,
                                     cartdump_rom_check_result* check);

/* ---- Image functions: hashes ------------------------------------------------------------------- */

typedef struct cartdump_rom_hashes {
  uint32_t crc32;
  uint8_t md5[16];
  uint8_t sha1[20];
  uint8_t sha256[32];
} cartdump_rom_hashes;

/* CRC-32, MD5, SHA-1 and SHA-256 of length bytes. Returns 1, or 0 when the digests could not be
 * had (they are then zero). */
CARTDUMP_API int cartdump_rom_hashes_of(const uint8_t* data, uint32_t length, cartdump_rom_hashes* hashes);

/* ---- Image functions: the cartridge catalogue (the mupen64plus ini) ---------------------------- */

typedef struct cartdump_rom_catalogue cartdump_rom_catalogue;

typedef enum cartdump_rom_status {
  CARTDUMP_ROM_STATUS_LISTED = 0,
  CARTDUMP_ROM_STATUS_VERIFIED = 1,
  CARTDUMP_ROM_STATUS_ALTERNATE = 2,
  CARTDUMP_ROM_STATUS_PIRATE = 3,
  CARTDUMP_ROM_STATUS_FIXED = 4,
  CARTDUMP_ROM_STATUS_TRAINER = 5,
  CARTDUMP_ROM_STATUS_HACK = 6,
  CARTDUMP_ROM_STATUS_OVERDUMP = 7,
  CARTDUMP_ROM_STATUS_BAD = 8,
  CARTDUMP_ROM_STATUS_UNCONFIRMED = 9 /* a match by the header's CRC pair alone */
} cartdump_rom_status;

typedef enum cartdump_rom_match_kind {
  CARTDUMP_ROM_MATCH_NONE = 0,
  CARTDUMP_ROM_MATCH_MD5 = 1,
  CARTDUMP_ROM_MATCH_CRC = 2
} cartdump_rom_match_kind;

/* The fields a section gave or inherited, bits of cartdump_rom_catalogue_entry.fields. */
#define CARTDUMP_ROM_FIELD_MD5 0x01
#define CARTDUMP_ROM_FIELD_NAME 0x02
#define CARTDUMP_ROM_FIELD_CRC 0x04
#define CARTDUMP_ROM_FIELD_SAVE_TYPE 0x08
#define CARTDUMP_ROM_FIELD_PLAYERS 0x10
#define CARTDUMP_ROM_FIELD_RUMBLE 0x20
#define CARTDUMP_ROM_FIELD_REF 0x40

/* One section. name and save_type point into the catalogue (not NUL-terminated: use the lengths)
 * and stay valid until it is freed. */
typedef struct cartdump_rom_catalogue_entry {
  uint8_t md5[16];
  uint8_t ref_md5[16];
  const char* name;
  uint32_t name_length;
  const char* save_type;
  uint32_t save_type_length;
  uint32_t crc1;
  uint32_t crc2;
  uint8_t players;
  uint8_t rumble;
  uint8_t fields;
} cartdump_rom_catalogue_entry;

typedef struct cartdump_rom_catalogue_match {
  uint8_t by;     /* cartdump_rom_match_kind */
  uint8_t status; /* cartdump_rom_status */
  int32_t entry;  /* index of the matching section; -1 when none */
} cartdump_rom_catalogue_match;

/* Reads a catalogue from length bytes of text and resolves its RefMD5 chains. NULL when there is no
 * memory for it; free it with cartdump_rom_catalogue_free. */
CARTDUMP_API cartdump_rom_catalogue* cartdump_rom_catalogue_parse(const char* text, uint32_t length);
CARTDUMP_API void cartdump_rom_catalogue_free(cartdump_rom_catalogue* catalogue);
/* The number of sections. */
CARTDUMP_API uint32_t cartdump_rom_catalogue_size(const cartdump_rom_catalogue* catalogue);
/* Section index into entry. Returns 1, or 0 when there is none at index. */
CARTDUMP_API int cartdump_rom_catalogue_entry_at(const cartdump_rom_catalogue* catalogue, uint32_t index,
                                                 cartdump_rom_catalogue_entry* entry);
/* Looks up an image by its MD5 (16 bytes), then, when crc_pair (the header's two words) is not
 * NULL, by the CRC pair. Returns the kind of match. */
CARTDUMP_API cartdump_rom_match_kind cartdump_rom_catalogue_lookup(const cartdump_rom_catalogue* catalogue,
                                                                   const uint8_t* md5, const uint32_t* crc_pair,
                                                                   cartdump_rom_catalogue_match* match);
/* The status the tags of a name give; and its name ("verified", "bad", ...). */
CARTDUMP_API cartdump_rom_status cartdump_rom_status_of_name(const char* name, uint32_t length);
CARTDUMP_API const char* cartdump_rom_status_name(cartdump_rom_status status);

/* ---- Image functions: the report --------------------------------------------------------------- */

typedef struct cartdump_rom_report {
  uint64_t size;
  uint8_t order;         /* cartdump_rom_byte_order the image came in */
  uint8_t has_header;    /* the image holds the whole header; header is all zero otherwise */
  uint8_t has_catalogue; /* a catalogue was given */
  uint8_t suspect;       /* the checksum differs, or the catalogue lists the MD5 as bad or overdump */
  cartdump_rom_header header;
  cartdump_rom_check_result check;
  cartdump_rom_hashes hashes;
  cartdump_rom_catalogue_match catalogue;
} cartdump_rom_report;

/* What is known of a whole image of size bytes held in memory, in any of the four byte orders (byte
 * 0 tells which; an image that marks none is read as big order): header, boot code and checksum,
 * hashes and, when catalogue is not NULL, its entry. All of it is taken from the big-order image,
 * so the four orders of one image give one report but for the order, as n64dump --info gives it.
 * Returns report->suspect (0 or 1), or -1 when there was no memory to build it. */
CARTDUMP_API int cartdump_rom_report_of(const uint8_t* image, uint64_t size, const cartdump_rom_catalogue* catalogue,
                                        cartdump_rom_report* report);

#ifdef __cplusplus
}
#endif

#endif /* CARTDUMP_CARTDUMP_H */
