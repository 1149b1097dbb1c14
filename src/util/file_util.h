#ifndef ZOR_UTIL_FILE_UTIL_H
#define ZOR_UTIL_FILE_UTIL_H

#include <map>
#include <string>

class CFileUtil {
 public:
  CFileUtil() {}
  ~CFileUtil() {}

  // Every non-empty line of the file becomes an entry keyed and valued by the
  // whole line (a repeated line keeps the first entry). 0, or -1 when the file
  // cannot be opened.
  static int ReadAppleMacList(const std::string &path, std::map<std::string, std::string> &list);
};

#endif
