// The C interface of the cartridge command library: the command groups, the payload scrambling with
// Blowfish, CRC-32 and the blank-chunk test, and flash identification. Each function hands its
// arguments to the library's operation of the same name.
#include <cstring>

#include "cartdump/cartdump.h"
#include "carts/cipher.h"
#include "carts/flash_id.h"
#include "carts/group_07.h"
#include "carts/group_0e.h"
#include "carts/group_0f.h"
#include "carts/group_10.h"
#include "carts/group_11.h"
#include "carts/group_13.h"
#include "carts/group_14.h"
#include "carts/scrambling.h"

namespace lib = cartdump;

// Each check ties a constant the C header publishes to the library's own, so a caller who sizes
// buffers or computes addresses from the header uses the library's values; any difference stops
// the build.
static_assert(CARTDUMP_N64_ROM_BASE == lib::kN64RomBase);
// The group 0x0E list capacity the header names is the library's. The count parameter of
// cartdump_g0e_read_with_list is only 8 bits wide, so it cannot name more than 255 entries
// whatever this capacity is.
static_assert(CARTDUMP_G0E_LIST_CAPACITY == lib::kListCapacity);
// The group 0x14 limits on entries and block length that callers see in the header are the ones
// the library is built with.
static_assert(CARTDUMP_G14_MAX_ENTRIES == lib::kG14MaxEntries && CARTDUMP_G14_MAX_BLOCK == lib::kG14MaxBlock);
// The CFI query block and flash ID sizes in the header match the library's, so buffers a caller
// sizes from the header have the sizes the library declares for the flash identification
// functions.
static_assert(CARTDUMP_CFI_QUERY_BLOCK_SIZE == lib::kCfiQueryBlockSize && CARTDUMP_FLASH_ID_SIZE == lib::kFlashIdSize);

namespace {

// The caller's context and the library's hold the same words in the same order; they are copied
// field by field rather than reinterpreted.
static_assert(sizeof(cartdump_payload_cipher::p) == sizeof(lib::PayloadCipher::p));
// The library's box array and the C struct's box array must have the same total size. The loops
// below take the box count from the library's array and the width of each box from the C struct.
static_assert(sizeof(cartdump_payload_cipher::s) == sizeof(lib::PayloadCipher::s));

// Builds a library context from the caller's struct. The P words go over in one copy, then each S
// box goes over on its own, because each library box is a separate container reached through its
// own data().
lib::PayloadCipher from_c(const cartdump_payload_cipher& c) {
  lib::PayloadCipher context;
  std::memcpy(context.p.data(), c.p, sizeof c.p);
  // The box count comes from the library's std::array. With the size checks above, the bytes
  // copied equal the caller's S array.
  for (size_t box = 0; box < context.s.size(); ++box) {
    std::memcpy(context.s[box].data(), c.s[box], sizeof c.s[box]);
  }
  // The context is returned by value. Each cipher call below works on this fresh copy, so the
  // caller's const struct is never written by encrypt or decrypt.
  return context;
}

// The reverse of from_c: it writes a library context into the caller's struct box by box.
// cartdump_cipher_init uses it to hand back the schedule it has just keyed.
void to_c(const lib::PayloadCipher& context, cartdump_payload_cipher& c) {
  std::memcpy(c.p, context.p.data(), sizeof c.p);
  for (size_t box = 0; box < context.s.size(); ++box) {
    std::memcpy(c.s[box], context.s[box].data(), sizeof c.s[box]);
  }
}

}  // namespace

extern "C" {

// Group 0x10 ------------------------------------------------------------------------------------------

int cartdump_n64_init(void) { return lib::n64_init(); }
// Group 0x10 takes 32-bit addresses. The int the library returns reaches the caller unchanged, and
// this layer adds no status of its own.
int cartdump_n64_address_command(uint32_t address) { return lib::n64_address_command(address); }
// The 16-bit word is the library's return value itself. No separate failure result exists at this
// level.
uint16_t cartdump_n64_read_word(uint32_t address) { return lib::n64_read_word(address); }
// Returns the library's 32-bit count as it is. Destination and length go through untouched.
uint32_t cartdump_n64_read(uint32_t address, uint8_t* destination, uint32_t length) {
  return lib::n64_read(address, destination, length);
}
// A single 16-bit word write. The block form below takes a byte pointer and a count instead.
int cartdump_n64_write_word(uint32_t address, uint16_t value) { return lib::n64_write_word(address, value); }
int cartdump_n64_write(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::n64_write(address, source, count);
}

// Group 0x07 ------------------------------------------------------------------------------------------

int cartdump_g07_init(void) { return lib::g07_init(); }
// Group 0x07 reads single bytes at 32-bit addresses, and the block read returns the library's
// count.
uint8_t cartdump_g07_read_byte(uint32_t address) { return lib::g07_read_byte(address); }
uint32_t cartdump_g07_read(uint32_t address, uint8_t* destination, uint32_t length) {
  return lib::g07_read(address, destination, length);
}

// Group 0x0E ------------------------------------------------------------------------------------------

int cartdump_g0e_init_scrambling(void) { return lib::g0e_init_scrambling(); }
// Group 0x0E addresses are 16 bits here. A wider value passed from C is converted to uint16_t at
// the call, so only its low 16 bits reach the library.
uint8_t cartdump_g0e_read_byte_04(uint16_t address) { return lib::g0e_read_byte_04(address); }
uint8_t cartdump_g0e_read_byte_07(uint16_t address) { return lib::g0e_read_byte_07(address); }
// The byte writes numbered 05, 06 and 08 share one shape (address, value) and differ only in the
// library operation they reach.
int cartdump_g0e_write_byte_05(uint16_t address, uint8_t value) { return lib::g0e_write_byte_05(address, value); }
int cartdump_g0e_write_byte_06(uint16_t address, uint8_t value) { return lib::g0e_write_byte_06(address, value); }
int cartdump_g0e_write_byte_08(uint16_t address, uint8_t value) { return lib::g0e_write_byte_08(address, value); }
// Length is 16 bits for this group's block reads, so one call covers at most 65535 bytes, while
// the result is 32 bits wide.
uint32_t cartdump_g0e_read_04(uint16_t address, uint8_t* destination, uint16_t length) {
  return lib::g0e_read_04(address, destination, length);
}
uint32_t cartdump_g0e_read_07(uint16_t address, uint8_t* destination, uint16_t length) {
  return lib::g0e_read_07(address, destination, length);
}
// The entry addresses and entry values go to the library as two separate arrays, together with an
// 8-bit count.
uint32_t cartdump_g0e_read_with_list(uint16_t address, uint8_t* destination, uint16_t length,
                                     const uint16_t* entry_addresses, const uint8_t* entry_values, uint8_t count) {
  return lib::g0e_read_with_list(address, destination, length, entry_addresses, entry_values, count);
}
int cartdump_g0e_write_05(uint16_t address, const uint8_t* source, uint16_t count) {
  return lib::g0e_write_05(address, source, count);
}
int cartdump_g0e_write_08(uint16_t address, const uint8_t* source, uint16_t count) {
  return lib::g0e_write_08(address, source, count);
}
// Both scrambled writes take the plain source bytes. Any scrambling is done inside the library
// operation.
int cartdump_g0e_write_scrambled_09(uint16_t address, const uint8_t* source, uint16_t count) {
  return lib::g0e_write_scrambled_09(address, source, count);
}
int cartdump_g0e_write_scrambled_0a(uint16_t address, const uint8_t* source, uint16_t count) {
  return lib::g0e_write_scrambled_0a(address, source, count);
}
// The skip-blank write takes the same arguments as the plain writes. Which chunks count as blank
// is decided by the library.
int cartdump_g0e_write_skip_blank(uint16_t address, const uint8_t* source, uint16_t count) {
  return lib::g0e_write_skip_blank(address, source, count);
}
// The four 16-bit values are passed in the order given.
int cartdump_g0e_set_values(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth) {
  return lib::g0e_set_values(first, second, third, fourth);
}
// Takes no argument and returns the library's status byte directly.
uint8_t cartdump_g0e_read_status(void) { return lib::g0e_read_status(); }

// Group 0x0F ------------------------------------------------------------------------------------------

int cartdump_g0f_init(void) { return lib::g0f_init(); }
// Group 0x0F uses 32-bit addresses and lengths throughout.
uint8_t cartdump_g0f_read_byte(uint32_t address) { return lib::g0f_read_byte(address); }
uint32_t cartdump_g0f_read(uint32_t address, uint8_t* destination, uint32_t length) {
  return lib::g0f_read(address, destination, length);
}
int cartdump_g0f_write_byte(uint32_t address, uint8_t value) { return lib::g0f_write_byte(address, value); }
int cartdump_g0f_write_05(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g0f_write_05(address, source, count);
}
int cartdump_g0f_write_06(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g0f_write_06(address, source, count);
}
int cartdump_g0f_write_0a(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g0f_write_0a(address, source, count);
}
// The 09 variants are separate library operations from the plain byte and block reads above, with
// the same arguments.
uint8_t cartdump_g0f_read_byte_09(uint32_t address) { return lib::g0f_read_byte_09(address); }
uint32_t cartdump_g0f_read_09(uint32_t address, uint8_t* destination, uint32_t length) {
  return lib::g0f_read_09(address, destination, length);
}
int cartdump_g0f_write_byte_0a(uint32_t address, uint8_t value) { return lib::g0f_write_byte_0a(address, value); }
// The two erase calls return nothing, unlike the writes, so no status reaches the caller from
// them.
void cartdump_g0f_erase_chip(void) { lib::g0f_erase_chip(); }
void cartdump_g0f_erase_sector(uint32_t sector_address) { lib::g0f_erase_sector(sector_address); }

// Group 0x11 ------------------------------------------------------------------------------------------

int cartdump_g11_init(void) { return lib::g11_init(); }
// Group 0x11 writes return the library's int. Reads return the byte or the count.
int cartdump_g11_write_byte(uint32_t address, uint8_t value) { return lib::g11_write_byte(address, value); }
int cartdump_g11_write(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g11_write(address, source, count);
}
uint8_t cartdump_g11_read_byte(uint32_t address) { return lib::g11_read_byte(address); }
uint32_t cartdump_g11_read(uint32_t address, uint8_t* destination, uint32_t length) {
  return lib::g11_read(address, destination, length);
}
// Both sequences take no arguments and return nothing.
void cartdump_g11_sequence_a(void) { lib::g11_sequence_a(); }
void cartdump_g11_sequence_b(void) { lib::g11_sequence_b(); }

// Group 0x13 ------------------------------------------------------------------------------------------

int cartdump_g13_init(void) { return lib::g13_init(); }
// Group 0x13 reads 16-bit words at 32-bit addresses, while its block read works in bytes.
uint16_t cartdump_g13_read_word(uint32_t address) { return lib::g13_read_word(address); }
uint32_t cartdump_g13_read(uint32_t address, uint8_t* destination, uint32_t length) {
  return lib::g13_read(address, destination, length);
}
// The word writes 05 and 06 differ only in the library operation they reach.
int cartdump_g13_write_word_05(uint32_t address, uint16_t value) { return lib::g13_write_word_05(address, value); }
int cartdump_g13_write_word_06(uint32_t address, uint16_t value) { return lib::g13_write_word_06(address, value); }
int cartdump_g13_write_05(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g13_write_05(address, source, count);
}
// As in group 0x0E, the scrambled and skip-blank writes take the same arguments as the plain
// write.
int cartdump_g13_write_scrambled(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g13_write_scrambled(address, source, count);
}
int cartdump_g13_write_skip_blank(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g13_write_skip_blank(address, source, count);
}

// Group 0x14 ------------------------------------------------------------------------------------------

int cartdump_g14_init(void) { return lib::g14_init(); }
// The value variant takes one extra byte. Otherwise it stands beside the plain command 02.
int cartdump_g14_command_02(void) { return lib::g14_command_02(); }
int cartdump_g14_command_02_value(uint8_t value) { return lib::g14_command_02_value(value); }
uint8_t cartdump_g14_read_byte(uint32_t address) { return lib::g14_read_byte(address); }
uint32_t cartdump_g14_read(uint32_t address, uint8_t* destination, uint32_t length) {
  return lib::g14_read(address, destination, length);
}
int cartdump_g14_write_byte(uint32_t address, uint8_t value) { return lib::g14_write_byte(address, value); }
// Entry addresses here are 32 bits, unlike group 0x0E's 16-bit list, and the count is again 8
// bits.
int cartdump_g14_write_list(const uint32_t* entry_addresses, const uint8_t* entry_values, uint8_t count) {
  return lib::g14_write_list(entry_addresses, entry_values, count);
}
// Selector and bank come before the address. write_05 takes a 32-bit address and count, and
// write_block below narrows both address and length to 16 bits.
int cartdump_g14_write_05(uint8_t selector, uint8_t bank, uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g14_write_05(selector, bank, address, source, count);
}
int cartdump_g14_write_block(uint8_t selector, uint8_t bank, uint16_t address, const uint8_t* source,
                             uint16_t length) {
  return lib::g14_write_block(selector, bank, address, source, length);
}
// The byte the library returns for the selector is passed back unchanged.
uint8_t cartdump_g14_command_07(uint8_t selector) { return lib::g14_command_07(selector); }
int cartdump_g14_write_08(uint32_t address, const uint8_t* source, uint32_t count) {
  return lib::g14_write_08(address, source, count);
}
// The exchanged byte goes in as value, and the library's result comes back as the return value.
uint8_t cartdump_g14_exchange_2400(uint8_t value) { return lib::g14_exchange_2400(value); }
// Both checks return C bool straight from the library.
bool cartdump_g14_wait_for_star(void) { return lib::g14_wait_for_star(); }
bool cartdump_g14_check_exchange(void) { return lib::g14_check_exchange(); }

// Scrambling, Blowfish, CRC-32, blank chunks ------------------------------------------------------------

void cartdump_cipher_init(cartdump_payload_cipher* context, const uint8_t* key, uint32_t key_length) {
  // Keys a local library context first. The caller's struct is written only once cipher_init has
  // returned.
  lib::PayloadCipher keyed;
  lib::cipher_init(&keyed, key, key_length);
  // The whole keyed schedule (P words and every S box) is copied out to the caller.
  to_c(keyed, *context);
}

void cartdump_cipher_encrypt_block(const cartdump_payload_cipher* context, uint32_t* left, uint32_t* right) {
  // Every block call copies the whole schedule out of the caller's struct first. Encrypting a long
  // buffer block by block repeats that copy each time, whereas the bytes functions make one copy
  // per buffer.
  const lib::PayloadCipher c = from_c(*context);
  // The library returns nothing, so the result comes back through left and right.
  lib::cipher_encrypt_block(&c, left, right);
}

void cartdump_cipher_decrypt_block(const cartdump_payload_cipher* context, uint32_t* left, uint32_t* right) {
  const lib::PayloadCipher c = from_c(*context);
  lib::cipher_decrypt_block(&c, left, right);
}

// One schedule copy serves the whole buffer. Buffer and length go to the library unchanged.
void cartdump_cipher_encrypt_bytes(const cartdump_payload_cipher* context, uint8_t* buffer, uint32_t length) {
  const lib::PayloadCipher c = from_c(*context);
  lib::cipher_encrypt_bytes(&c, buffer, length);
}

void cartdump_cipher_decrypt_bytes(const cartdump_payload_cipher* context, uint8_t* buffer, uint32_t length) {
  const lib::PayloadCipher c = from_c(*context);
  lib::cipher_decrypt_bytes(&c, buffer, length);
}

// These four take no context. The key they use is held in the library between calls, not in a
// cartdump_payload_cipher struct the caller owns.
void cartdump_cipher_set_key(const uint8_t* key, uint32_t key_length) { lib::cipher_set_key(key, key_length); }
void cartdump_cipher_set_key8(const uint8_t* key) { lib::cipher_set_key8(key); }
void cartdump_cipher_encrypt_buffer(uint8_t* buffer, uint32_t length) { lib::cipher_encrypt_buffer(buffer, length); }
void cartdump_cipher_decrypt_buffer(uint8_t* buffer, uint32_t length) { lib::cipher_decrypt_buffer(buffer, length); }

// Takes no arguments. cartdump_get_scrambling_state is how a caller sees the library's xor mode
// and key.
void cartdump_scrambling_select(void) { lib::scrambling_select(); }
void cartdump_cipher_key_from_device_id(void) { lib::cipher_key_from_device_id(); }
// Only a pointer is passed. How many bytes at the head the library touches is not set by this
// interface.
void cartdump_scramble_payload_head(uint8_t* payload) { lib::scramble_payload_head(payload); }

// Copies the library's xor_mode and xor_key into the caller's struct. It is a snapshot: later
// changes in the library do not reach a struct already filled.
void cartdump_get_scrambling_state(cartdump_scrambling_state* state) {
  // The caller's key array must be exactly the library's key size, so the memcpy below copies the
  // whole key and nothing past it.
  static_assert(sizeof state->xor_key == lib::kXorKeySize);
  state->xor_mode = lib::xor_mode;
  std::memcpy(state->xor_key, lib::xor_key.data(), sizeof state->xor_key);
}

// The running crc is passed in and the updated value returned, so a caller can feed data in
// several calls. crc32_ieee covers one buffer in a single call.
uint32_t cartdump_crc32_update(uint32_t crc, const uint8_t* data, uint32_t length) {
  return lib::crc32_update(crc, data, length);
}
uint32_t cartdump_crc32_ieee(const uint8_t* data, uint32_t length) { return lib::crc32_ieee(data, length); }
// Returns the library's bool for the given bytes and length.
bool cartdump_is_all_ff(const uint8_t* data, uint32_t length) { return lib::is_all_ff(data, length); }

// Flash identification -----------------------------------------------------------------------------------

uint32_t cartdump_cfi_device_size_be(const uint8_t* query) { return lib::cfi_device_size_be(query); }
uint32_t cartdump_cfi_device_size_le(uint8_t* query) { return lib::cfi_device_size_le(query); }
// The id pointer goes to the library as given, and its bool is returned unchanged.
bool cartdump_flash_id_is_known(const uint8_t* id) { return lib::flash_id_is_known(id); }

}  // extern "C"
