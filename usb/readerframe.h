#pragma once

#include <QtGlobal>

// The desk reader's frame, requests and replies alike: address (sent under
// mark parity, the rest under space parity), four bytes, status, one byte,
// length N, header CRC over bytes 0..7, N data bytes, data CRC (N > 0).
namespace ReaderFrame {
enum : int {
    address = 0,
    status = 5,
    length = 7,
    headerCrc = 8,
    data = 9,
    headerSize = 9
};
// The data CRC stands at offset data + N.
inline int dataCrc(int n) { return data + n; }
// 9 bytes when N = 0, N + 10 otherwise.
inline int frameSize(int n) { return n > 0 ? n + 10 : headerSize; }
// Address byte of a request.
constexpr uchar requestAddress = 0xFE;
}
