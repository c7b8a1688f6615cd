/*
 * Computes SHA-1 and, from it, MySQL's native password hash: '*' and 40 uppercase hex digits of
 * the digest of the password's digest. An empty password is hashed like any other.
 */
#include "mysql/password_hash.h"

namespace dornis {

namespace {

// `bits` must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

}  // namespace

std::array<uint8_t, 20> Sha1(std::string_view data) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  // The message, a 1 bit, zeros, and its length in bits (64 bits, big
  // endian), in blocks of 64 bytes.
  std::string message(data);
  // For 3 bytes of data this is 24, and 0x80, 52 zeros and the 8 length bytes fill one block. With
  // 56 bytes the length no longer fits, so padding runs on into a second block.
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  message.push_back(static_cast<char>(0x80));
  while (message.size() % 64 != 56) message.push_back('\0');
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<char>(bits >> (i * 8)));

  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + i * 4);
      w[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    for (int i = 16; i < 80; ++i) {
      w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t t = RotateLeft(a, 5) + f + e + k + w[i];
      // The shift runs from `e` back to `a`, so each value is read before it is overwritten; `t`
      // needs the old ones and comes first.
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<uint8_t, 20> digest;
  for (int i = 0; i < 20; ++i) {
    digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - (i % 4) * 8));
  }
  return digest;
}

std::string NativePasswordHash(std::string_view password) {
  const std::array<uint8_t, 20> once = Sha1(password);
  // The second pass takes the 20 raw bytes, not their hex text; hashing the text would give a
  // different result.
  const std::array<uint8_t, 20> twice =
      Sha1(std::string_view(reinterpret_cast<const char*>(once.data()), once.size()));
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "*";
  for (uint8_t byte : twice) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

}  // namespace dornis
