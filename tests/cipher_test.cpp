// Blowfish on PayloadCipher: the initial table, the published test vectors in this system's byte
// order, and the buffer operations.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "carts/cipher.h"
#include "tests/support/process_state.h"

namespace cartdump::test {
namespace {

// reset_scrambling_state runs before and after every test, so a key set through cipher_set_key or
// cipher_set_key8 in one test never reaches the next; TheAllZeroContextExchangesTheHalves sets no
// key and depends on this.
class Cipher : public ::testing::Test {
 protected:
  void SetUp() override { reset_scrambling_state(); }
  void TearDown() override { reset_scrambling_state(); }
};

// Reads two hex digits per byte, so "F0" gives {0xF0}; an odd trailing digit is dropped, and a
// non-hex pair makes std::stoul throw.
std::vector<uint8_t> bytes_of_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A published block (each half most significant byte first) in this system's buffer order: each
// 4-byte half reversed.
std::array<uint8_t, 8> buffer_order(uint64_t block) {
  // For 0x0123456789ABCDEF the left half 0x01234567 fills out[0..3] with 67 45 23 01 and the right
  // half fills out[4..7] with EF CD AB 89: each half is least significant byte first.
  std::array<uint8_t, 8> out{};
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(block >> (32 + 8 * i));
    out[4 + i] = static_cast<uint8_t>(block >> (8 * i));
  }
  return out;
}

// plain and cipher hold the left half in the upper 32 bits and the right half in the lower 32
// bits, as the tests below split them.
struct Vector {
  const char* key;  // hexadecimal key bytes
  uint64_t plain;
  uint64_t cipher;
};

const Vector kVectors[] = {
    {"0000000000000000", 0x0000000000000000, 0x4EF997456198DD78},
    {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
    {"3000000000000000", 0x1000000000000001, 0x7D856F9A613063F2},
    {"1111111111111111", 0x1111111111111111, 0x2466DD878B963C9D},
    {"0123456789ABCDEF", 0x1111111111111111, 0x61F9C3802281B096},
    {"FEDCBA9876543210", 0x0123456789ABCDEF, 0x0ACEAB0FC6A0A28D},
    {"7CA110454A1A6E57", 0x01A1D6D039776742, 0x59C68245EB05282B},
    // Keys of other lengths: taken cyclically.
    {"F0", 0xFEDCBA9876543210, 0xF9AD597C49DB005E},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", 0xFEDCBA9876543210, 0x05044B62FA52D080},
    // "abcdefghijklmnopqrstuvwxyz" enciphering "BLOWFISH".
    {"6162636465666768696A6B6C6D6E6F707172737475767778797A", 0x424C4F5746495348, 0x324ED0FEF413A203},
};

TEST_F(Cipher, InitialTableIsTheFractionOfPi) {
  EXPECT_EQ(kCipherInitialTable[0], 0x243F6A88u);
  EXPECT_EQ(kCipherInitialTable[1], 0x85A308D3u);
  EXPECT_EQ(kCipherInitialTable[18], 0xD1310BA6u) << "S0 follows the 18-word P-array";
}

// Each vector gets its own zero-initialised context keyed by cipher_init, and the halves are
// enciphered in place and then deciphered back, so both directions are checked against one key
// schedule.
TEST_F(Cipher, PublishedVectorsHoldOnTheHalves) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    const std::vector<uint8_t> key = bytes_of_hex(v.key);
    PayloadCipher context{};
    cipher_init(&context, key.data(), static_cast<uint32_t>(key.size()));
    uint32_t left = static_cast<uint32_t>(v.plain >> 32);
    uint32_t right = static_cast<uint32_t>(v.plain);
    cipher_encrypt_block(&context, &left, &right);
    EXPECT_EQ(left, static_cast<uint32_t>(v.cipher >> 32));
    EXPECT_EQ(right, static_cast<uint32_t>(v.cipher));
    cipher_decrypt_block(&context, &left, &right);
    EXPECT_EQ(left, static_cast<uint32_t>(v.plain >> 32));
    EXPECT_EQ(right, static_cast<uint32_t>(v.plain));
  }
}

// Here the shared context is keyed through cipher_set_key, and the 8-byte buffer is built with
// buffer_order, so this also checks how the buffer functions read and write each half.
TEST_F(Cipher, PublishedVectorsHoldInBufferOrderOnThePayloadCipher) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    const std::vector<uint8_t> key = bytes_of_hex(v.key);
    cipher_set_key(key.data(), static_cast<uint32_t>(key.size()));
    std::array<uint8_t, 8> buffer = buffer_order(v.plain);
    cipher_encrypt_buffer(buffer.data(), 8);
    EXPECT_EQ(buffer, buffer_order(v.cipher));
    cipher_decrypt_buffer(buffer.data(), 8);
    EXPECT_EQ(buffer, buffer_order(v.plain));
  }
}

// The expected block is the published vector for key FEDCBA9876543210, so counting the ninth byte
// 0x99 would change the key schedule and the result.
TEST_F(Cipher, SetKey8TakesExactlyEightBytes) {
  const std::vector<uint8_t> key = bytes_of_hex("FEDCBA987654321099");  // a ninth byte that must not count
  cipher_set_key8(key.data());
  std::array<uint8_t, 8> buffer = buffer_order(0x0123456789ABCDEF);
  cipher_encrypt_buffer(buffer.data(), 8);
  EXPECT_EQ(buffer, buffer_order(0x0ACEAB0FC6A0A28D));
}

TEST_F(Cipher, EncryptThenDecryptRestoresEveryBlock) {
  // A fixed seed keeps the 64 bytes, and so any failing block, the same from run to run; each
  // 32-bit draw is cut to its low byte.
  std::mt19937 random(7);
  const std::array<uint8_t, 8> key{0x43, 0x41, 0x52, 0x54, 0x53, 0x49, 0x4D, 0x01};
  cipher_set_key8(key.data());
  std::vector<uint8_t> data(64);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> buffer = data;
  cipher_encrypt_buffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
  for (size_t k = 0; k < data.size(); k += 8) {
    // Every one of the eight 8-byte blocks has to change, so a block the buffer loop skipped would
    // fail here.
    EXPECT_FALSE(std::equal(data.begin() + k, data.begin() + k + 8, buffer.begin() + k)) << "block " << k / 8;
  }
  cipher_decrypt_buffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
  EXPECT_EQ(buffer, data);
}

TEST_F(Cipher, TheAllZeroContextExchangesTheHalves) {
  // No key is set, so the context left by SetUp is used; the expected result swaps the two 4-byte
  // halves, {1..8} becoming {5,6,7,8,1,2,3,4}.
  std::array<uint8_t, 8> buffer{1, 2, 3, 4, 5, 6, 7, 8};
  cipher_encrypt_buffer(buffer.data(), 8);
  EXPECT_EQ(buffer, (std::array<uint8_t, 8>{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST_F(Cipher, OnlyWholeBlocksAreTouched) {
  const std::array<uint8_t, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
  cipher_set_key8(key.data());
  std::array<uint8_t, 12> buffer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // A length of 11 holds one whole block, bytes 0 to 7; the 3 bytes after it, 8 to 10, must keep
  // their values.
  cipher_encrypt_buffer(buffer.data(), 11);
  EXPECT_EQ(buffer[8], 9);
  EXPECT_EQ(buffer[10], 11);
  EXPECT_NE(buffer[0], 1);
}

TEST_F(Cipher, AnEmptyKeyActsAsZeroBytes) {
  PayloadCipher empty{};
  // A null key of length 0 has to give the same P and S tables as eight zero bytes.
  cipher_init(&empty, nullptr, 0);
  const std::array<uint8_t, 8> zeros{};
  PayloadCipher zero{};
  cipher_init(&zero, zeros.data(), 8);
  EXPECT_EQ(empty.p, zero.p);
  EXPECT_EQ(empty.s, zero.s);
}

TEST_F(Cipher, KeyingReplacesTheWholeContext) {
  const std::array<uint8_t, 8> first{1, 1, 1, 1, 1, 1, 1, 1};
  const std::array<uint8_t, 8> second{2, 2, 2, 2, 2, 2, 2, 2};
  PayloadCipher fresh{};
  // Keying with first and then with second must leave payload_cipher equal to a fresh context
  // keyed only with second, so nothing from the first key stays in p or s.
  cipher_init(&fresh, second.data(), 8);
  cipher_set_key8(first.data());
  cipher_set_key8(second.data());
  EXPECT_EQ(payload_cipher.p, fresh.p);
  EXPECT_EQ(payload_cipher.s, fresh.s);
}

}  // namespace
}  // namespace cartdump::test
