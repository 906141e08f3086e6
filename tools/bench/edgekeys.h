#pragma once

// The edge key codes of an operator's database (testsupport::OperatorEdgeCodes),
// written out by hand: the three bytes of a key slot, least significant first,
// and the text the program writes of the code in each format (an import, an
// export with keys from codes; format 2 only up to 9,999,999). The benchmarks
// compare what the program wrote with these, not with its codecs.

namespace edgekeys {

struct EdgeKey {
    unsigned code;
    unsigned char bytes[3];
    const char* texts[4]; // TouchMemory, EM-Marin, Code, ten digits
};

inline constexpr EdgeKey edgeKeys[] = {
    {0x000001, {0x01, 0x00, 0x00}, {"0000000000000001", "000,00001", "1", "0000000001"}},
    {0x0000FF, {0xFF, 0x00, 0x00}, {"00000000000000ff", "000,00255", "255", "0000000255"}},
    {0x000100, {0x00, 0x01, 0x00}, {"0000000000000100", "000,00256", "256", "0000000256"}},
    {0x00FFFF, {0xFF, 0xFF, 0x00}, {"000000000000ffff", "000,65535", "65535", "0000065535"}},
    {0x010000, {0x00, 0x00, 0x01}, {"0000000000010000", "001,00000", "65536", "0000065536"}},
    {0x123456, {0x56, 0x34, 0x12}, {"0000000000123456", "018,13398", "1193046", "0001193046"}},
    {0x7FFFFF, {0xFF, 0xFF, 0x7F}, {"00000000007fffff", "127,65535", "8388607", "0008388607"}},
    {0x800000, {0x00, 0x00, 0x80}, {"0000000000800000", "128,00000", "8388608", "0008388608"}},
    {0x98967F, {0x7F, 0x96, 0x98}, {"000000000098967f", "152,38527", "9999999", "0009999999"}},
    {0xABCDEF, {0xEF, 0xCD, 0xAB}, {"0000000000abcdef", "171,52719", "11259375", "0011259375"}},
    {0xFEDCBA, {0xBA, 0xDC, 0xFE}, {"0000000000fedcba", "254,56506", "16702650", "0016702650"}},
    {0xFFFFFE, {0xFE, 0xFF, 0xFF}, {"0000000000fffffe", "255,65534", "16777214", "0016777214"}},
};

} // namespace edgekeys
