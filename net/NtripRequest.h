// The requests a network client port sends to an NTRIP caster, built into a
// caller's buffer without allocation.
#pragma once

#include <cstddef>
#include <cstdint>

// The alarm of a caster port of 0 (nothing listens there).
inline constexpr uint32_t kAlarmInvalidCasterPort = 75;

// The longest request a link sends (the request buffer's size).
inline constexpr size_t kNtripRequestMax = 995;

inline constexpr const char* kNtripClientAgent = "NTRIP GNSSGSM";
inline constexpr const char* kNtripServerAgent = "NTRIP Server TQ500";
inline constexpr const char* kNtripAgentVersion = "1.0";

// Base64 (standard alphabet, "=" padding, no line breaks) of the bytes, NUL
// terminated: the text's length, or 0 when it does not fit `size`.
size_t Base64Encode(const uint8_t* data, size_t length, char* out, size_t size);

// "GET / HTTP/1.0 ..." asking for the source table: its length, 0 when it
// does not fit.
size_t BuildSourceTableRequest(char* out, size_t size);

// The client's mount-point request with the Basic authorisation of
// "<login>:<password>": its length, or 0 when it would not fit (the caller
// logs "Username and/or password too long"). The buffer then holds the
// credentials: clear it after use.
size_t BuildMountPointRequest(const char* mountPoint, const char* login, const char* password, char* out,
                              size_t size);

// The server's "SOURCE <password> /<mount point>" request: its length, or 0.
size_t BuildServerRequest(const char* password, const char* mountPoint, char* out, size_t size);

// Overwrites a buffer that held a secret (not optimised away).
void ClearSecret(void* buffer, size_t size);
