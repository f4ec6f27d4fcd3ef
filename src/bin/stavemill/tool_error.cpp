/*
 * Gives the printable form of whichever error a ToolError holds; a Message is plain text and is
 * quoted instead.
 */
#include "bin/stavemill/tool_error.hpp"

namespace tirnel::stavemill {

std::string ToolError::debug() const {
    // std::visit compiles only if every alternative of the variant is accepted here.
    struct Visitor {
        std::string operator()(const Message& m) const { return platform::debug_quote(m.text); }
        std::string operator()(const patcher::PatchError& e) const { return e.debug(); }
        std::string operator()(const platform::IoError& e) const { return e.debug(); }
        std::string operator()(const patcher::JsonError& e) const { return e.debug(); }
        std::string operator()(const minisign::LauncherCheckError& e) const { return e.debug(); }
    };
    return std::visit(Visitor{}, m_v);
}

}  // namespace tirnel::stavemill
