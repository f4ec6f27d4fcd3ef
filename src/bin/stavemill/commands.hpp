#pragma once
// The commands of stavemill. Each returns its result value as compact JSON
// text (the line main writes to stdout), or the ToolError it failed with.

#include <string>
#include <vector>

#include "bin/stavemill/tool_error.hpp"

namespace tirnel::stavemill {

// Selects and runs the command for the arguments after the program name.
ToolResult<std::string> run_command(const std::vector<std::string>& args);

ToolResult<std::string> run_pack(const std::string& source, const std::string& cloud,
                                 const std::string& version);
ToolResult<std::string> run_validate();
ToolResult<std::string> run_sync(const std::string& url, const std::string& install,
                                 const std::string& version, bool verify);
ToolResult<std::string> run_verify_launcher(const std::string& installer, const std::string& sig,
                                            const std::string& config);

}  // namespace tirnel::stavemill
