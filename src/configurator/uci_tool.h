#ifndef ZOR_CONFIGURATOR_UCI_TOOL_H
#define ZOR_CONFIGURATOR_UCI_TOOL_H

// Runs the system configuration tool as a program with an argument vector,
// never through a shell: a value travels inside its one argument byte for
// byte, whatever characters it holds.

#include <string>
#include <vector>

// Runs command (looked up on PATH when it holds no '/') with args. When out is
// not null, the tool's standard output is read, at most max_out bytes of it
// kept (the rest is drained and dropped). Returns the exit status, or -1 when
// the tool cannot be started or does not end normally.
int RunConfigTool(const std::string &command, const std::vector<std::string> &args,
                  std::string *out = nullptr, size_t max_out = 0);

#endif
