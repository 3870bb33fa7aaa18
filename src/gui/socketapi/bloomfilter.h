// SPDX-License-Identifier: GPL-2.0-or-later
// The directories one file-manager client has asked about, as a 1024-bit Bloom filter: it may
// say yes for a directory never asked about, never no for one that was. Each socket listener
// owns one; bits are never cleared.
#pragma once

#include <QtGlobal>

#include <bitset>

namespace SKV {

class BloomFilter
{
public:
    void storeHash(uint hash)
    {
        _bits.set(lowBit(hash));
        _bits.set(highBit(hash));
    }

    bool isHashMaybeStored(uint hash) const { return _bits.test(lowBit(hash)) && _bits.test(highBit(hash)); }

private:
    static constexpr uint bitCount = 1024;
    static constexpr uint mask = bitCount - 1;
    static uint lowBit(uint hash) { return hash & mask; }
    static uint highBit(uint hash) { return (hash >> 16) & mask; }

    std::bitset<bitCount> _bits;
};

} // namespace SKV
