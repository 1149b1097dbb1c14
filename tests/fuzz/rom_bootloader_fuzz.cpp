// The ROM bootloader client's reading of the chip's responses: the
// acknowledgement pairs, the sized and summed response packets, and every
// query and flash step built on them, against a chip that answers with the
// input.
//
// Input: step (1 byte), seed of the read sizes (1 byte), an address and a
// count (8 bytes), then what the chip sends.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_serial.h"
#include "zor_lora/rom_bootloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  static SblCC2640 *sbl = [] {
    SblCC2640 *s = new SblCC2640("/nonexistent/ttyS2", "/nonexistent/ttyS1", "/nonexistent/slave.sh",
                                 "/nonexistent/master.sh");
    s->Init(1);
    return s;
  }();
  zor_fuzz::Input in(data, size);
  const uint8_t step = in.Byte();
  const uint8_t seed = in.Byte();
  const uint32_t address = in.U32();
  const uint32_t count = in.U32();
  scripted_serial::Load(in.Rest(), seed);
  sbl->m_flashsize = 0x20000;
  sbl->m_ramsize = 0x5000;

  switch (step % 14) {
    case 0: {
      bool ack = false;
      sbl->SendAutoBaud(ack);
      break;
    }
    case 1:
      sbl->Ping();
      break;
    case 2: {
      uint32_t status = 0;
      sbl->ReadStatus(&status);
      FUZZ_CHECK(status <= 0xFF);
      break;
    }
    case 3: {
      unsigned char id[4];
      sbl->ReadDeviceId(id);
      break;
    }
    case 4: {
      // Reads of up to 64 words, in the chip's chunks.
      const uint32_t units = count % 65;
      std::vector<uint32_t> words(units ? units : 1);
      sbl->ReadMemory32(address & ~3u, units, words.data());
      break;
    }
    case 5: {
      uint32_t flash = 0;
      sbl->ReadFlashSize(&flash);
      break;
    }
    case 6: {
      uint32_t ram = 0;
      sbl->ReadRamSize(&ram);
      break;
    }
    case 7: {
      uint32_t crc = 0;
      sbl->CalculateCrc32(address, count, &crc);
      break;
    }
    case 8: {
      char buf[256];
      uint32_t len = count % (sizeof buf + 1);
      const int r = sbl->GetResponseData(buf, len, 1 + step / 14);
      if (r == SBL_SUCCESS) FUZZ_CHECK(len <= sizeof buf);
      break;
    }
    case 9: {
      bool ack = false;
      sbl->GetCmdResponse(ack, 1 + step / 14);
      break;
    }
    case 10:
      sbl->EraseFlashRange(address % 0x20000, count % 0x3000);
      break;
    case 11: {
      const uint32_t n = count % 2048;
      std::vector<char> image(n ? n : 1, 0x5A);
      sbl->WriteFlashRange(address % 0x20000, n, image.data());
      break;
    }
    case 12:
      sbl->SetCCFG(address, count);
      break;
    default: {
      const uint32_t units = count % 9;
      std::vector<uint32_t> words(units ? units : 1, address);
      sbl->WriteMemory32(address & ~3u, units, words.data());
      break;
    }
  }
  return 0;
}
