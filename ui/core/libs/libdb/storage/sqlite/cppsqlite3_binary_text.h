#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane::libdb::storage::sqlite {

// Converts binary data to a text free of NUL and quote bytes and back: the first
// byte is an offset e, every byte is written as byte - e, and the three values
// 0, 1 and 39 after that subtraction are escaped as 1,1 / 1,2 / 1,3.
class CppSQLite3BinaryText {
public:
    CppSQLite3BinaryText() = default;
    virtual ~CppSQLite3BinaryText() = default;

    void setBinary(const std::uint8_t* data, int length);
    void setEncoded(const char* text);
    // The encoded text, NUL-terminated.
    const char* getEncoded();
    // The decoded bytes; raises "Cannot decode binary" for a bad escape.
    const std::uint8_t* getBinary();
    int getBinaryLength();

private:
    std::vector<std::uint8_t> buffer;
    int binary_length = 0;
    int encoded_length = 0;
    bool is_encoded = false;
};

// The codec on its own; decode returns -1 for a bad escape.
int binary_encode(const std::uint8_t* in, int length, std::uint8_t* out);
int binary_decode(const std::uint8_t* in, std::uint8_t* out);

}  // namespace zorvane::libdb::storage::sqlite
