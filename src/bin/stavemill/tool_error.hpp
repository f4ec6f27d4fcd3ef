#pragma once
// ToolError: the single error in which every stavemill command ends when it
// fails. Printed only through the debug form of the error it holds.

#include <string>
#include <variant>

#include "minisign/verify_launcher.hpp"
#include "patcher/error.hpp"
#include "platform/io_error.hpp"

namespace tirnel::stavemill {

// A fixed text of the tool: the usage text, "unknown command".
struct Message {
    std::string text;
};

class ToolError {
  public:
    ToolError(Message m) : m_v(std::move(m)) {}
    ToolError(patcher::PatchError e) : m_v(std::move(e)) {}
    ToolError(platform::IoError e) : m_v(std::move(e)) {}
    ToolError(patcher::JsonError e) : m_v(std::move(e)) {}
    ToolError(minisign::LauncherCheckError e) : m_v(std::move(e)) {}

    // One line: a message as a quoted literal, a PatchError's debug form, an
    // I/O error's code, kind and text, a JSON error with line and column, or
    // the signature check's own debug form.
    std::string debug() const;

  private:
    std::variant<Message, patcher::PatchError, platform::IoError, patcher::JsonError,
                 minisign::LauncherCheckError>
        m_v;
};

template <class T>
using ToolResult = std::expected<T, ToolError>;

}  // namespace tirnel::stavemill
