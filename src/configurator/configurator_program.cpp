/*
 * Runs a configuration program for CConfiguratorEnv by passing it to RunConfigTool.
 */
#include "configurator/configurator_api.h"
#include "configurator/uci_tool.h"

int CConfiguratorEnv::RunProgram(const std::string &command, const std::vector<std::string> &args) {
  return RunConfigTool(command, args);
}
