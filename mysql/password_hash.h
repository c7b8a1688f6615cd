// The hash under which the server keeps a password for its
// mysql_native_password authentication, made here so that a statement that
// sets an account's password carries the hash, never the password itself:
// the statement is then harmless in the server's process list, its general
// and binary logs, and in any error text that echoes it.
#ifndef DORNIS_MYSQL_PASSWORD_HASH_H_
#define DORNIS_MYSQL_PASSWORD_HASH_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dornis {

// The SHA-1 digest of `data`.
std::array<uint8_t, 20> Sha1(std::string_view data);

// "*" and the upper-case hexadecimal SHA-1 of the SHA-1 of `password`: what
// the server's PASSWORD() gives under mysql_native_password, and what
// `IDENTIFIED WITH mysql_native_password AS '<hash>'` takes.
std::string NativePasswordHash(std::string_view password);

}  // namespace dornis

#endif  // DORNIS_MYSQL_PASSWORD_HASH_H_
