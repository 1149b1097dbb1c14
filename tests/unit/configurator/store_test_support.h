#ifndef ZOR_TESTS_UNIT_CONFIGURATOR_STORE_TEST_SUPPORT_H
#define ZOR_TESTS_UNIT_CONFIGURATOR_STORE_TEST_SUPPORT_H

// A temporary system configuration served by the sandbox's uci stand-in
// (found through PATH, as the store finds the real tool), and readers of what
// the stand-in stored and was asked.

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "configurator/parameters_config.h"
#include "configurator/uci_tool.h"

namespace store_test {

// Options of a store that leaves the system alone: uci answers nothing, no
// identity is loaded and the Wi-Fi switch does nothing.
inline void QuietStore(ParametersConfigOptions &o, const PlatformKey *key, const std::string &device_param_path) {
  o.uci_command = "/bin/true";
  o.device_param_path = device_param_path;
  o.platform_key = key;
  o.load_identity = [](CParametersConfig &) {};
  o.switch_wifi = [](bool) {};
}

// A board in dir: the modem's AT port is dir/m, GPIO values and the
// installation directory are in dir.
inline void ModemBoard(UplinkPlatform &u, const std::string &dir) {
  u.modem_port = dir + "/m";
  u.work_dir = dir + "/";
  u.gpio_dir = dir;
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

inline std::string MakeTempDir() {
  char dir[] = "/tmp/zor_store_testXXXXXX";
  if (mkdtemp(dir) == nullptr) ADD_FAILURE() << "mkdtemp";
  return dir;
}

inline void RemoveTree(const std::string &dir) { nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

inline std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// uci's file quoting: single quotes, an embedded quote as '\''.
inline std::string UciQuote(const std::string &v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class UciConfig {
 public:
  // options: system.@system[0] options; timeserver_enabled: the time client
  // option, or nullptr for a board without it.
  explicit UciConfig(const std::map<std::string, std::string> &options = {},
                     const char *timeserver_enabled = "1") {
    m_dir = MakeTempDir();
    m_confdir = m_dir + "/config";
    mkdir(m_confdir.c_str(), 0755);
    std::string text = "\nconfig system\n\toption hostname 'OpenWrt'\n";
    for (const auto &kv : options) text += "\toption " + kv.first + " " + UciQuote(kv.second) + "\n";
    text += "\nconfig timeserver 'ntp'\n\tlist server '0.openwrt.pool.ntp.org'\n";
    if (timeserver_enabled != nullptr) text += std::string("\toption enabled '") + timeserver_enabled + "'\n";
    WriteFile(m_confdir + "/system", text);
    setenv("UCI_STANDIN_CONFDIR", m_confdir.c_str(), 1);
    setenv("STANDIN_CALL_LOG", (m_dir + "/calls.log").c_str(), 1);
    const char *path = getenv("PATH");
    m_saved_path = path != nullptr ? path : "/usr/bin:/bin";
    std::string standins = std::string(ZOR_TEST_TOOLS_DIR) + "/sandbox/standins";
    setenv("PATH", (standins + ":" + m_saved_path).c_str(), 1);
  }
  ~UciConfig() {
    setenv("PATH", m_saved_path.c_str(), 1);
    RemoveTree(m_dir);
  }

  const std::string &dir() const { return m_dir; }

  // The stored value as the stand-in prints it; found false when missing.
  std::string Get(const std::string &option, bool *found = nullptr) const {
    std::string out;
    int rc = RunConfigTool("uci", {"get", option}, &out, 1 << 20);
    if (found != nullptr) *found = rc == 0;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string GetSystem(const std::string &key, bool *found = nullptr) const {
    return Get("system.@system[0]." + key, found);
  }

  // Every call the stand-in received, one JSON line each.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_dir + "/calls.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  std::string m_dir;
  std::string m_confdir;
  std::string m_saved_path;
};

// Position of each needle in order within text; fails at the first missing one.
inline void ExpectInOrder(const std::string &text, const std::vector<std::string> &needles) {
  size_t pos = 0;
  for (const std::string &n : needles) {
    size_t at = text.find(n, pos);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << n;
    pos = at + n.size();
  }
}

}  // namespace store_test

#endif
