// Robustness of the older module's decoders: random, nearly valid and
// truncated frames, each in a heap buffer of exactly its length so that the
// sanitizer build catches any read past the end. Bounded and seeded.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/parameter_zor_lora.h"

namespace {

constexpr int kRounds = 1500;

// Sends standard output to /dev/null while the decoders log.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(nullptr);
    m_saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    fflush(nullptr);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
  }

 private:
  int m_saved;
};

struct Decoder {
  const char *name;
  unsigned char h0, h1;
  std::vector<int> lengths;  // the lengths its data types accept
  // Runs the decoder on an exactly sized copy; returns records appended.
  std::function<size_t(CPacketProtocolZorLora &, const char *, int)> run;
};

unsigned char g_uuid[16] = {1, 2, 3};

std::vector<Decoder> Decoders() {
  using P = CPacketProtocolZorLora;
  static P::UuidMap map = {{0, g_uuid}, {3, g_uuid}, {15, g_uuid}, {7, nullptr}};
  auto tag = [](int (P::*fn)(P::UuidMap, const char *, int, std::vector<CTivInfo> &, std::vector<CTivInfo> &, int &)) {
    return [fn](P &p, const char *f, int len) {
      std::vector<CTivInfo> t, s;
      int c = 0;
      (p.*fn)(map, f, len, t, s, c);
      EXPECT_LE(t.size(), 1u);
      EXPECT_LE(s.size(), 5u);
      return t.size() + s.size();
    };
  };
  return {
      {"V50", 0x88, 0x50, {5, 25, 28},
       [](P &p, const char *f, int len) {
         std::vector<CTivInfo> t, s;
         int c = 0;
         p.HandleZorLoraTivInfoV50(f, len, t, s, c);
         return t.size() + s.size();
       }},
      {"V51", 0x88, 0x50, {5, 53, 57}, tag(&P::HandleZorLoraTivInfoV51)},
      {"V52", 0x88, 0x50, {5, 56, 60}, tag(&P::HandleZorLoraTivInfoV52)},
      {"V53", 0x88, 0x50, {5, 66, 69, 93}, tag(&P::HandleZorLoraTivInfoV53)},
      {"V5301", 0x88, 0x50, {5, 69, 72, 93}, tag(&P::HandleZorLoraTivInfoV5301)},
      {"V5302", 0x88, 0x50, {5, 69, 85, 93}, tag(&P::HandleZorLoraTivInfoV5302)},
      {"V5306", 0x88, 0x70, {4, 5, 67, 83, 94}, tag(&P::HandleZorLoraTivInfoV5306)},
      {"dispatch", 0x88, 0x50, {5, 25, 53, 66, 69, 85, 93},
       [](P &p, const char *f, int len) {
         std::vector<CTivInfo> t, s;
         int c = 0;
         const char version[3] = {0, "PQRS"[len % 4], static_cast<char>(len % 3)};
         p.HandleZorLoraTivInfo(version, map, f, len, t, s, c);
         return t.size() + s.size();
       }},
      {"QN4", 0x91, 0x01, {5, 12, 22, 25, 26, 40, 60},
       [](P &p, const char *f, int len) {
         std::vector<CQN4Info> q, s;
         int c = 0;
         const char version[2] = {static_cast<char>(0x95), 0x01};
         p.HandleZorLoraQN4Info(version, f, len, q, s, c);
         EXPECT_LE(q.size(), 1u);
         for (const CQN4Info &r : q) EXPECT_LE(r.m_beacons.size(), static_cast<size_t>(r.m_beacon_num));
         return q.size() + s.size();
       }},
      {"Vop", 0x89, 0x50, {4, 40},
       [](P &p, const char *f, int len) {
         CVopInfo v;
         int c = 0;
         p.HandleZorLoraVopInfo(f, len, v, c);
         return v.m_beacons.size();
       }},
      {"replies", 0x89, 'S', {2, 8, 9, 31},
       [](P &p, const char *f, int len) {
         CIbeaconInfo b;
         b.m_response_flag = static_cast<uint8_t>(len & 1);
         p.BeaconResponseProcess(f, len, 1, b);
         int r = 0;
         p.HandleZorLoraTivControl(f, len, r);
         CNodeParas n;
         p.HandleZorLoraNodeParas(f, len, n);
         p.HandleZorLoraNumber(f, len, r);
         char v[6];
         p.HandleZorLoraVersion(f, len, v);
         p.HandleZorLoraVersionNew(f, len, v);
         return size_t{0};
       }},
  };
}

void Seal(std::vector<unsigned char> &b) {
  if (b.empty()) return;
  unsigned s = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) s += b[i];
  b.back() = static_cast<unsigned char>(s);
}

size_t Feed(const Decoder &d, CPacketProtocolZorLora &p, const std::vector<unsigned char> &b) {
  // Exactly sized, so one byte too far is a heap overflow under the sanitizer.
  std::unique_ptr<char[]> copy(b.empty() ? nullptr : new char[b.size()]);
  if (!b.empty()) std::memcpy(copy.get(), b.data(), b.size());
  return d.run(p, copy.get(), static_cast<int>(b.size()));
}

TEST(OlderDecoderRobustness, RandomNearlyValidAndTruncatedFrames) {
  std::mt19937 rng(20261221);
  CPacketProtocolZorLora proto;
  size_t decoded = 0;
  QuietStdout quiet;
  for (const Decoder &d : Decoders()) {
    for (int round = 0; round < kRounds; ++round) {
      // Plain noise.
      std::vector<unsigned char> noise(rng() % 100);
      for (auto &x : noise) x = static_cast<unsigned char>(rng());
      Feed(d, proto, noise);

      // The decoder's header and one of its lengths (give or take one), a
      // small data type, and mostly a correct sum, so bodies get decoded.
      int len = d.lengths[rng() % d.lengths.size()] + static_cast<int>(rng() % 3) - 1;
      if (len < 0) len = 0;
      std::vector<unsigned char> b(static_cast<size_t>(len));
      for (auto &x : b) x = static_cast<unsigned char>(rng());
      if (len > 0) b[0] = d.h0;
      if (len > 1) b[1] = d.h1;
      if (len > 3 && rng() % 4 != 0) b[3] = static_cast<unsigned char>((b[3] & 0xE0) | (rng() % 4));
      if (rng() % 8 != 0) Seal(b);
      decoded += Feed(d, proto, b);

      // Every prefix of that frame, resealed.
      if (round % 50 == 0) {
        for (size_t n = 0; n <= b.size(); ++n) {
          std::vector<unsigned char> t(b.begin(), b.begin() + static_cast<long>(n));
          Seal(t);
          Feed(d, proto, t);
        }
      }
    }
  }
  // The nearly valid frames reach the bodies, not only the envelope checks.
  EXPECT_GT(decoded, 1000u);
}

}  // namespace
