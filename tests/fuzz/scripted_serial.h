#ifndef ZOR_TESTS_FUZZ_SCRIPTED_SERIAL_H
#define ZOR_TESTS_FUZZ_SCRIPTED_SERIAL_H

// The chip's side of the bootloader port in the ROM bootloader harness
// (scripted_serial.cpp stands in for the port class there).

#include <cstdint>
#include <vector>

namespace scripted_serial {

// What the chip sends from now on, in reads whose sizes follow seed.
void Load(std::vector<uint8_t> bytes, uint32_t seed);

}  // namespace scripted_serial

#endif
