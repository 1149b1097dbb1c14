/*
 * Loads a text file into a map line by line and logs how many lines it took.
 */
#include "util/file_util.h"

#include <fstream>

#include "util/log.h"

int CFileUtil::ReadAppleMacList(const std::string &path, std::map<std::string, std::string> &list) {
  std::ifstream in(path);
  if (!in.is_open()) {
    LOG_RAW("<ERROR>\t<Wifi Sniffer>\tOpen file failed!!!\n");
    return -1;
  }
  int count = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    list.emplace(line, line);
    // Repeated lines are counted too, though emplace drops them.
    ++count;
  }
  LOG_RAW("<INFO>\t<Wifi Sniffer>\tRead apple mac num = %d\n", count);
  return 0;
}
