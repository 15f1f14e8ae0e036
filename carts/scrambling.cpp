/*
 * Chooses and applies the scrambling of a write's first 8 payload bytes. scrambling_select reads
 * the identity block and either turns on XOR mode with a key copied from it, or keys the cipher
 * with the DeviceId. scramble_payload_head then XORs with xor_key while xor_mode is 1 and runs the
 * cipher otherwise, so the selection or a keying comes before any scrambled write.
 */
#include "carts/scrambling.h"

#include <algorithm>
#include <cstring>

#include "link/device_link.h"
#include "link/device_state.h"

namespace cartdump {

uint8_t xor_mode = 0;
std::array<uint8_t, kXorKeySize> xor_key{};

namespace {

constexpr char kCipherMarker[] = {'N', 'E', 'S'};  // identity blocks that take Blowfish begin so

}  // namespace

void scrambling_select() {
  std::array<uint8_t, kIdentityBlockSize> block{};
  read_reply(kIdentityOffset, block.data(), kIdentityBlockSize);
  if (std::memcmp(block.data(), kCipherMarker, sizeof kCipherMarker) != 0) {
    xor_mode = 1;
    std::copy_n(block.begin() + kXorKeyOffset, kXorKeySize, xor_key.begin());
    return;
  }
  // The identity block's buffer is reused to hold the 16-byte DeviceId that keys the cipher.
  get_device_id(block.data(), 16);
  cipher_set_key8(block.data());
}

void cipher_key_from_device_id() {
  std::array<uint8_t, 16> key{};
  get_device_id(key.data(), key.size());
  cipher_set_key8(key.data());
}

void scramble_payload_head(uint8_t* payload) {
  if (xor_mode == 1) {
    for (uint32_t k = 0; k < kScrambledHeadSize; ++k) {
      payload[k] ^= xor_key[k];
    }
  } else {
    cipher_encrypt_buffer(payload, kScrambledHeadSize);
  }
}

bool is_all_ff(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (data[i] != 0xFF) {
      return false;
    }
  }
  return true;
}

}  // namespace cartdump
